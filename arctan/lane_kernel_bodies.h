// The lane kernels, written once over lane traits T.  Included only by the
// files that instantiate them for one lane width each (arctan/lanes_*.cpp),
// after the definition of that width's traits; everything here has internal
// linkage, so each width's file keeps its own code.
//
// T provides, for a vector of T::kDoubles doubles (T::Doubles) and one of
// T::kInts 32-bit integers (T::Ints, comparison results T::Mask):
//   Guard                  held while the series kernel runs (the baseline sets the
//                          rounding to nearest there, the others need not)
//   the series: ZeroD, SetD, LoadD (aligned), StoreD, AddD, MulD,
//     MulSub(p, h, d) = p − h·d, NearestProduct(u, R) = a whole number
//     within 1/2 + 2^−23 of u·R, Nearest(x) for one double (the same),
//     Alternating(v) = Σ even lanes − Σ odd lanes;
//   the conversion: ZeroI, SetI, LoadI/StoreI (unaligned), Lane0, AddI, SubI,
//     MulLo, Greater (a mask), Any(mask),
//     SubWhere(v, m, x), AddOneWhere(v, m),
//     FromLower(v, lower) = lanes 1.. of v then lane 0 of lower,
//     MulEven(a, b) = the unsigned 64-bit products of the even 32-bit lanes,
//     ShiftRight64(v, count), ShiftLeft64(v, count) of the 64-bit lanes by
//     count (an __m128i), OddToEven(v) = the 64-bit lanes shifted right by 32,
//     OddFrom(v, odd) = the even 32-bit lanes of v and the odd ones of odd
//     (v's odd lanes are clear), AboveUnsigned(a, b) (a mask, the lanes
//     compared as unsigned), TruncatedProduct(v, f) = each lane converted to
//     single precision, multiplied by f and truncated to an integer;
//     optionally HighHalves(even, odd) (see the function of that name).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "arctan/lane_kernels.h"
#include "arctan/series.h"

namespace arctan {
namespace {

constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
constexpr double kShift = 6755399441055744.0;  // S = 1.5·2^52

// ---------------------------------------------------------------------------
// Series: a group of kTerms = 12·kDoubles terms (24, 48 or 96), their
// divisions in double precision, kDoubles terms to a vector, so that a dozen
// vectors of chains overlap and the work goes to the floating-point units.
//
// Each chain keeps a lazy remainder u with |u| < d, an integer held exactly
// in a double, and takes per limb, with R = B/d rounded to double:
//   P = u·B          exact: |P| < d·B < 2^53 (d < 2^23 for every L the
//                    accumulator allows, B ≤ 2^30);
//   h                a whole number with |h − u·R| ≤ 1/2 + 2^−23 (the
//                    product u·R rounded to nearest, or the exact u·R rounded
//                    once in a fused step);
//                    |u·R − P/d| = |u|·|R − B/d| ≤ B·2^−53 ≤ 2^−23, so
//                    |h − P/d| ≤ 1/2 + 2^−22 and |h| ≤ B;
//   u' = P − h·d     h·d is exact (|h·d| ≤ B·d < 2^53) and so is the
//                    difference, an integer with |u'| ≤ d/2 + d·2^−22 < d
//                    (also where it is formed in one fused step).
// u' ≡ u·B (mod d), so u stays congruent to the plain remainder ρ, and the
// quotients telescope: Σ q_j·B^−j over limbs s..L equals
// q_s·B^−s + Σ h_j·B^−j + c_L·B^−L with c_L = floor(u_L/d), here −1 where
// u_L < 0 and 0 otherwise.  Which whole number h is taken within those bounds
// changes no limb of the result.
//
// A limb plus kTerms/2 h minus kTerms/2 lies in (−kTerms·B, (kTerms+1)·B); its
// carry is settled at once into the limb above through F = floor(2^48/B)
// (w = v + kTerms·B < (2·kTerms+1)·B ≤ 193B < 2^48, w·F < 193·2^48 < 2^64;
// floor(w·F / 2^48) is floor(w/B) or one less, and one comparison settles
// it).  The limbs are left in −kTerms..B+kTerms for the closing pass, which
// needs kTerms + 1 < B.  The sums of h are of whole numbers below 2^37: exact.
template <class T>
class LaneGroup {
 public:
  static constexpr int kTerms = 12 * T::kDoubles;

