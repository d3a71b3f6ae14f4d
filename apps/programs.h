// Each program as a headless run sees it: name, digit file, START handler
// and shipped digests.  Each is defined next to its program's unit and
// linked with its own engine only.
#pragma once

#include "apps/headless_run.h"

namespace apps {

const Program& NoxelProgram();    // apps/noxel/program.cpp, arctangent engine
const Program& Noxel2mProgram();  // apps/noxel2m/program.cpp, Gauss-Legendre engine

}  // namespace apps
