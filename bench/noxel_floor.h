// The floor of a Noxel run: its term divisions plus its conversion limb steps
// (both counted by the engine) at the time per term division the series
// achieved in the same run; a conversion step should cost no more than a
// division step.  Printed after a run as floor, achieved and ratio.
#pragma once

#include "arctan/series.h"

namespace bench {

// Three lines: "floor", "achieved" (the run's processor time) and "ratio",
// with the counts, the lane width and the time per division step.
void PrintNoxelFloor(const arctan::RunWork& work);

}  // namespace bench
