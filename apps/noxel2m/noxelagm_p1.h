// Noxel-2M's main-window unit: what its window shows and what START runs.
#pragma once

#include "window/form1.h"

namespace noxel2m {

// Caption "Noxel-2M", the five digit counts, the about text; START runs the
// Gauss-Legendre engine.
const window::FormProfile& Profile();

}  // namespace noxel2m
