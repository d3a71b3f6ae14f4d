#include "apps/programs.h"
#include "arctan/combine.h"

namespace apps {

const Program& NoxelProgram() {
  static const Program kProgram{"Noxel", "noxel.dat", &arctan::Button1Click, &NoxelExactPrefix};
  return kProgram;
}

}  // namespace apps
