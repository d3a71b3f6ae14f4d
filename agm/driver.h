// Noxel-2M's START handler.
#pragma once

#include "window/progress.h"

namespace agm {

void Button1Click(window::RunProgress& progress);

}  // namespace agm
