// Newton square root and reciprocal of Noxel-2M on base-10000 numbers.
//
// Both start from an extended-precision value at 8 limbs (FftLength 16) and
// double the precision between passes; both are entered and left at full
// precision (FftLength = FullLength, LimbCount = FullLength/2) with CosTable
// built for FullLength.  SquareRoot parks the transform of its iterate in
// spill slot 1 and the full-length transform of its operand in slot 2.
#pragma once

#include "agm/fixed_number.h"

namespace agm {

// Called at the start of every Newton pass with the pass's FftLength, when
// set; lets tests and benchmarks see the pass schedule.  Null by default.
extern void (*NewtonPassHook)(std::int32_t fftLength);

// Work = sqrt(P) by the inverse-square-root iteration y <- y(3 - P y^2)/2
// and a final P*y.  P at full precision, top eight limbs not all zero; P must
// not be Approx, Work or Operand.  Overwrites Approx, Operand, both transform
// buffers, "noxel1.tmp", "noxel2.tmp".  Throws EComputationError when the
// start value does not fit the register (P's leading value zero or below
// 10^-8) or the hold at FullLength/2 outlasts the pass count, so that the
// final product would not be made at full length.
void SquareRoot(const FixedNumber& P);
// Work = 1/P by y <- y(2 - P y), passes at full length until the correction
// has no non-zero limb above the lowest five.  P at full precision, top eight
// limbs not all zero, not Work or Operand.  Overwrites Operand and both
// transform buffers.  Throws EComputationError when 1/P's start value does
// not fit the register or the stop test has not held after six passes at
// full length.
void Reciprocal(const FixedNumber& P);

}  // namespace agm
