// How long a running loop may go on before the controller ends it, and
// which bound a running worker has run out of.
//
// Every bound is max(floorSeconds, factor × a median of the CPU's whole runs
// (passed or wrong digits), or of the test's while the CPU has none); the
// very first loop of a test has nothing to compare with and gets a fixed
// bound of its own:
//   - hang, processor time: hangFactor × median processor time; first loop
//     firstLoopHangSeconds (of processor time);
//   - hang, no progress (no processor time although its CPU was free), and
//     stopped from outside: hangFactor × median wall time; first loop
//     firstLoopHangSeconds;
//   - starved: less than starvedShare of its CPU for starveFactor × median
//     wall time; first loop firstLoopStarveSeconds.
// A loop that waited for its CPU less than freeWaitShare of the time it made
// no progress, and was never seen runnable or asleep in the kernel without
// progress meanwhile, was not kept from it.
//
// LoopBounds' defaults are the stability test's; only the test harness sets
// others (StabilityTest::SetBounds), so that a hang takes seconds there.
#pragma once

#include "stability/outcome.h"

namespace stability {

struct LoopBounds {
  double floorSeconds = 60;
  double hangFactor = 4;
  double firstLoopHangSeconds = 300;
  double starvedShare = 0.1;
  double starveFactor = 20;
  double firstLoopStarveSeconds = 1200;
  double freeWaitShare = 0.1;
};

// The bounds of a loop on a CPU whose whole runs are `own`, in a test whose
// whole runs are `all` (both of wall time, or of processor time for the
// processor-time bound).
double ProcessorTimeBound(const LoopBounds& bounds, const BoundedSample& own, const BoundedSample& all);
double NoProgressBound(const LoopBounds& bounds, const BoundedSample& own, const BoundedSample& all);
double StarveBound(const LoopBounds& bounds, const BoundedSample& own, const BoundedSample& all);

// A running worker as the last sample saw it.
struct RunningSample {
  double wallSeconds = 0;     // since it started
  double cpuSeconds = 0;      // its processor time
  double cpuRatio = 1;        // cpuSeconds / wallSeconds
  bool stopped = false;       // stopped from outside now
  double stoppedSeconds = 0;  // for how long, while stopped
  double stallSeconds = 0;    // since its last progress (processor time, or a stop)
  double stallWaitSeconds = -1;  // of which it waited for its CPU; < 0 unknown
  // Since its last progress, seen runnable without getting processor time,
  // or asleep in the kernel (state R or D at a sample): kept from its CPU.
  bool keptFromCpu = false;
  // Its bounds (ProcessorTimeBound, NoProgressBound, StarveBound).
  double processorBound = 0, noProgressBound = 0, starveBound = 0;
};

// The bound a running worker has run out of: the outcome its loop ends
// with once killed, why, and the bound.  outcome kPassed: none yet.
struct BoundRunOut {
  LoopOutcome outcome = LoopOutcome::kPassed;
  HangCause hangCause = HangCause::kNone;
  StopCause stopCause = StopCause::kNone;
  double boundSeconds = 0;
  bool RanOut() const { return outcome != LoopOutcome::kPassed; }
};

// Checked in this order: processor time (a hang), stopped from outside for
// the no-progress bound (an environment stop), no progress while its CPU
// was free (a hang), starved (an environment stop; not while its CPU was
// free since its last progress: such a worker is heading for the
// no-progress hang).
BoundRunOut CheckBounds(const LoopBounds& bounds, const RunningSample& sample);

}  // namespace stability
