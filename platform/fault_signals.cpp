#include "platform/fault_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/signals.h"

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

const char* gProgram = "";

// Async-signal-safe: write(2) and _exit(2) only, the text put together in a
// buffer of its own.
void Append(char* line, std::size_t size, std::size_t* length, const char* text) {
  for (; *text != '\0' && *length + 1 < size; ++text) line[(*length)++] = *text;
}

void AppendNumber(char* line, std::size_t size, std::size_t* length, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 23);
  while (count > 0 && *length + 1 < size) line[(*length)++] = digits[--count];
}

void OnFaultSignal(int signal, siginfo_t* info, void*) {
  const bool sent = info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE ||
                                        info->si_code == SI_TKILL) && info->si_pid != ::getpid();
  if (sent) {
    char line[160];
    std::size_t length = 0;
    Append(line, sizeof line, &length, gProgram);
    Append(line, sizeof line, &length, ": SIG");
    Append(line, sizeof line, &length, sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal) : "?");
    Append(line, sizeof line, &length, " from process ");
    AppendNumber(line, sizeof line, &length, static_cast<long>(info->si_pid));
    Append(line, sizeof line, &length, "; not a fault of this process\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
    ::_exit(kFaultFromOutside + signal);
  }
  // SA_RESETHAND put the default action back: this process's own fault ends
  // it by the signal as if no handler had been there (a processor fault
  // would also come again on return).
  ::raise(signal);
}

}  // namespace

bool IsFaultSignal(int signal) {
  for (int fault : kFaultSignals)
    if (fault == signal) return true;
  return false;
}

void ExitOnFaultSignalsFromOutside(const char* program) {
  gProgram = program;
  struct sigaction action {};
  action.sa_sigaction = &OnFaultSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) CatchSignal(signal, action);
  const sigset_t faults = FaultSignalSet();
  ::sigprocmask(SIG_UNBLOCK, &faults, nullptr);
}

sigset_t FaultSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kFaultSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace platform
