#include "apps/programs.h"
#include "arctan/combine.h"

namespace apps {

namespace {

// Measured at choice 4 (the peak of its folder): the digit file and three
// term files of half its size each (2.5 MB).
long long FolderBytes(long long digitFileBytes) { return digitFileBytes + 3 * digitFileBytes / 2; }

}  // namespace

const Program& NoxelProgram() {
  // Peak resident memory measured with `--choice 4 --json` (peak_memory_kib
  // 19,960 KiB), with some room to spare.
  static const Program kProgram{"Noxel", "noxel.dat", &arctan::Button1Click, &NoxelExactPrefix, 24 * 1024,
                                &FolderBytes};
  return kProgram;
}

}  // namespace apps
