// Runs a test body at every lane width the processor runs, the baseline
// included, with the width's name ("avx2 lanes"); the widest is chosen again
// afterwards.
#pragma once

#include <string>

#include "arctan/lanes.h"

namespace arctan_testing {

template <class Body>
void ForEveryLaneWidth(Body body) {
  const arctan::LaneWidth widest = arctan::WidestLaneWidth();
  for (int w = 0; w <= static_cast<int>(widest); ++w) {
    const auto width = static_cast<arctan::LaneWidth>(w);
    arctan::ForceLaneWidth(width);
    body(std::string(arctan::LaneWidthName(width)) + " lanes");
  }
  arctan::ForceLaneWidth(widest);
}

}  // namespace arctan_testing
