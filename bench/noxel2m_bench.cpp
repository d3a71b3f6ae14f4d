// noxel2m-bench INDEX [DIR]: one whole Noxel-2M run for the selector index
// INDEX (0..4, or -1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory, and how many products needed the
// release's stated steps instead of the integer carry chain (same limbs);
// leaves "Noxel.dat" behind.
#include <cstdio>

#include "agm/fft.h"
#include "apps/programs.h"
#include "bench/console_progress.h"

int main(int argc, char** argv) {
  const int status = bench::RunWholeBenchmark(argc, argv, "noxel2m-bench", apps::Noxel2mProgram());
  if (status == 0) {
    std::printf("releases outside the integer carry chain: %lld\n",
                static_cast<long long>(agm::StatedReleaseCount));
  }
  return status;
}
