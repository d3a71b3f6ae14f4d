/*
 * Prints floor, achieved and ratio for a Noxel run from the engine's counts. The time per term
 * division comes from the series, and conversion steps are priced at that same rate.
 */
#include "bench/noxel_floor.h"

#include <cstdio>

#include "arctan/lanes.h"

namespace bench {

void PrintNoxelFloor(const arctan::RunWork& work) {
  // With no term divisions counted there is no rate to price the work by, so nothing is printed.
  if (work.termDivisions <= 0) return;
  const double perDivision = work.seriesSeconds / static_cast<double>(work.termDivisions);
  // For example, 2 s of series over 1e9 divisions gives 2 ns each, and 1.5e9 total steps then give
  // a 3 s floor.
  const double floor = perDivision * static_cast<double>(work.termDivisions + work.conversionSteps);
  std::printf("floor                %.2f s  (%lld term divisions + %lld conversion steps at %.4f ns, %s lanes)\n",
              floor, static_cast<long long>(work.termDivisions), static_cast<long long>(work.conversionSteps),
              perDivision * 1e9, arctan::LaneWidthName(arctan::ChosenLaneWidth()));
  std::printf("achieved             %.2f s  (series %.2f s, conversion %.2f s at %.4f ns a step, processor time)\n",
              work.totalSeconds, work.seriesSeconds, work.conversionSeconds,
              work.conversionSteps > 0 ? work.conversionSeconds / static_cast<double>(work.conversionSteps) * 1e9 : 0.0);
  std::printf("ratio                %.2f\n", floor > 0 ? work.totalSeconds / floor : 0.0);
}

}  // namespace bench
