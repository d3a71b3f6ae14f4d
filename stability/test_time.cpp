/*
 * Keeps the test's clock readings: a started_ of 0 means Start has not run, and a deadline_ of 0
 * means there is no time limit. Spans come from the monotonic clock.
 */
#include "stability/test_time.h"

#include <algorithm>

#include "platform/clock.h"
#include "stability/stop_signals.h"

namespace stability {

using platform::MonotonicSeconds;
using platform::WallSeconds;

void TestTime::Start() {
  startEpoch_ = WallSeconds();
  started_ = MonotonicSeconds();
}

void TestTime::BeginTestProper(double minutes) {
  testStarted_ = MonotonicSeconds();
  // Minutes of 1.5 at monotonic 100 set the deadline to 190; zero or negative minutes leave it at
  // 0, so the test has no end time.
  if (minutes > 0) deadline_ = testStarted_ + minutes * 60;
}

void TestTime::End() {
  ended_ = true;
  endEpoch_ = WallSeconds();
}

bool TestTime::DeadlinePassed() const { return deadline_ > 0 && MonotonicSeconds() >= deadline_; }

bool TestTime::BeforeDeadline(double monotonic) const { return deadline_ == 0 || monotonic < deadline_; }

double TestTime::UntilDeadline(double now, double orLess) const {
  // Returns the smaller of orLess and the time left, e.g. 30 left and orLess 5 give 5.
  if (deadline_ > 0 && now < deadline_) return std::min(orLess, deadline_ - now);
  return orLess;
}

bool TestTime::StopDue() const { return StopSignalArrived(); }

double TestTime::ElapsedSeconds() const {
  if (started_ == 0) return 0;
  return (ended_ ? endEpoch_ : WallSeconds()) - startEpoch_;
}

double TestTime::TestSeconds() const {
  if (started_ == 0 || testStarted_ == 0) return 0;
  // No monotonic end is stored, so the end is rebuilt as the monotonic start plus the wall-clock
  // span.
  const double end = ended_ ? started_ + (endEpoch_ - startEpoch_) : MonotonicSeconds();
  return std::max(0.0, end - testStarted_);
}

}  // namespace stability
