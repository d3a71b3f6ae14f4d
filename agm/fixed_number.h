// Base-10000 fixed-point numbers of Noxel-2M, the seven number registers and
// the size variables that fix the working precision.
//
// A FixedNumber is an array of 524,288 signed 16-bit limbs, limb 0 least
// significant.  At the current precision only limbs 0 .. LimbCount-1 take
// part: limb LimbCount-1 is the integer part (0..3 in every use), limbs
// LimbCount-2 .. 0 are fraction limbs 0..9999, four decimals each, so
//   X = sum x[i] * 10000^(i - (LimbCount - 1)),  i = 0 .. LimbCount-1.
// Limbs at and above LimbCount may hold anything; only TruncateOperand reads
// them (its full-precision source) and only ExtendPrecision writes them.
//
// Invariants kept by whoever changes the precision (newton, driver):
// LimbCount = FftLength/2, FftLength = 2^FftLog, 16 <= FftLength <= FullLength
// = 2^LoopCount <= 2^20.  Every operation works at the current LimbCount, may
// be called in place (Dest the same register as a source) and reads limb i of
// its sources before it writes limb i of Dest.  Nothing checks its input: a
// carry or borrow out of the integer limb is dropped.
#pragma once

#include <array>
#include <cstdint>

namespace agm {

using Limb = std::int16_t;

inline constexpr std::int32_t kRegisterLimbs = 524288;  // largest full precision

using FixedNumber = std::array<Limb, kRegisterLimbs>;

// a_k^2, later pi; b_k^2; the scaled sum of a_k^2 - b_k^2, later the
// denominator; a^2*b^2 and driver temporaries; the inverse-square-root
// iterate; the Newton working value and result; the cut operand and Newton
// corrections.
extern FixedNumber ASq, BSq, TSum, Scratch, Approx, Work, Operand;

extern std::int32_t LoopCount;   // Gauss-Legendre iterations, log2 FullLength
extern std::int32_t FullLength;  // transform length at full precision
extern std::int32_t FftLength;   // current transform length
extern std::int32_t FftLog;      // log2 FftLength
extern std::int32_t LimbCount;   // current precision, FftLength/2

// X = 0.
void ClearNumber(FixedNumber& X);
// Dest = Source.
void CopyNumber(FixedNumber& Dest, const FixedNumber& Source);
// Dest = A + B; the carry out of the integer limb is dropped.
void AddNumbers(FixedNumber& Dest, const FixedNumber& A, const FixedNumber& B);
// Dest = A - B for A >= B; a negative difference wraps in the integer limb.
void SubtractNumbers(FixedNumber& Dest, const FixedNumber& A, const FixedNumber& B);
// Dest = 1 - Source, exact for 0 <= Source <= 1; the integer limb is a plain
// signed 16-bit difference.
void OneMinus(FixedNumber& Dest, const FixedNumber& Source);
// Dest = Source - 1 by the integer limb alone, for Source >= 1.
void MinusOne(FixedNumber& Dest, const FixedNumber& Source);
// X = X + 1 by the integer limb alone.
void PlusOne(FixedNumber& X);
// Dest = Source / 2, cut toward zero at limb 0.
void HalveNumber(FixedNumber& Dest, const FixedNumber& Source);
// 1 if A > B, -1 if A < B, 0 if equal; limbs compared as signed 16-bit from
// the top.
int CompareNumbers(const FixedNumber& A, const FixedNumber& B);
// The sign of X - 1: integer limb >= 2 gives 1, 0 gives -1, 1 looks at the
// fraction.
int CompareWithOne(const FixedNumber& X);
// True when limbs First .. LimbCount-1 are all zero (also when First >
// LimbCount-1).
bool UpperLimbsZero(const FixedNumber& X, std::int32_t First);
// The value of the top eight limbs, summed in extended precision.
long double LeadingValue(const FixedNumber& X);
// Top eight limbs of X = the digits of V, peeled off by floor and *10000 in
// extended precision; limbs below LimbCount-8 untouched.
void SetLeadingValue(FixedNumber& X, long double V);
// X re-laid for 2*LimbCount limbs with the same value: limbs move up by
// LimbCount, the low LimbCount limbs become 0.  Call before doubling.
void ExtendPrecision(FixedNumber& X);
// Dest = the top LimbCount limbs of Source, which is at full precision
// (integer limb FullLength/2 - 1).  Dest must not be Source.
void TruncateOperand(FixedNumber& Dest, const FixedNumber& Source);
// LimbCount - 1 - (index of the highest non-zero limb); LimbCount for X = 0.
std::int32_t LeadingZeroLimbs(const FixedNumber& X);

}  // namespace agm
