// Noxel-2M's floor: the x87 additions and multiplications a run made
// (agm::X87Operations) at this machine's x87 throughput, measured by a
// microbenchmark in the same process while the run goes on; beside it the
// floor that the x87 unit's latency would set if the butterflies' dependent
// chains could not overlap more than the x87 stack holds.
#pragma once

namespace bench {

// Seconds per x87 operation for independent additions and multiplications
// mixed three to two, as in the transforms: the fastest of many short
// timings, the machine's throughput when nothing else shares the core.
double X87SecondsPerOperation();

// User plus system processor time of this process so far, in seconds.
double ProcessorSeconds();

// From now on, about every 50 ms of the run's processor time (at the start
// of a Newton pass), a slice of about 0.3 ms times the same x87 mix and the
// latency of dependent additions, multiplications and rounding stores in
// the run's own conditions: a second thread on the same core or a slower
// clock lengthens the slices as much as the run.  The slices' own processor
// time is kept apart from the run's.
void StartFloorSampling();

// Prints "floor" (the counted operations at the mean time per operation of
// the slices), "latency floor" (every butterfly's chain of a
// multiplication, an addition, a rounding store and reload and an addition
// at the slices' mean latencies, eight chains at a time, as many as the
// x87 stack holds), "achieved" (the run's processor time without the
// slices, with its wall time) and "ratio" (achieved over the larger floor),
// so that neither a busy machine nor one that is not changes the ratio.
// runProcessorSeconds and wallSeconds include the slices.  Returns the
// achieved processor time.
double PrintNoxel2mFloor(double runProcessorSeconds, double wallSeconds);

}  // namespace bench
