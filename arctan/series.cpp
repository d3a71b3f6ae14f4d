#include "arctan/series.h"

#include <immintrin.h>

#include <cmath>
#include <string>

#include "arctan/groups.h"

namespace arctan {

std::int32_t DigitTarget = 0;
std::int32_t Accumulator[kAccumulatorLimbs];

namespace {

// Terms run side by side in double-precision lanes, in groups of this many:
// two-double lanes, and four- or eight-double lanes where the processor has
// them.  A series hands its terms to AddSeriesTerms kGroupTerms at a time.
constexpr int kLaneTerms = 24;
constexpr int kWideLaneTerms = 48;
constexpr int kEightLaneTerms = 96;
constexpr int kGroupTerms = kEightLaneTerms;
constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

using Term = SeriesTerm;

// Long division of one term by its invariant odd divisor d, one limb per step.
//
// The plain division takes, for every limb after the first, the dividend
// r = ρ·B (ρ < d the previous remainder) to the quotient q = floor(ρ·B / d)
// and the remainder ρ·B mod d.  Here the remainder is kept lazily as
// u = ρ + c·d, c ∈ {0, 1}, so u < 2d < 2^32, and held scaled as X = u·2^32.
// With W = floor(B·2^32 / d) (below 2^62, as B ≤ 2^30):
//   h  = floor(X·W / 2^64) = floor(u·W / 2^32).
//   Since B·2^32/d − 1 < W ≤ B·2^32/d and u < 2^32,
//   u·B/d − 1 < u·W/2^32 ≤ u·B/d, so h ∈ {Q − 1, Q} with
//   Q = floor(u·B / d) = c·B + q (u·B/d = ρ·B/d + c·B, and c·B is whole).
//   u' = u·B − h·d = (ρ·B mod d) + (Q − h)·d: the next lazy remainder with
//   c' = Q − h ∈ {0, 1}.  u' < 2d, so X' = u'·2^32 < 2^64, and
//   X' = X·B − h·(d·2^32) taken modulo 2^64 is exact.
// So the limb's quotient is q = h + c' − c·B exactly, for any d < 2^31 (the
// program's divisors stay below 2^21), and h < 2B.
//
// The limbs take h instead of q.  Over the limbs s+1..L of a term the
// differences c'·B^−j − c·B·B^−j = c_j·B^−j − c_(j−1)·B^−(j−1) telescope, so
//   Σ q_j·B^−j = q_s·B^−s + Σ h_j·B^−j + c_L·B^−L   (c_s = 0),
// where c_L = (X ≥ d·2^32) after the last step: the raw h and one final unit
// at limb L give exactly the value of the plain quotients.  The dependent
// chain from X to X' is one high product, one low product and a subtraction.
// The first limb, whose dividend coef·p[e] may exceed d, takes one hardware
// division per term.
struct Division {
  // Exact quotient of the term's first limb; sets up X, W and d·2^32.
  std::int64_t Start(const Term& term, std::uint64_t base) {
    const std::uint64_t d = term.d;
    reciprocal = (base << 32) / d;
    scaledDivisor = d << 32;
    scaled = (term.dividend % d) << 32;
    return static_cast<std::int64_t>(term.dividend / d);
  }

  // h of the next limb, 0..2B−1.
  std::int64_t Next(std::uint64_t base) {
    const std::uint64_t h =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(scaled) * reciprocal) >> 64);
    scaled = scaled * base - h * scaledDivisor;  // u'·2^32, u' < 2d
    return static_cast<std::int64_t>(h);
  }

  // c_L: the unit the raw h left out, 0 or 1.
  std::int64_t Unit() const { return scaled >= scaledDivisor ? 1 : 0; }

  std::uint64_t reciprocal = 0;     // floor(B·2^32 / d)
  std::uint64_t scaledDivisor = 0;  // d·2^32
  std::uint64_t scaled = 0;         // X = u·2^32
};

// Accumulator = normalised form of its limbs: limbs 1..L into 0..B−1, carries
// and borrows passed up, limb 0 (the integer part) never reduced.  On entry
// limbs lo..L lie in −t..B+t with t + 1 < B (t = kTerms of the lane group,
// at most 96) and limbs 1..lo−1 in 0..B−1.  A limb plus the carry, −1..1,
// lies in −t−1..B+t+1, within −B..2B−1, so one unit of carry settles it.  A
// limb in range with no carry coming in stays as it is, by far the common
// case.
void Normalise(std::int32_t lo, std::int32_t L, std::int32_t B) {
  const std::uint32_t base = static_cast<std::uint32_t>(B);
  std::int32_t carry = 0;  // −1..1
  for (std::int32_t j = L; j >= 1; --j) {
    const std::int32_t x = Accumulator[j];
    if (carry == 0 && static_cast<std::uint32_t>(x) < base) {
      if (j <= lo) return;
      continue;
    }
    const std::int32_t v = x + carry;  // −t−1..B+t+1
    carry = (v >= B ? 1 : 0) - (v < 0 ? 1 : 0);
    Accumulator[j] = v - carry * B;
    if (carry == 0 && j <= lo) return;
  }
  Accumulator[0] += carry;
}

