/*
 * Reads the monotonic and realtime clocks through clock_gettime and std::chrono, as seconds or,
 * for Now, days.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace platform {

namespace {

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

Instant Now() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // A day is 86,400,000 ms: 43,200,000 ms since the clock's epoch gives 0.5.
  return static_cast<double>(ms) / 86'400'000.0;
}

double MonotonicSeconds() { return Seconds(CLOCK_MONOTONIC); }

double WallSeconds() { return Seconds(CLOCK_REALTIME); }

double WallSecondsToTheMillisecond() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

}  // namespace platform
