// Noxel-2M's floor: the x87 additions and multiplications a run made
// (agm::X87Operations) at this machine's x87 throughput, measured by a short
// microbenchmark in the same process right after the run.
#pragma once

namespace bench {

// Seconds per x87 operation for independent additions and multiplications
// mixed three to two, as in the transforms: the fastest of many short
// timings, so that a busy moment on a shared machine does not count.
double X87SecondsPerOperation();

// User plus system processor time of this process so far, in seconds.
double ProcessorSeconds();

// Prints three lines: "floor" (the counted operations at the measured
// throughput), "achieved" (the run's processor time, with its wall time)
// and "ratio" (achieved / floor).  Processor time, not wall time, is set
// against the floor: another process on the same core lengthens the wall
// time but not this one's processor time, and the floor's microbenchmark
// keeps its fastest timing for the same reason.
void PrintNoxel2mFloor(double processorSeconds, double wallSeconds);

}  // namespace bench
