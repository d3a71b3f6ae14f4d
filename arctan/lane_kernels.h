// The lane kernels of the series and the conversion as series.cpp and
// groups.cpp call them: one table per lane width, each filled by the file
// compiled for that width (arctan/lanes_*.cpp, from the one set of kernel
// templates in arctan/lane_kernel_bodies.h).
#pragma once

#include <algorithm>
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

// Several sweeps in one walk (groups.cpp): 8 for bases above 10^8, whose
// unnormalised limbs stay bounded however many sweeps are joined (each
// sweep's quotients are below 10^8/B of its limbs), and 2 below, where the
// quotients outgrow the limbs by 10^8/B a sweep.
inline constexpr int kJointSweepsAbove = 8;
inline constexpr int kJointSweepsBelow = 2;
inline constexpr int kMaxJointSweeps = std::max(kJointSweepsAbove, kJointSweepsBelow);

// What limb i receives from limb i+1 in a walk: each sweep's quotient and the
// last sweep's normalisation carry n.
struct JointCarries {
  std::uint64_t quotient[kMaxJointSweeps] = {};
  std::uint64_t n = 0;
};

// The constants of the lanes' walk of `sweeps` sweeps in base B.  Each sweep
// splits 10^8·y by B from an estimate of the quotient: for y < 2^s,
// floor(y·W / 2^s) with W = floor(10^8·2^s / B) < 2^32 is the quotient or
// one less (it falls short by y·(10^8·2^s/B − W)/2^s < 1), and the remainder
// 10^8·y − q·B, formed modulo 2^32, lies in 0..2B−1.  The first sweep takes
// limbs x < B; a sweep's limb, not normalised, is y = its remainder plus the
// quotient of the limb below (or the carry the walk starts with, at most
// 10^8), and the next sweep takes that y.  The last sweep's limb v is
// normalised; its carry comes from v·(1/B) in single precision, which the
// lanes check.
struct JointBase {
  std::int32_t B = 0;
  int sweeps = 0;
  bool inLanes = false;  // every W < 2^32, every y < 2^32 and v < 2^31
  int firstBits = 0;     // s of the first sweep (32 above 10^8)
  int laterBits = 0;     // s of the later sweeps
  std::uint32_t firstFactor = 0;
  std::uint32_t laterFactor = 0;
  float inverse = 0;  // 1/B
};

inline JointBase JointBaseOf(std::int32_t B) {
  constexpr std::uint64_t kGroup = 100000000;
  constexpr std::uint64_t kWord = std::uint64_t{1} << 32;
  JointBase joint;
  joint.B = B;
  if (B < 2) return joint;
  const std::uint64_t base = static_cast<std::uint64_t>(B);
  const bool above = base > kGroup;
  joint.sweeps = above ? kJointSweepsAbove : kJointSweepsBelow;
  auto bitsFor = [](std::uint64_t largest) {
    int bits = 0;
    while (bits < 40 && (std::uint64_t{1} << bits) <= largest) ++bits;
    return bits;
  };
  // Largest y of each sweep: 2B − 1 plus the larger of 10^8 and the
  // quotient of the largest y before.
  std::uint64_t y = base - 1;
  std::uint64_t laterLargest = 0;  // the largest y a later sweep takes
  bool fits = true;
  for (int sweep = 0; sweep < joint.sweeps && fits; ++sweep) {
    if (sweep > 0) laterLargest = y;
    const std::uint64_t quotient = y < kWord ? kGroup * y / base : kWord;
    y = 2 * base - 1 + (quotient > kGroup ? quotient : kGroup);
    fits = y < kWord;
  }
  joint.firstBits = above ? 32 : bitsFor(base - 1);
  joint.laterBits = above ? 32 : bitsFor(laterLargest);
  const std::uint64_t firstFactor = (kGroup << joint.firstBits) / base;
  const std::uint64_t laterFactor = joint.laterBits <= 32 ? (kGroup << joint.laterBits) / base : kWord;
  joint.inLanes = fits && y < kWord / 2 && firstFactor < kWord && laterFactor < kWord;
  joint.firstFactor = static_cast<std::uint32_t>(firstFactor);
  joint.laterFactor = static_cast<std::uint32_t>(laterFactor);
  joint.inverse = static_cast<float>(1.0 / static_cast<double>(B));
  return joint;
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
  std::int32_t (*sweepAbove)(std::int32_t B, std::int32_t A, SweepCarries& carries);
  std::int32_t (*sweepBelow)(std::int32_t B, std::int32_t A, SweepCarries& carries);
  // Limbs A down to fewer than a block's lanes of joint.sweeps sweeps in one
  // walk, limb A receiving carries[s] in sweep s; for B above 10^8 and for B
  // at most 10^8 (joint.inLanes); returns the highest limb left and sets what
  // it receives.
  std::int32_t (*jointAbove)(const JointBase& joint, std::int32_t A, JointCarries& carries);
  std::int32_t (*jointBelow)(const JointBase& joint, std::int32_t A, JointCarries& carries);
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