// Accumulator[0..L] += Σ ±(term t cut off below limb L), the signs +, −, +, −
// in the order of terms[], then normalised.  Every term starts at a limb
// s ≤ L, and the starts do not decrease.  Integer divisions, for the last few
// terms of a series (fewer than kLaneTerms); AddLaneTerms below takes the rest.
//
// The terms run side by side, limb by limb, so their division chains overlap.
// The result cannot differ from adding each term and passing its carries
// before the next one (the order of the series): both leave the same value,
// Σ limb_i·B^−i over limbs 0..L (no carry ever comes from beyond L), and both
// leave limbs 1..L in 0..B−1; a value has only one such form, the integer part
// in limb 0 taking the rest.  Sums are formed in 64 bits: a limb plus two h
// minus two lies in (−4B, 5B), beyond 32 bits.  Its carry, −4..4, is settled
// at once into the limb above, still in a register, through F = floor(2^48/B):
// with w = v + 4B < 9B, w·F < 9·2^48 and floor(w·F / 2^48) is floor(w/B) or
// one less (w < 2^48), and one comparison settles it.  The limbs are left in
// −4..B+3 for the closing pass.
template <int T>
void AddTerms(const Term* terms, std::int32_t L, std::int32_t B) {
  const std::uint64_t base = static_cast<std::uint64_t>(B);
  const std::uint64_t fraction = (std::uint64_t{1} << 48) / base;
  const std::int64_t offset = 4 * static_cast<std::int64_t>(B);
  Division division[T];
  const std::int32_t first = terms[0].s;
  const std::int32_t last = terms[T - 1].s;
  std::int64_t above = Accumulator[first - 1];  // limb j−1, not yet stored

  auto settle = [&](std::int32_t j, std::int64_t delta) {
    const std::uint64_t w = static_cast<std::uint64_t>(Accumulator[j] + delta + offset);  // 0..9B−1
    std::uint64_t c = (w * fraction) >> 48;
    std::uint64_t rest = w - c * base;  // 0..2B−1
    const std::uint64_t fix = rest >= base ? 1 : 0;
    c += fix;
    rest -= fix ? base : 0;  // 0..B−1
    Accumulator[j - 1] = static_cast<std::int32_t>(above + static_cast<std::int64_t>(c) - 4);  // −4..B+3
    above = static_cast<std::int64_t>(rest);
  };

  // Limbs first..last: the terms that start there or before.
  for (std::int32_t j = first; j <= last; ++j) {
    std::int64_t delta = 0;
    for (int t = 0; t < T; ++t) {
      std::int64_t q = 0;
      if (j == terms[t].s) {
        q = division[t].Start(terms[t], base);
      } else if (j > terms[t].s) {
        q = division[t].Next(base);
      }
      delta += (t % 2 == 0) ? q : -q;
    }
    settle(j, delta);
  }
  // Limbs last+1..L: every term running.
  for (std::int32_t j = last + 1; j <= L; ++j) {
    std::int64_t delta = 0;
    for (int t = 0; t < T; ++t) {
      const std::int64_t h = division[t].Next(base);  // 0..2B−1
      delta += (t % 2 == 0) ? h : -h;
    }
    settle(j, delta);
  }
  std::int64_t units = 0;
  for (int t = 0; t < T; ++t) units += (t % 2 == 0) ? division[t].Unit() : -division[t].Unit();
  Accumulator[L] = static_cast<std::int32_t>(above + units);  // −2..B+1
  Normalise(first - 1, L, B);
}

