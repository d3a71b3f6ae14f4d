// Noxel-2M's START handler: Gauss-Legendre iterations on a_k^2 and b_k^2 in
// base-10000 fixed point, the final division, and the digit file.
//
// "Noxel.dat" in the current directory receives "3", ".", and
// 4*(LimbCount - 1) digits in zero-padded groups of four, no line end:
// 2*FullLength - 2 bytes.  LoopCount = selector index + 16 (15 for index -1).
// Every file operation is checked: a failure throws platform::EInOutError out
// of Button1Click, before ShowTotal and FinishRun, an earlier digit file kept
// whole, and the spill files the run made are removed as its lock goes.  A
// selector index outside -1..4, a damaged spill file or a Newton iteration
// that does not converge throws EComputationError (agm/engine_error.h) the
// same way.  The digits go in place through run::PutDigitsInPlace, checked
// before and after; after that nothing makes the run fail (a spill
// file that cannot be removed is a warning line).  The run's lock is given
// back before ShowTotal and FinishRun.  The products are stop points
// (run::StopPoint).
#pragma once

#include "agm/fixed_number.h"
#include "platform/files.h"
#include "run/progress.h"

namespace agm {

// The digit file "Noxel.dat" of the current run.
extern platform::TextFile DigitFile;

// One whole computation of pi, framed by progress.
void Button1Click(run::RunProgress& progress);

// One Gauss-Legendre iteration at full precision: ASq = a_k^2, BSq = b_k^2
// from a_{k-1}^2, b_{k-1}^2, and TSum = TSum/2 + (ASq - BSq), the difference
// formed as a magnitude.  Uses Scratch, Work, the Newton registers and both
// spill files.
void GaussLegendreIteration();

// DigitFile += X at the current precision: the integer limb in decimal and
// ".", then limbs LimbCount-2 .. 0 as four digits each.
void WriteDigits(const FixedNumber& X);

}  // namespace agm
