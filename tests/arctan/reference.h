// Plain implementations of the arctangent engine's arithmetic, for the tests:
// the series term after term with a plain long division (64-bit dividend,
// 32-bit divisor, the hardware's / and %) and its two passes after every
// term, blocks of 8 limbs run on into the scratch limbs; and the conversion to
// base 10^8 as a sweep followed by a normalisation by repeated subtraction.
#pragma once

#include <cstdint>
#include <vector>

namespace arctan_reference {

struct Series {
  std::int32_t k = 0;
  std::int32_t L = 0;
  std::int32_t B = 0;
  std::int32_t terms = 0;
  std::uint32_t lastDivisor = 0;
  // Limbs 0..L+8: 0..L the result, L+1..L+8 the scratch limbs (wrapping).
  std::vector<std::int32_t> limbs;
};

// limbs[0..L] ± (dividend·B^−s / d cut off below limb L), by long division of
// limbs s..L and the two carry (or borrow) passes of the series.
void AddTerm(std::vector<std::int32_t>& limbs, std::uint64_t dividend, std::uint32_t d, std::int32_t s,
             std::int32_t L, std::int32_t B, bool add);

// Largest k with m^k ≤ 2^30, by integer multiplication.
std::int32_t ExactBaseExponent(std::int32_t m);

// coef·arctan(1/m) in base m^k for n working digits, term by term.
Series SumSeries(std::int32_t m, std::int32_t coef, std::int32_t n);

// Groups 0..n div 8 of the value in limbs[0..L] (base B), limbs consumed.
std::vector<std::int32_t> ConvertToGroups(std::vector<std::int32_t> limbs, std::int32_t L,
                                          std::int32_t B, std::int32_t n);

}  // namespace arctan_reference