// The same for a group of kTerms terms (24, 48 or 96), their divisions in
// double precision, two, four or eight terms to a vector, so that a dozen
// vectors of chains overlap and the work goes to the floating-point units.
//
// Each chain keeps a lazy remainder u with |u| < d, an integer held exactly
// in a double, and takes per limb, with R = B/d rounded to double:
//   P = u·B          exact: |P| < d·B < 2^53 (d < 2^23 for every L the
//                    accumulator allows, B ≤ 2^30);
//   h = round(u·R)   |u·R − P/d| ≤ |u|·(B/d)·2^−53 + |u·R|·2^−53 < 2^−22, so
//                    |h − P/d| ≤ 1/2 + 2^−22 and |h| ≤ B;
//   u' = P − h·d     h·d is exact (|h·d| ≤ B·d < 2^53) and so is the
//                    difference, an integer with |u'| ≤ d/2 + d·2^−22 < d
//                    (also where it is formed in one fused step).
// u' ≡ u·B (mod d), so u stays congruent to the plain remainder ρ, and as
// above the quotients telescope: Σ q_j·B^−j over limbs s..L equals
// q_s·B^−s + Σ h_j·B^−j + c_L·B^−L with c_L = floor(u_L/d), here −1 where
// u_L < 0 and 0 otherwise.  The rounding to nearest is asked for explicitly,
// whatever the rounding mode.
//
// A limb plus kTerms/2 h minus kTerms/2 lies in (−kTerms·B, (kTerms+1)·B); its
// carry is settled as in AddTerms (w = v + kTerms·B < (2·kTerms+1)·B ≤ 193B
// < 2^48, w·F < 193·2^48 < 2^64).  The limbs are left in −kTerms..B+kTerms
// for the closing pass, which needs kTerms + 1 < B: the 96-term groups run
// only where B > 97, the others take any B > 50.
template <int kTerms>
class LaneGroup {
 public:
  LaneGroup(const Term* terms, std::int32_t L, std::int32_t B)
      : terms_(terms),
        L_(L),
        B_(B),
        fraction_((std::uint64_t{1} << 48) / static_cast<std::uint64_t>(B)),
        first_(terms[0].s),
        last_(terms[kTerms - 1].s),
        above_(Accumulator[terms[0].s - 1]) {}

  // Limbs first..last: the terms that start there or before, one at a time.
  // Returns the first limb where every term runs.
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
          const __m128d estimate = _mm_set_sd(remainder[t] * ratio[t]);
          const double h = _mm_cvtsd_f64(_mm_round_sd(estimate, estimate, kNearest));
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
    Normalise(first_ - 1, L_, B_);
  }

  std::int32_t L() const { return L_; }
  std::int32_t B() const { return B_; }

  alignas(64) double remainder[kTerms];  // u
  alignas(64) double ratio[kTerms];      // R = B/d
  alignas(64) double divisor[kTerms];    // d

 private:
  const Term* terms_;
  std::int32_t L_;
  std::int32_t B_;
  std::uint64_t fraction_;  // F = floor(2^48 / B)
  std::int32_t first_;
  std::int32_t last_;
  std::int64_t above_;  // limb j−1, not yet stored
};

// 24 terms in two-double lanes (SSE4.1): lane 0 of each vector added, lane 1
// subtracted.
void AddLaneTerms(const Term* terms, std::int32_t L, std::int32_t B) {
  constexpr int kVectors = kLaneTerms / 2;
  LaneGroup<kLaneTerms> group(terms, L, B);
  const std::int32_t running = group.RunStarts();
  __m128d u[kVectors];
  for (int v = 0; v < kVectors; ++v) u[v] = _mm_load_pd(group.remainder + 2 * v);
  const __m128d base = _mm_set1_pd(B);
  for (std::int32_t j = running; j <= L; ++j) {
    // Sums of whole numbers below 2^35: exact.  Two of them, so that the
    // additions do not form one long chain.
    __m128d sum[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    for (int v = 0; v < kVectors; ++v) {
      const __m128d product = _mm_mul_pd(u[v], base);
      const __m128d h = _mm_round_pd(_mm_mul_pd(u[v], _mm_load_pd(group.ratio + 2 * v)), kNearest);
      u[v] = _mm_sub_pd(product, _mm_mul_pd(h, _mm_load_pd(group.divisor + 2 * v)));
      sum[v % 2] = _mm_add_pd(sum[v % 2], h);
    }
    const __m128d total = _mm_add_pd(sum[0], sum[1]);
    const double added = _mm_cvtsd_f64(total);
    const double subtracted = _mm_cvtsd_f64(_mm_unpackhi_pd(total, total));
    group.Settle(j, static_cast<std::int64_t>(added - subtracted));
  }
  for (int v = 0; v < kVectors; ++v) _mm_store_pd(group.remainder + 2 * v, u[v]);
  group.Finish();
}

// 48 terms in four-double lanes (AVX2 with FMA, used where the processor has
// them): lanes 0 and 2 of each vector added, 1 and 3 subtracted.
__attribute__((target("avx2,fma"))) void AddWideLaneTerms(const Term* terms, std::int32_t L, std::int32_t B) {
  constexpr int kVectors = kWideLaneTerms / 4;
  LaneGroup<kWideLaneTerms> group(terms, L, B);
  const std::int32_t running = group.RunStarts();
  __m256d u[kVectors];
  for (int v = 0; v < kVectors; ++v) u[v] = _mm256_load_pd(group.remainder + 4 * v);
  const __m256d base = _mm256_set1_pd(B);
  for (std::int32_t j = running; j <= L; ++j) {
    // Sums of whole numbers below 2^36: exact.
    __m256d sum[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int v = 0; v < kVectors; ++v) {
      const __m256d product = _mm256_mul_pd(u[v], base);
      const __m256d h = _mm256_round_pd(_mm256_mul_pd(u[v], _mm256_load_pd(group.ratio + 4 * v)), kNearest);
      u[v] = _mm256_fnmadd_pd(h, _mm256_load_pd(group.divisor + 4 * v), product);
      sum[v % 2] = _mm256_add_pd(sum[v % 2], h);
    }
    const __m256d total = _mm256_add_pd(sum[0], sum[1]);
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(total), _mm256_extractf128_pd(total, 1));
    const double added = _mm_cvtsd_f64(pairs);
    const double subtracted = _mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs));
    group.Settle(j, static_cast<std::int64_t>(added - subtracted));
  }
  for (int v = 0; v < kVectors; ++v) _mm256_store_pd(group.remainder + 4 * v, u[v]);
  group.Finish();
}

