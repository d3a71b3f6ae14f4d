#include "apps/programs.h"
#include "agm/driver.h"

namespace apps {

const Program& Noxel2mProgram() {
  static const Program kProgram{"Noxel-2M", "Noxel.dat", &agm::Button1Click, &Noxel2mExactPrefix};
  return kProgram;
}

}  // namespace apps
