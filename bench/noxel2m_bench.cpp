// noxel2m-bench INDEX [DIR]: one whole Noxel-2M run for the selector index
// INDEX (0..4, or -1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory, and how many products needed the
// release's stated steps instead of the integer carry chain (same limbs);
// leaves "Noxel.dat" behind.  A run stopped by the engine (damaged spill
// file, no convergence) prints the message and exits with status 1.
#include <cstdio>
#include <exception>

#include "agm/driver.h"
#include "agm/engine_error.h"
#include "agm/fft.h"
#include "bench/console_progress.h"

int main(int argc, char** argv) {
  int status = 0;
  try {
    status = bench::RunWholeBenchmark(argc, argv, "noxel2m-bench", &agm::Button1Click);
  } catch (const agm::EComputationError& error) {
    std::fprintf(stderr, "%s.\n", error.what());
    return 1;
  }
  if (status == 0) {
    std::printf("releases outside the integer carry chain: %lld\n",
                static_cast<long long>(agm::StatedReleaseCount));
  }
  return status;
}