// 96 terms in eight-double lanes (AVX-512F, used where the processor has it
// and B > 97): even lanes of each vector added, odd ones subtracted.
//
// h comes from one fused step instead of a product and a rounding, which
// leaves the floating-point multipliers to the two other steps.  With
// S = 1.5·2^52, t = u·R + S rounded once to nearest (the rounding embedded
// in the instruction, whatever the rounding mode); |u·R| < d·(B/d)·(1 + 2^−52)
// < 2^31, so the exact sum lies in (2^52, 2^53), where the doubles are the
// whole numbers: h = t − S, exact, is the whole number nearest to the exact
// u·R.  |u·R − P/d| = |u|·|R − B/d| ≤ |u|·(B/d)·2^−53 < B·2^−53 ≤ 2^−23, so
// |h − P/d| ≤ 1/2 + 2^−23 and the argument above holds word for word: u' is
// exact with |u'| < d, the quotients telescope to the plain ones, and the
// limbs' carries stay within the bounds given for kTerms = 96.  Each lane
// sums 12 h, |h| ≤ B ≤ 2^30, and the lanes' sums add up to 96 of them:
// below 2^37, exact.
//
// GCC 12's AVX-512 intrinsics fill unused operands from self-initialised
// variables, which -Wmaybe-uninitialized reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void AddEightLaneTerms(const Term* terms, std::int32_t L, std::int32_t B) {
  constexpr int kVectors = kEightLaneTerms / 8;
  LaneGroup<kEightLaneTerms> group(terms, L, B);
  const std::int32_t running = group.RunStarts();
  __m512d u[kVectors];
  for (int v = 0; v < kVectors; ++v) u[v] = _mm512_load_pd(group.remainder + 8 * v);
  const __m512d base = _mm512_set1_pd(B);
  const __m512d shift = _mm512_set1_pd(6755399441055744.0);  // S = 1.5·2^52
  for (std::int32_t j = running; j <= L; ++j) {
    __m512d sum[2] = {_mm512_setzero_pd(), _mm512_setzero_pd()};
    for (int v = 0; v < kVectors; ++v) {
      const __m512d product = _mm512_mul_pd(u[v], base);  // P, exact
      const __m512d shifted =
          _mm512_fmadd_round_pd(u[v], _mm512_load_pd(group.ratio + 8 * v), shift, kNearest);  // S + h
      const __m512d h = _mm512_sub_pd(shifted, shift);                                    // |h| ≤ B
      u[v] = _mm512_fnmadd_pd(h, _mm512_load_pd(group.divisor + 8 * v), product);         // |u'| < d
      sum[v % 2] = _mm512_add_pd(sum[v % 2], h);
    }
    const __m512d total = _mm512_add_pd(sum[0], sum[1]);
    // Lanes l and l+4, then l and l+2: the lanes' parity is kept.
    const __m256d quads = _mm256_add_pd(_mm512_castpd512_pd256(total), _mm512_extractf64x4_pd(total, 1));
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(quads), _mm256_extractf128_pd(quads, 1));
    const double added = _mm_cvtsd_f64(pairs);
    const double subtracted = _mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs));
    group.Settle(j, static_cast<std::int64_t>(added - subtracted));
  }
  for (int v = 0; v < kVectors; ++v) _mm512_store_pd(group.remainder + 8 * v, u[v]);
  group.Finish();
}
#pragma GCC diagnostic pop

}  // namespace

