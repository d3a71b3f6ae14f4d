// noxel-bench INDEX [DIR]: one whole Noxel run for the selector index INDEX
// (0..4, or −1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory, and checks the digits as
// `Noxel --choice INDEX` does; leaves "noxel.dat" behind.
#include "apps/programs.h"
#include "bench/console_progress.h"

int main(int argc, char** argv) {
  return bench::RunWholeBenchmark(argc, argv, "noxel-bench", apps::NoxelProgram());
}