  LaneGroup(const SeriesTerm* terms, std::int32_t L, std::int32_t B)
      : terms_(terms),
        L_(L),
        B_(B),
        fraction_((std::uint64_t{1} << 48) / static_cast<std::uint64_t>(B)),
        first_(terms[0].s),
        last_(terms[kTerms - 1].s),
        above_(Accumulator[terms[0].s - 1]) {}

  // Limbs first..last: the terms that start there or before, one at a time;
  // the first limb of a term takes one hardware division.  Returns the first
  // limb where every term runs.
  std::int32_t RunStarts() {
    const double base = B_;
    for (std::int32_t j = first_; j <= last_; ++j) {
      std::int64_t delta = 0;
      for (int t = 0; t < kTerms; ++t) {
        std::int64_t q = 0;
        if (j == terms_[t].s) {
          const std::uint64_t d = terms_[t].d;
          q = static_cast<std::int64_t>(terms_[t].dividend / d);
          remainder[t] = static_cast<double>(terms_[t].dividend % d);
          ratio[t] = base / static_cast<double>(d);
          divisor[t] = static_cast<double>(d);
        } else if (j > terms_[t].s) {
          const double product = remainder[t] * base;
          const double h = T::Nearest(remainder[t] * ratio[t]);
          remainder[t] = product - h * divisor[t];
          q = static_cast<std::int64_t>(h);
        }
        delta += (t % 2 == 0) ? q : -q;
      }
      Settle(j, delta);
    }
    return last_ + 1;
  }

  // Limb j−1 stored with the carry of limb j += delta; limb j kept.
  void Settle(std::int32_t j, std::int64_t delta) {
    const std::uint64_t base = static_cast<std::uint64_t>(B_);
    const std::int64_t offset = kTerms * static_cast<std::int64_t>(B_);
    const std::uint64_t w = static_cast<std::uint64_t>(Accumulator[j] + delta + offset);  // 0..(2kTerms+1)B−1
    std::uint64_t c = (w * fraction_) >> 48;
    std::uint64_t rest = w - c * base;  // 0..2B−1
    if (rest >= base) {
      ++c;
      rest -= base;
    }
    Accumulator[j - 1] = static_cast<std::int32_t>(above_ + static_cast<std::int64_t>(c) - kTerms);
    above_ = static_cast<std::int64_t>(rest);  // 0..B−1
  }

  // Limb L with the units c_L, then the closing pass.
  void Finish() {
    std::int64_t units = 0;  // Σ ±c_L
    for (int t = 0; t < kTerms; ++t) {
      const std::int64_t unit = remainder[t] < 0 ? -1 : 0;
      units += (t % 2 == 0) ? unit : -unit;
    }
    Accumulator[L_] = static_cast<std::int32_t>(above_ + units);
    NormaliseLimbs(first_ - 1, L_, B_);
  }

  alignas(64) double remainder[kTerms];  // u
  alignas(64) double ratio[kTerms];      // R = B/d
  alignas(64) double divisor[kTerms];    // d

