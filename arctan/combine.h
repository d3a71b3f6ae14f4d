// Noxel's START handler.
#pragma once

#include "window/progress.h"

namespace arctan {

void Button1Click(window::RunProgress& progress);

}  // namespace arctan
