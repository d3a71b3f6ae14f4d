// noxel2m-bench INDEX [DIR]: one whole Noxel-2M run for the selector index
// INDEX (0..4, or -1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory, and how many products needed the
// release's stated steps instead of the integer carry chain (same limbs);
// leaves "Noxel.dat" behind.  Ends with the floor of the run's x87 work on
// this machine, the time achieved and their ratio (bench/noxel2m_floor.h).  A run stopped by the engine (damaged spill
// file, no convergence) prints the message and exits with status 1.
#include <chrono>
#include <cstdio>

#include "agm/driver.h"
#include "agm/engine_error.h"
#include "agm/fft.h"
#include "bench/console_progress.h"
#include "bench/noxel2m_floor.h"

int main(int argc, char** argv) {
  int status = 0;
  bench::StartFloorSampling();
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = bench::ProcessorSeconds();
  try {
    status = bench::RunWholeBenchmark(argc, argv, "noxel2m-bench", &agm::Button1Click);
  } catch (const agm::EComputationError& error) {
    std::fprintf(stderr, "%s.\n", error.what());
    return 1;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double processor = bench::ProcessorSeconds() - processorStart;
  if (status == 0) {
    std::printf("releases outside the integer carry chain: %lld\n",
                static_cast<long long>(agm::StatedReleaseCount));
    bench::PrintNoxel2mFloor(processor, wall.count());
  }
  return status;
}
