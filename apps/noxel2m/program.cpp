#include "agm/driver.h"
#include "apps/programs.h"

namespace apps {

namespace {

// Measured at choice 4 (the peak of its folder): the digit file and two
// spilled transforms of 4 bytes per digit-file byte (FftLength doubles:
// 18.4 MB).
long long FolderBytes(long long digitFileBytes) { return 9 * digitFileBytes; }

}  // namespace

const Program& Noxel2mProgram() {
  // Peak resident memory measured with `--choice 4 --json` (peak_memory_kib
  // 49,880 KiB), with some room to spare.
  static const Program kProgram{"Noxel-2M", "Noxel.dat", &agm::Button1Click, &Noxel2mExactPrefix, 56 * 1024,
                                &FolderBytes};
  return kProgram;
}

}  // namespace apps
