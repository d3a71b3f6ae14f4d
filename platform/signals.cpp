#include "platform/signals.h"

#include <cstdint>

namespace platform {

namespace {

// Bit s set: signal s (1..63) was SIG_IGN at start.
std::uint64_t ReadIgnored() {
  std::uint64_t ignored = 0;
  for (int s = 1; s < 64; ++s) {
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) ignored |= std::uint64_t{1} << s;
  }
  return ignored;
}

// Dynamic initialisation of this file's globals runs before main, before any
// code of the program can change a disposition.
const std::uint64_t IgnoredBeforeMain = ReadIgnored();

}  // namespace

bool IgnoredAtStart(int signal) {
  return signal > 0 && signal < 64 && (IgnoredBeforeMain >> signal & 1) != 0;
}

bool CatchSignal(int signal, const struct sigaction& action) {
  if (IgnoredAtStart(signal)) return false;
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace platform