bool WideLanesAllowed = true;
bool EightDoubleLanesAllowed = true;

bool WideLanesUsable() {
  static const bool processorHasThem = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return WideLanesAllowed && processorHasThem;
}

bool EightDoubleLanesUsable() {
  static const bool processorHasThem = __builtin_cpu_supports("avx512f");
  return EightDoubleLanesAllowed && WideLanesUsable() && processorHasThem;
}

void AddSeriesTerms(const SeriesTerm* terms, int count, std::int32_t L, std::int32_t B) {
  int done = 0;
  if (B > kEightLaneTerms + 1 && EightDoubleLanesUsable()) {
    for (; count - done >= kEightLaneTerms; done += kEightLaneTerms) AddEightLaneTerms(terms + done, L, B);
  }
  if (WideLanesUsable()) {
    for (; count - done >= kWideLaneTerms; done += kWideLaneTerms) AddWideLaneTerms(terms + done, L, B);
  }
  for (; count - done >= kLaneTerms; done += kLaneTerms) AddLaneTerms(terms + done, L, B);
  for (; count - done >= 4; done += 4) AddTerms<4>(terms + done, L, B);
  switch (count - done) {
    case 1: AddTerms<1>(terms + done, L, B); break;
    case 2: AddTerms<2>(terms + done, L, B); break;
    case 3: AddTerms<3>(terms + done, L, B); break;
    default: break;
  }
}

std::int32_t BaseExponent(std::int32_t m) {
  const long double bits = 30.0L * std::log10(2.0L);
  return static_cast<std::int32_t>(std::floor(bits / std::log10(static_cast<long double>(m))));
}

std::int32_t WorkingLength(std::int32_t m, std::int32_t k, std::int32_t n) {
  const long double digitsPerLimb = std::log10(static_cast<long double>(m)) * k;
  return static_cast<std::int32_t>(std::floor(static_cast<long double>(n) / digitsPerLimb));
}

SeriesShape SumArctanSeries(std::int32_t m, std::int32_t coef) {
  SeriesShape shape;
  const std::int32_t k = BaseExponent(m);
  const std::int32_t L = WorkingLength(m, k, DigitTarget);
  shape.k = k;
  shape.L = L;
  for (std::int32_t j = 0; j <= L; ++j) Accumulator[j] = 0;

  std::int32_t power[11];
  power[0] = 1;
  for (std::int32_t i = 1; i <= k; ++i) power[i] = power[i - 1] * m;
  const std::int32_t B = power[k];
  shape.B = B;

  // Terms are gathered kGroupTerms at a time (added, subtracted, added, …) and
  // run side by side.  Only terms starting at or before limb L reach limbs
  // 0..L; s never decreases, so the ones left out are at the end and those
  // kept alternate in sign from an added one.
  Term group[kGroupTerms];
  int inGroup = 0;
  std::uint32_t d = 1;
  std::int32_t e = k - 1;
  std::int32_t s = 1;
  auto takeTerm = [&] {
    if (s <= L) {
      group[inGroup++] = Term{d, s, static_cast<std::uint64_t>(coef) * static_cast<std::uint32_t>(power[e])};
      if (inGroup == kGroupTerms) {
        AddSeriesTerms(group, inGroup, L, B);
        inGroup = 0;
      }
    }
    ++shape.terms;
    shape.lastDivisor = d;
    // Advance: the next term is 1/m² smaller.
    d += 2;
    e -= 2;
    if (e < 0) {
      e += k;
      s += 1;
    }
  };
  do {
    takeTerm();  // added
    takeTerm();  // subtracted
  } while (s <= L);
  AddSeriesTerms(group, inGroup, L, B);
  return shape;
}

void atan(window::RunProgress& progress, std::int32_t m, std::int32_t coef) {
  const std::string digits = std::to_string(m);
  window::Instant stepStart = progress.BeginStep("arctan(1/" + digits + ")");
  const SeriesShape shape = SumArctanSeries(m, coef);
  progress.EndStep(stepStart);

  stepStart = progress.BeginStep("進数変換 " + digits + "→10");
  ConvertToGroups(shape);
  WriteTermFile(m);
  progress.EndStep(stepStart);
}

}  // namespace arctan
