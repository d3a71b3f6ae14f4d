#include "platform/clock.h"

#include <chrono>

namespace platform {

Instant Now() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms) / 86'400'000.0;
}

}  // namespace platform
