// The hang and starvation bounds with their real values (60 s floor, 4× and
// 20× the median, 300 s and 1,200 s for the very first loop), and which
// bound a running worker has run out of: tables, no process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stability/bounds.h"

namespace {

using stability::BoundedSample;
using stability::HangCause;
using stability::LoopBounds;
using stability::LoopOutcome;
using stability::StopCause;

// Adds each value in order; an empty list gives an empty sample, which the cases use for a loop
// with no history yet.
BoundedSample Of(const std::vector<double>& values) {
  BoundedSample sample;
  for (double value : values) sample.Add(value);
  return sample;
}

TEST(BoundsTest, TheRealBoundsFollowTheMedianAboveTheirFloor) {
  // Default-constructed, so the expectations check the default bound values.
  const LoopBounds bounds;  // the test's own
  struct Case {
    const char* name;
    std::vector<double> own, all;
    double processor, noProgress, starve;
  } cases[] = {
      {"the very first loop", {}, {}, 300, 300, 1200},
      {"short loops: the floor", {2, 3, 4}, {2, 3, 4}, 60, 60, 60},
      {"long loops: 4x and 20x the CPU's median", {30, 40, 50}, {1, 1, 1}, 160, 160, 800},
      {"no loop of its own: the test's median", {}, {20, 30, 40}, 120, 120, 600},
      {"its own loops before the test's", {10}, {100}, 60, 60, 200},
  };
  // Worked through the table: own loops {30, 40, 50} have median 40, giving 4 × 40 = 160 for
  // processor and no-progress and 20 × 40 = 800 for starving. Own {10} gives 4 × 10 = 40, raised
  // to the 60 floor, while 20 × 10 = 200 stands, even though the test's median is 100. With no own
  // loops, the test's median 30 gives 120 and 600.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoundedSample own = Of(c.own), all = Of(c.all);
    EXPECT_EQ(stability::ProcessorTimeBound(bounds, own, all), c.processor);
    EXPECT_EQ(stability::NoProgressBound(bounds, own, all), c.noProgress);
    EXPECT_EQ(stability::StarveBound(bounds, own, all), c.starve);
  }
}

TEST(BoundsTest, ARunningWorkerRunsOutOfTheFirstBoundItReaches) {
  const LoopBounds bounds;
  struct Case {
    const char* name;
    double wall, cpu, ratio;
    bool stopped;
    double stoppedFor, stall, stallWait;
    LoopOutcome outcome;
    HangCause hang;
    StopCause stop;
    double bound;
    bool kept = false;  // seen runnable (or in the kernel) without progress
  } cases[] = {
      {"running well", 30, 29, 0.97, false, 0, 0, 0, LoopOutcome::kPassed, HangCause::kNone, StopCause::kNone, 0},
      {"processor time at its bound", 61, 60, 0.98, false, 0, 0, 0, LoopOutcome::kHang, HangCause::kProcessorTime,
       StopCause::kNone, 60},
      {"processor time just below", 61, 59.9, 0.98, false, 0, 0, 0, LoopOutcome::kPassed, HangCause::kNone,
       StopCause::kNone, 0},
      {"stopped for the no-progress bound", 70, 5, 0.07, true, 60, 60, 0, LoopOutcome::kEnvironmentStop,
       HangCause::kNone, StopCause::kStopped, 60},
      {"stopped, not yet for long", 70, 5, 0.07, true, 59, 59, 0, LoopOutcome::kPassed, HangCause::kNone,
       StopCause::kNone, 0},
      {"no progress while its CPU was free", 70, 5, 0.07, false, 0, 60, 1, LoopOutcome::kHang, HangCause::kNoProgress,
       StopCause::kNone, 60},
      {"no progress while it waited for its CPU", 70, 5, 0.07, false, 0, 60, 50, LoopOutcome::kEnvironmentStop,
       HangCause::kNone, StopCause::kStarved, 60},
      {"no progress, its wait unknown", 70, 5, 0.07, false, 0, 60, -1, LoopOutcome::kEnvironmentStop, HangCause::kNone,
       StopCause::kStarved, 60},
      // Queued behind other work and never run: the kernel shows no wait
      // until it runs, so a still wait does not make its CPU free.
      {"no progress while runnable, no wait shown", 70, 5, 0.07, false, 0, 60, 0, LoopOutcome::kEnvironmentStop,
       HangCause::kNone, StopCause::kStarved, 60, true},
      {"runnable, under the starve bound", 50, 3, 0.06, false, 0, 50, 0, LoopOutcome::kPassed, HangCause::kNone,
       StopCause::kNone, 0, true},
      {"starved under the floor", 59, 2, 0.03, false, 0, 30, 29, LoopOutcome::kPassed, HangCause::kNone,
       StopCause::kNone, 0},
      {"slow but not starved (over 10%)", 120, 13, 0.11, false, 0, 1, 1, LoopOutcome::kPassed, HangCause::kNone,
       StopCause::kNone, 0},
  };
  // Reaching a bound counts as running out: 60 s of processor time hangs while 59.9 passes, and 60
  // s stopped runs out while 59 does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stability::RunningSample sample;
    sample.wallSeconds = c.wall;
    sample.cpuSeconds = c.cpu;
    sample.cpuRatio = c.ratio;
    sample.stopped = c.stopped;
    sample.stoppedSeconds = c.stoppedFor;
    sample.stallSeconds = c.stall;
    // A 60 s stall turns on this wait: 1 s of waiting means the CPU was free, so a hang; 50 s, or
    // an unknown wait of -1, is starvation instead.
    sample.stallWaitSeconds = c.stallWait;
    sample.keptFromCpu = c.kept;
    // Every bound is fixed at 60 s here, so each case crosses or misses 60 rather than a
    // median-derived value; boundSeconds is then expected to be 60 when a bound ran out and 0
    // otherwise.
    sample.processorBound = sample.noProgressBound = sample.starveBound = 60;
    const stability::BoundRunOut got = stability::CheckBounds(bounds, sample);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.hangCause, c.hang);
    EXPECT_EQ(got.stopCause, c.stop);
    EXPECT_EQ(got.boundSeconds, c.bound);
    // RanOut has to agree with the outcome: false only for kPassed, true for a hang or an
    // environment stop.
    EXPECT_EQ(got.RanOut(), c.outcome != LoopOutcome::kPassed);
  }
}

}  // namespace
