// noxel-bench INDEX [DIR]: one whole Noxel run for the selector index INDEX
// (0..4, or −1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory, checks the digits as
// `Noxel --choice INDEX` does, then prints the run's floor
// (bench/noxel_floor.h); leaves "noxel.dat" behind.
// NOXEL_LANES=baseline|sse4.1|avx2|avx512 forces a narrower lane width than
// the processor's widest.
#include "apps/programs.h"
#include "arctan/combine.h"
#include "bench/console_progress.h"
#include "bench/noxel_floor.h"

int main(int argc, char** argv) {
  const int status = bench::RunWholeBenchmark(argc, argv, "noxel-bench", apps::NoxelProgram());
  if (status == 0) bench::PrintNoxelFloor(arctan::LastRunWork);
  return status;
}
