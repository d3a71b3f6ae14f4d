// noxel2m-bench INDEX [DIR]: one whole Noxel-2M run for the selector index
// INDEX (0..4, or -1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory, and how many products needed the
// release's stated steps instead of the integer carry chain (same limbs);
// leaves "Noxel.dat" behind.  Ends with the floor of the run's x87 work on
// this machine, the time achieved and their ratio (bench/noxel2m_floor.h),
// and where the run's processor time went: the transforms' steps (load,
// passes, bin-by-bin products, release) and everything else.
// A run stopped by the engine (damaged spill file, no convergence) prints the
// message as `Noxel-2M --choice INDEX` does.
#include <chrono>
#include <cstdio>

#include "agm/fft.h"
#include "apps/programs.h"
#include "bench/console_progress.h"
#include "bench/noxel2m_floor.h"

int main(int argc, char** argv) {
  bench::StartFloorSampling();
  agm::TimeTransformSteps = true;
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = bench::ProcessorSeconds();
  const int status = bench::RunWholeBenchmark(argc, argv, "noxel2m-bench", apps::Noxel2mProgram());
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double processor = bench::ProcessorSeconds() - processorStart;
  if (status == 0) {
    std::printf("releases outside the integer carry chain: %lld\n",
                static_cast<long long>(agm::StatedReleaseCount));
    const double achieved = bench::PrintNoxel2mFloor(processor, wall.count());
    const agm::TransformStepSeconds& t = agm::TransformStepTimes;
    const double steps = t.load + t.forwardPasses + t.multiply + t.inversePasses + t.release;
    std::printf("processor time       %.2f s forward passes, %.2f s inverse passes, %.2f s bin-by-bin products, "
                "%.2f s loads, %.2f s releases, %.2f s outside the transforms\n",
                t.forwardPasses, t.inversePasses, t.multiply, t.load, t.release, achieved - steps);
  }
  return status;
}
