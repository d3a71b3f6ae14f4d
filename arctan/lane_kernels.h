// The lane kernels of the series and the conversion as series.cpp and
// groups.cpp call them: one table per lane width, each filled by the file
// compiled for that width (arctan/lanes_*.cpp, from the one set of kernel
// templates in arctan/lane_kernel_bodies.h).
#pragma once

#include <cstdint>

#include "arctan/lanes.h"
#include "arctan/series.h"

namespace arctan {

// What limb i receives from limb i+1 in a conversion sweep: a and b of the
// sweep carry c = a·B + b, and the normalisation carry n.
struct SweepCarries {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t n = 0;
};

// The lanes find a carry floor(w/B) as (w·floor(2^28/B)) >> 28, or one less.
inline constexpr int kLaneCarryShift = 28;

// The constants of a conversion sweep in base B.
struct SweepBase {
  std::int32_t B = 0;
  std::uint32_t carryFactor = 0;  // floor(2^28 / B)
  bool carryInLanes = false;      // w < 2^28 and w·carryFactor < 2^32 for every w < B + 10^8 (B ≥ 6,547,207)
};

inline SweepBase SweepBaseOf(std::int32_t B) {
  SweepBase sweep;
  sweep.B = B;
  const std::uint64_t largestSum = static_cast<std::uint64_t>(B) + 100000000 - 2;  // r + q
  sweep.carryFactor = (std::uint32_t{1} << kLaneCarryShift) / static_cast<std::uint32_t>(B);
  sweep.carryInLanes = largestSum < (std::uint64_t{1} << kLaneCarryShift) &&
                       largestSum * sweep.carryFactor < (std::uint64_t{1} << 32);
  return sweep;
}

struct LaneKernels {
  // Terms of one lane group of the series (12 vectors of doubles), and the
  // smallest base that group takes: its limbs' carries reach ±terms.
  int seriesTerms;
  std::int32_t seriesMinBase;
  // Accumulator[0..L] += the seriesTerms terms, signs +, −, +, −, normalised
  // (the contract of AddSeriesTerms).
  void (*addSeriesTerms)(const SeriesTerm* terms, std::int32_t L, std::int32_t B);
  // Limbs A down to fewer than a block's lanes of a conversion sweep, for B
  // above 10^8 and for B at most 10^8; returns the highest limb left and
  // sets what it receives.
  std::int32_t (*sweepAbove)(const SweepBase& base, std::int32_t A, SweepCarries& carries);
  std::int32_t (*sweepBelow)(const SweepBase& base, std::int32_t A, SweepCarries& carries);
};

extern const LaneKernels kBaselineKernels;
extern const LaneKernels kSse41Kernels;
extern const LaneKernels kAvx2Kernels;
extern const LaneKernels kAvx512Kernels;

// The table of a width; the caller makes sure the processor runs it.
const LaneKernels& LaneKernelsFor(LaneWidth width);

// Accumulator limbs 1..L into 0..B−1, carries passed up into limb 0; on entry
// limbs lo..L lie in −t..B+t with t + 1 < B, limbs 1..lo−1 in 0..B−1 (series.cpp).
void NormaliseLimbs(std::int32_t lo, std::int32_t L, std::int32_t B);

}  // namespace arctan
