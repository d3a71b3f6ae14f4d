// A stability test's time, read in one place: when it started (monotonic
// and wall clock), when the test proper started (after the reference loop),
// the --minutes deadline, and the stop (Stop, or a stop signal).  Spans
// come from the monotonic clock; the wall clock only names the start and
// the end.
#pragma once

namespace stability {

class TestTime {
 public:
  // The test starts now.
  void Start();
  // The test proper starts now; with `minutes` > 0 it ends that long after.
  void BeginTestProper(double minutes);
  // The test is ending: stopped (Stop, a stop signal) or at its length.
  void Ending(bool stopped) { stopped_ = stopped; }
  // The test has ended now.
  void End();

  bool DeadlinePassed() const;
  // A loop started at `monotonic` started before the deadline (or there is
  // none yet).
  bool BeforeDeadline(double monotonic) const;
  // Seconds from `now` to the deadline; `orLess` while there is none or it
  // has passed.
  double UntilDeadline(double now, double orLess) const;
  // A stop signal arrived (stability/stop_signals.h).
  bool StopDue() const;
  bool Stopped() const { return stopped_; }

  double Started() const { return started_; }           // monotonic
  double StartEpoch() const { return startEpoch_; }     // seconds since 1970
  double EndEpoch() const { return endEpoch_; }         // 0 while running
  // Since the start, to the end once ended.
  double ElapsedSeconds() const;
  // Since the test proper started (0 before), to the end once ended.
  double TestSeconds() const;
  // Monotonic `now` as seconds since the start.
  double SinceStart(double now) const { return now - started_; }

 private:
  double started_ = 0;       // monotonic
  double startEpoch_ = 0, endEpoch_ = 0;
  double testStarted_ = 0;   // monotonic; 0 during the reference loop
  double deadline_ = 0;      // monotonic end of --minutes; 0 = none (yet)
  bool ended_ = false, stopped_ = false;
};

}  // namespace stability
