// noxel-bench INDEX [DIR]: one whole Noxel run for the selector index INDEX
// (0..4, or −1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory; leaves "noxel.dat" behind.
#include "arctan/combine.h"
#include "bench/console_progress.h"

int main(int argc, char** argv) {
  return bench::RunWholeBenchmark(argc, argv, "noxel-bench", &arctan::Button1Click);
}
