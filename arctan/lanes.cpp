/*
 * Works out once which widths the processor runs, picks the width from ForceLaneWidth, then
 * NOXEL_LANES, then the widest, and caps the pick at the widest. It also maps widths to their
 * names and to their kernel tables.
 */
#include "arctan/lanes.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "arctan/lane_kernels.h"

namespace arctan {

namespace {

// Once set, this outranks the environment variable on every later call; nothing clears it.
std::optional<LaneWidth> forcedWidth;

constexpr const char* kNames[] = {"baseline", "sse4.1", "avx2", "avx512"};

}  // namespace

LaneWidth WidestLaneWidth() {
  static const LaneWidth widest = [] {
    __builtin_cpu_init();
    // Each test includes the narrower one, so avx512 implies avx2, which implies sse41. The static
    // lambda runs the detection only once.
    const bool sse41 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    const bool avx2 = sse41 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
    return avx512 ? LaneWidth::kAvx512 : avx2 ? LaneWidth::kAvx2 : sse41 ? LaneWidth::kSse41 : LaneWidth::kBaseline;
  }();
  return widest;
}

LaneWidth ChosenLaneWidth() {
  static const std::optional<LaneWidth> fromEnvironment = []() -> std::optional<LaneWidth> {
    const char* text = std::getenv("NOXEL_LANES");
    LaneWidth width;
    if (text != nullptr && ParseLaneWidth(text, width)) return width;
    return std::nullopt;
  }();
  const LaneWidth widest = WidestLaneWidth();
  const LaneWidth wanted = forcedWidth ? *forcedWidth : fromEnvironment ? *fromEnvironment : widest;
  // The enum runs narrowest first, so < means narrower: a forced kAvx512 on an AVX2-only processor
  // gives kAvx2.
  return wanted < widest ? wanted : widest;
}

void ForceLaneWidth(LaneWidth width) { forcedWidth = width; }

const char* LaneWidthName(LaneWidth width) { return kNames[static_cast<int>(width)]; }

bool ParseLaneWidth(const char* text, LaneWidth& width) {
  // The index is the enum value; 4 is the length of kNames.
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(text, kNames[i]) == 0) {
      width = static_cast<LaneWidth>(i);
      return true;
    }
  }
  return false;
}

const LaneKernels& LaneKernelsFor(LaneWidth width) {
  switch (width) {
    case LaneWidth::kAvx512: return kAvx512Kernels;
    case LaneWidth::kAvx2: return kAvx2Kernels;
    case LaneWidth::kSse41: return kSse41Kernels;
    default: return kBaselineKernels;
  }
}

}  // namespace arctan