 private:
  const SeriesTerm* terms_;
  std::int32_t L_;
  std::int32_t B_;
  std::uint64_t fraction_;  // F = floor(2^48 / B)
  std::int32_t first_;
  std::int32_t last_;
  std::int64_t above_;  // limb j−1, not yet stored
};

// Even lanes of each vector added, odd ones subtracted.
template <class T>
void AddLaneTerms(const SeriesTerm* terms, std::int32_t L, std::int32_t B) {
  using D = typename T::Doubles;
  constexpr int kVectors = 12;
  constexpr int kWidth = T::kDoubles;
  [[maybe_unused]] const typename T::Guard guard;
  LaneGroup<T> group(terms, L, B);
  const std::int32_t running = group.RunStarts();
  D u[kVectors];
  for (int v = 0; v < kVectors; ++v) u[v] = T::LoadD(group.remainder + kWidth * v);
  const D base = T::SetD(B);
  for (std::int32_t j = running; j <= L; ++j) {
    // Two sums, so that the additions do not form one long chain.
    D sum[2] = {T::ZeroD(), T::ZeroD()};
    for (int v = 0; v < kVectors; ++v) {
      const D product = T::MulD(u[v], base);                                  // P, exact
      const D h = T::NearestProduct(u[v], T::LoadD(group.ratio + kWidth * v));  // |h| ≤ B
      u[v] = T::MulSub(product, h, T::LoadD(group.divisor + kWidth * v));      // |u'| < d
      sum[v % 2] = T::AddD(sum[v % 2], h);
    }
    group.Settle(j, static_cast<std::int64_t>(T::Alternating(T::AddD(sum[0], sum[1]))));
  }
  for (int v = 0; v < kVectors; ++v) T::StoreD(group.remainder + kWidth * v, u[v]);
  group.Finish();
}

// ---------------------------------------------------------------------------
// Conversion sweep, T::kInts limbs at a time (see groups.cpp for the sweep
// and its normalisation in one walk).
//
// n is a few units at most, so it changes the limb's carry only where
// (r + b) mod B lies within n of B: a rare case, which keeps n off the
// dependent chain.  Each lane first assumes that no such case arises in the
// limb below it (its carry is then a + [r + b ≥ B], known without n), and
// the block is redone one limb at a time from the true carry when any lane's
// sum reaches B.  Checked from the least significant limb of the block up,
// each lane confirms the assumption the next one relied on.
//
// Divisions by B in lanes, from integer reciprocals: for a dividend c·x with
// x < 2^s and W = floor(c·2^s / B) < 2^32, the estimate q' = floor(x·W / 2^s)
// (x·W < 2^62, from two 32×32→64-bit products, the even and the odd lanes)
// errs by x·(c·2^s/B − W)/2^s < x/2^s < 1 below c·x/B, so it is the quotient
// or one less; r = c·x − q'·B, taken modulo 2^32, lies in 0..2B−1 (below 2^31
// as B ≤ 2^30) and one comparison gives the exact quotient and remainder.
// For c = 10^8, s is the bit length of B (B ≤ 2^s < 2B, so W < 2·10^8); for
// splitting the sweep carry (c = 1, x < 10^8 < 2^27), s = 32.
template <class T>
struct Reciprocal {
  typename T::Ints factor;  // W
  __m128i shift;            // s
  __m128i shiftUp;          // 32 − s
};

template <class T>
Reciprocal<T> ReciprocalOf(std::uint64_t c, std::int32_t B, int s) {
  const std::uint64_t W = (c << s) / static_cast<std::uint64_t>(B);
  return Reciprocal<T>{T::SetI(static_cast<std::int32_t>(static_cast<std::uint32_t>(W))), _mm_cvtsi32_si128(s),
                       _mm_cvtsi32_si128(32 - s)};
}

// q' per lane.  The odd lanes' products are shifted left by 32 − s instead
// of right by s, which puts q' in their upper halves: x·W < 2^s·2^32 leaves
// no bit beyond 64.
template <class T>
typename T::Ints Quotients(typename T::Ints x, const Reciprocal<T>& f) {
  const typename T::Ints even = T::ShiftRight64(T::MulEven(x, f.factor), f.shift);
  const typename T::Ints odd = T::ShiftLeft64(T::MulEven(T::OddToEven(x), f.factor), f.shiftUp);
  return T::OddFrom(even, odd);
}

template <class T>
typename T::Ints DivideLanes(typename T::Ints dividend, typename T::Ints x, const Reciprocal<T>& f,
                             typename T::Ints base, typename T::Ints baseLess, typename T::Ints& remainder) {
  const typename T::Ints q = Quotients<T>(x, f);
  const typename T::Ints r = T::SubI(dividend, T::MulLo(q, base));  // 0..2B−1
  const typename T::Mask over = T::Greater(r, baseLess);
  remainder = T::SubWhere(r, over, base);
  return T::AddOneWhere(q, over);
}

// A block's limbs and carries redone one limb at a time, from the carry its
// lowest limb receives (`below`, exact): lane l holds rest + n·B before the
// carry from lane l+1 (n a carry estimate, rest its limb), at least 0.
template <class T>
void RedoCarries(typename T::Ints rest, typename T::Ints& n, std::int64_t below, std::int32_t B,
                 typename T::Ints& limb) {
  constexpr int kLanes = T::kInts;
  ++LastRunWork.blocksRedone;
  alignas(64) std::int32_t restLane[kLanes];
  alignas(64) std::int32_t nLane[kLanes];
  T::StoreI(restLane, rest);
  T::StoreI(nLane, n);
  for (int lane = kLanes - 1; lane >= 0; --lane) {
    const std::int64_t value = restLane[lane] + std::int64_t{nLane[lane]} * B + below;
    below = value / B;
    restLane[lane] = static_cast<std::int32_t>(value - below * B);
    nLane[lane] = static_cast<std::int32_t>(below);
  }
  limb = T::LoadI(restLane);
  n = T::LoadI(nLane);
}

// Accumulator limbs A down to the last full block, T::kInts limbs a block,
// as the sweep and its normalisation; returns the highest limb left (below
// T::kInts) and sets what it receives.
template <class T, bool kBaseAboveGroup>
std::int32_t SweepLanes(std::int32_t B, std::int32_t A, SweepCarries& carries) {
  using I = typename T::Ints;
  using M = typename T::Mask;
  constexpr int kLanes = T::kInts;
  constexpr std::int32_t kGroup = 100000000;
  const I zero = T::ZeroI();
  const I base = T::SetI(B);
  const I baseLess = T::SetI(B - 1);
  const I group = T::SetI(kGroup);
  int bits = 0;  // the bit length of B
  while ((std::int64_t{1} << bits) < B) ++bits;
  const Reciprocal<T> ratio = ReciprocalOf<T>(kGroup, B, bits);
  const Reciprocal<T> inverse = ReciprocalOf<T>(1, B, 32);
  // Each lane takes a, b (or q) and n of limb i+1 (the next less significant):
  // from the next lane, the top lane from lane 0 of the previous block.
  I aLower = zero;
  I bLower = zero;
  I nLower = zero;
  std::int32_t i = A;  // highest limb not yet done
  for (; i >= kLanes; i -= kLanes) {
    std::int32_t* const limbs = Accumulator + (i - (kLanes - 1));  // lane 0 = the lowest limb of the block
    const I x = T::LoadI(limbs);                                   // 0..B−1
    I r;
    const I q = DivideLanes<T>(T::MulLo(x, group), x, ratio, base, baseLess, r);
    I a = zero;
    I b = q;
    if constexpr (!kBaseAboveGroup) {
      a = DivideLanes<T>(q, q, inverse, base, baseLess, b);
    }
    const I aOfLower = T::FromLower(a, aLower);  // a of limb i+1 per lane
    const I bOfLower = T::FromLower(b, bLower);
    I w = T::AddI(r, bOfLower);  // 0..2B−2
    const M over = T::Greater(w, baseLess);
    w = T::SubWhere(w, over, base);        // 0..B−1
    I n = T::AddOneWhere(aOfLower, over);  // assumed carry
    aLower = a;
    bLower = b;
    I limb = T::AddI(w, T::FromLower(n, nLower));
    if (T::Any(T::Greater(limb, baseLess))) [[unlikely]] {
      RedoCarries<T>(w, n, T::Lane0(nLower), B, limb);
    }
    T::StoreI(limbs, limb);
    nLower = n;
  }
  carries.a = static_cast<std::uint32_t>(T::Lane0(aLower));
  carries.b = static_cast<std::uint32_t>(T::Lane0(bLower));
  carries.n = static_cast<std::uint32_t>(T::Lane0(nLower));
  return i;
}

// ---------------------------------------------------------------------------
// Several sweeps in one walk, T::kInts limbs at a time (see groups.cpp for why
// only the last sweep's limbs need normalising, and JointBase for the bounds).

// The upper halves of the 64-bit products: those of the even lanes moved
// down into the even lanes, those of the odd lanes left where they are.
template <class T>
typename T::Ints HighHalves(typename T::Ints even, typename T::Ints odd) {
  if constexpr (requires { T::HighHalves(even, odd); }) {
    return T::HighHalves(even, odd);
  } else {
    return T::OddFrom(T::OddToEven(even), odd);
  }
}

// floor(y·W / 2^s) per lane for y < 2^s: floor(10^8·y / B) or one less.
// The products are of y·2^(32−s), so that each estimate is a product's upper
// half: the even lanes shifted up within their 64-bit lane, the odd ones down
// into the even position (the even lane, below 2^s, leaves nothing behind).
template <class T>
struct QuotientFactor {
  typename T::Ints factor;  // W
  __m128i up;               // 32 − s
  __m128i down;             // s
};

template <class T>
QuotientFactor<T> QuotientFactorOf(std::uint32_t factor, int bits) {
  return QuotientFactor<T>{T::SetI(static_cast<std::int32_t>(factor)), _mm_cvtsi32_si128(32 - bits),
                           _mm_cvtsi32_si128(bits)};
}

template <class T, bool kFullWidth>
typename T::Ints EstimateQuotients(typename T::Ints y, const QuotientFactor<T>& f) {
  if constexpr (kFullWidth) {
    return HighHalves<T>(T::MulEven(y, f.factor), T::MulEven(T::OddToEven(y), f.factor));
  } else {
    return HighHalves<T>(T::MulEven(T::ShiftLeft64(y, f.up), f.factor),
                         T::MulEven(T::ShiftRight64(y, f.down), f.factor));
  }
}

// Each lane takes the quotients and the carry of limb i+1 from the next lane,
// the top lane from lane 0 of the previous block.  The sweeps go over a chunk
// of blocks one after another, through a buffer that stays in the first-level
// cache, so that the blocks of a sweep are independent work (within a block
// every step waits for the one before).
//
// The carry n of a limb comes from v·(1/B) in single precision: within one of
// floor(v/B) (v/B < 2^21, three roundings of at most 2^−23 each, in any
// rounding mode), so the limb v − n·B plus the carry from below lies in
// 0..B−1 exactly when n was right and the carry from below was; a block with
// any limb outside is redone one limb at a time.  Checked from the least
// significant limb of the block up, each lane confirms the carry the next one
// took.
template <class T, int kSweeps, bool kBaseAboveGroup>
std::int32_t JointLanes(const JointBase& joint, std::int32_t A, JointCarries& carries) {
  using I = typename T::Ints;
  constexpr int kLanes = T::kInts;
  constexpr int kChunkBlocks = 2048 / kLanes;
  const std::int32_t B = joint.B;
  const I base = T::SetI(B);
  const I baseLess = T::SetI(B - 1);
  const I group = T::SetI(100000000);
  const QuotientFactor<T> first = QuotientFactorOf<T>(joint.firstFactor, joint.firstBits);
  const QuotientFactor<T> later = QuotientFactorOf<T>(joint.laterFactor, joint.laterBits);
  I lower[kSweeps];
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    lower[sweep] = T::SetI(static_cast<std::int32_t>(carries.quotient[sweep]));
  }
  I nLower = T::SetI(static_cast<std::int32_t>(carries.n));
  alignas(64) std::int32_t chunk[kChunkBlocks * kLanes];  // block b: limbs i − b·kLanes − (kLanes−1) ..
  // 10^8·y split by B, the quotient passed on, and y' = the remainder plus the
  // quotient of the limb below.
  auto step = [&](I y, const QuotientFactor<T>& factor, I& quotientLower) {
    const I q = EstimateQuotients<T, kBaseAboveGroup>(y, factor);
    const I next = T::AddI(T::SubI(T::MulLo(y, group), T::MulLo(q, base)), T::FromLower(q, quotientLower));
    quotientLower = q;
    return next;
  };
  std::int32_t i = A;  // highest limb not yet done
  while (i >= kLanes) {
    const int blocks = i / kLanes < kChunkBlocks ? i / kLanes : kChunkBlocks;
    for (int b = 0; b < blocks; ++b) {
      const I x = T::LoadI(Accumulator + (i - b * kLanes - (kLanes - 1)));  // 0..B−1
      T::StoreI(chunk + b * kLanes, step(x, first, lower[0]));
    }
    for (int sweep = 1; sweep < kSweeps; ++sweep) {
      for (int b = 0; b < blocks; ++b) {
        T::StoreI(chunk + b * kLanes, step(T::LoadI(chunk + b * kLanes), later, lower[sweep]));
      }
    }
    for (int b = 0; b < blocks; ++b) {
      const I v = T::LoadI(chunk + b * kLanes);
      I n = T::TruncatedProduct(v, joint.inverse);
      I rest = T::SubI(v, T::MulLo(n, base));  // −B..2B−1
      I limb = T::AddI(rest, T::FromLower(n, nLower));
      if (T::Any(T::AboveUnsigned(limb, baseLess))) [[unlikely]] {
        RedoCarries<T>(rest, n, T::Lane0(nLower), B, limb);
      }
      T::StoreI(Accumulator + (i - b * kLanes - (kLanes - 1)), limb);
      nLower = n;
    }
    i -= blocks * kLanes;
  }
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    carries.quotient[sweep] = static_cast<std::uint32_t>(T::Lane0(lower[sweep]));
  }
  carries.n = static_cast<std::uint32_t>(T::Lane0(nLower));
  return i;
}

// The table of one width.
template <class T>
constexpr LaneKernels KernelsOf() {
  return LaneKernels{LaneGroup<T>::kTerms,
                     LaneGroup<T>::kTerms + 2,
                     &AddLaneTerms<T>,
                     &SweepLanes<T, true>,
                     &SweepLanes<T, false>,
                     &JointLanes<T, kJointSweepsAbove, true>,
                     &JointLanes<T, kJointSweepsBelow, false>};
}

// Held by the kernels of widths whose traits need no set-up.
struct NoGuard {};

}  // namespace
}  // namespace arctan
