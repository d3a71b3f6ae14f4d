#include "stability/bounds.h"

#include <algorithm>

namespace stability {

namespace {

// The median of a CPU's own loops, or of the test's while it has none.
double MedianOf(const BoundedSample& own, const BoundedSample& all) { return !own.Empty() ? own.Median() : all.Median(); }

double Bound(const LoopBounds& bounds, double factor, double firstLoop, const BoundedSample& own,
             const BoundedSample& all) {
  if (own.Empty() && all.Empty()) return firstLoop;
  return std::max(bounds.floorSeconds, factor * MedianOf(own, all));
}

}  // namespace

double ProcessorTimeBound(const LoopBounds& bounds, const BoundedSample& own, const BoundedSample& all) {
  return Bound(bounds, bounds.hangFactor, bounds.firstLoopHangSeconds, own, all);
}

double NoProgressBound(const LoopBounds& bounds, const BoundedSample& own, const BoundedSample& all) {
  return Bound(bounds, bounds.hangFactor, bounds.firstLoopHangSeconds, own, all);
}

double StarveBound(const LoopBounds& bounds, const BoundedSample& own, const BoundedSample& all) {
  return Bound(bounds, bounds.starveFactor, bounds.firstLoopStarveSeconds, own, all);
}

BoundRunOut CheckBounds(const LoopBounds& bounds, const RunningSample& sample) {
  const bool cpuWasFree = !sample.keptFromCpu && sample.stallWaitSeconds >= 0 &&
                          sample.stallWaitSeconds < bounds.freeWaitShare * sample.stallSeconds;
  if (sample.cpuSeconds >= sample.processorBound) {
    return {LoopOutcome::kHang, HangCause::kProcessorTime, StopCause::kNone, sample.processorBound};
  }
  if (sample.stopped && sample.stoppedSeconds >= sample.noProgressBound) {
    return {LoopOutcome::kEnvironmentStop, HangCause::kNone, StopCause::kStopped, sample.noProgressBound};
  }
  if (!sample.stopped && sample.stallSeconds >= sample.noProgressBound && cpuWasFree) {
    return {LoopOutcome::kHang, HangCause::kNoProgress, StopCause::kNone, sample.noProgressBound};
  }
  if (!sample.stopped && sample.wallSeconds >= sample.starveBound && sample.cpuRatio < bounds.starvedShare &&
      !cpuWasFree) {
    // A loop that gets more than starvedShare would reach its
    // processor-time bound if it hung; one that waits for its CPU for longer
    // cannot be told from a hang.
    return {LoopOutcome::kEnvironmentStop, HangCause::kNone, StopCause::kStarved, sample.starveBound};
  }
  return {};
}

}  // namespace stability
