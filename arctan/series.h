// Arctangent series in base B = m^k.
//
// coef·arctan(1/m) = Σ (−1)^n · coef / ((2n+1)·m^(2n+1)) is summed into
// Accumulator as a fixed-point number in base B = m^k, k the largest exponent
// with m^k ≤ 2^30 (2 ≤ k ≤ 10).  Limb 0 is the integer part, limb i (1 ≤ i ≤ L)
// weighs B^−i; after a series limbs 1..L lie in 0..B−1.  Every power of 1/m is
// an entry of the power table p[i] = m^i (i = 0..k) placed at the right limb, so
// each term is one long division of coef·p[e] by the odd divisor d = k·s − e,
// started at limb s.  The terms are cut off below limb L; limbs beyond L are
// never written nor read here.
//
// Static storage: Accumulator (570,001 limbs, also reused in base 10^8 by the
// conversion and the combination) and DigitTarget, the working digit count N.
// Nothing is allocated per run.
#pragma once

#include <cstdint>

#include "run/progress.h"

namespace arctan {

inline constexpr std::int32_t kAccumulatorLimbs = 570001;

// Working number of decimal digits N: requested digits + 100 during the
// series and the conversions, lowered by 70 before the digit file is written.
extern std::int32_t DigitTarget;

// Limb 0 integer part, limbs 1..570,000 fraction (limb 1 most significant).
extern std::int32_t Accumulator[kAccumulatorLimbs];

// What one series leaves for the conversion, and its term count for checks.
struct SeriesShape {
  std::int32_t k = 0;              // exponent of the base
  std::int32_t L = 0;              // working length: fraction limbs 1..L carry the result
  std::int32_t B = 0;              // m^k
  std::int32_t terms = 0;          // terms summed (always even)
  std::uint32_t lastDivisor = 0;   // divisor of the last term
};

// One term of a series, coef·p[e]·B^−s / d: the long division of the
// dividend coef·p[e] (below B, as coef < m and e < k) by the odd divisor d,
// from limb s on.
struct SeriesTerm {
  std::uint32_t d;
  std::int32_t s;
  std::uint64_t dividend;
};

// Accumulator[0..L] += Σ ±(terms[t] cut off below limb L), the signs +, −, +,
// − in order, then normalised (limbs 1..L in 0..B−1, limb 0 the integer part).
// The result is that of adding the terms one after another, each followed by
// its carry passes.  The caller keeps 1 ≤ s ≤ L with s not decreasing along
// terms[], dividend < B, d < 2^23, 50 < B ≤ 2^30, and limbs 1..L in 0..B−1
// on entry.
void AddSeriesTerms(const SeriesTerm* terms, int count, std::int32_t L, std::int32_t B);

// The work of the last run (or the run under way), counted by the engine for
// the benchmark's floor: limb steps of the term divisions (limbs s..L of every
// term summed), limb steps of the conversion sweeps (limbs A..1 of every
// group), and the processor time (user and system, of the running thread) the
// series, the conversions and the whole run took: what a shared machine's
// other work does not lengthen.
struct RunWork {
  std::int64_t termDivisions = 0;
  std::int64_t conversionSteps = 0;
  double seriesSeconds = 0;
  double conversionSeconds = 0;
  double totalSeconds = 0;
  // Lane blocks of the conversion whose carries were redone one limb at a
  // time (a rare case; counted so that tests can show they reach it).
  std::int64_t blocksRedone = 0;
};

extern RunWork LastRunWork;

// Processor time of the calling thread in seconds.
double ThreadSeconds();

// k = floor(30·log10(2) / log10(m)) in extended precision: the largest k with
// m^k ≤ 2^30.
std::int32_t BaseExponent(std::int32_t m);

// L = floor(n / (log10(m)·k)) in extended precision, the product formed first:
// the most limbs whose L·log10(B) decimals do not exceed n.  Negative n gives
// a negative L.
std::int32_t WorkingLength(std::int32_t m, std::int32_t k, std::int32_t n);

// Accumulator[0..L] = coef·arctan(1/m) in base B = m^k, with N = DigitTarget.
// Limbs above L are untouched.  The caller keeps 2 ≤ k ≤ 10, coef < m,
// coef·m^(k−1) < 2^32 and L + 8 ≤ 570,000.
SeriesShape SumArctanSeries(std::int32_t m, std::int32_t coef);

// One arctangent of the run: rows "arctan(1/m)" (the series) and
// "進数変換 m→10" (conversion to base 10^8 and the term file of m).
// Reads DigitTarget; overwrites Accumulator, GroupBuffer and the term file.
void atan(run::RunProgress& progress, std::int32_t m, std::int32_t coef);

}  // namespace arctan
