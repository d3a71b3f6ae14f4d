// Noxel's main-window unit: what its window shows and what START runs.
#pragma once

#include "window/form1.h"

namespace noxel {

// Caption "Noxel", the five digit counts, the about text; START runs the
// arctangent engine.
const window::FormProfile& Profile();

}  // namespace noxel
