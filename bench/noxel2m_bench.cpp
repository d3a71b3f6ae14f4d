// noxel2m-bench INDEX [DIR]: one whole Noxel-2M run for the selector index
// INDEX (0..4, or -1 for typed text), in DIR if given, else in the current
// directory.  Prints each step's label and time as the progress table shows
// them, the total and the peak memory, and how many products needed the
// release's stated steps instead of the integer carry chain (same limbs);
// leaves "Noxel.dat" behind.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agm/driver.h"
#include "agm/fft.h"
#include "bench/console_progress.h"
#include "platform/io_error.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: noxel2m-bench INDEX [DIR]   (INDEX 0..4, or -1)\n");
    return 2;
  }
  char* end = nullptr;
  const long index = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || index < -1 || index > 4) {
    std::fprintf(stderr, "noxel2m-bench: INDEX must be 0..4 or -1\n");
    return 2;
  }
  if (argc == 3 && ::chdir(argv[2]) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  bench::ConsoleProgress progress(static_cast<int>(index));
  try {
    agm::Button1Click(progress);
  } catch (const platform::EInOutError& error) {
    std::fprintf(stderr, "%s.\n", error.what());
    return 1;
  }
  std::printf("releases outside the integer carry chain: %lld\n",
              static_cast<long long>(agm::StatedReleaseCount));
  return 0;
}
