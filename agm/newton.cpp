// Precision-doubling Newton iterations.  A raise of precision is
// ExtendPrecision of the iterate at the old LimbCount, then FftLength,
// FftLog and LimbCount doubled together and the cosine table rebuilt.
#include "agm/newton.h"

#include <algorithm>
#include <cmath>

#include "agm/engine_error.h"
#include "agm/fft.h"
#include "agm/spill.h"
#include "run/progress.h"

namespace agm {

void (*NewtonPassHook)(std::int32_t fftLength) = nullptr;

namespace {

// A pass begins: the stop point before its first product.
void ReportPass() {
  if (NewtonPassHook != nullptr) NewtonPassHook(FftLength);
  run::StopPoint();
}

// Precision of the first pass: 8 limbs, transforms of 16 points.
void LowerToStart() {
  FftLength = 16;
  FftLog = 4;
  LimbCount = 8;
  BuildCosTable();
}

// The start value 1/sqrt(x) or 1/x must fit the integer limb (below 10000)
// and come from a positive leading value: a register whose top eight limbs
// are zero, or hold values no number of this run can have, stops the run.
long double CheckedStart(long double start, const char* message) {
  if (!(start > 0.0L && start < 10000.0L)) throw EComputationError(message);
  return start;
}

// Iterate X re-laid for twice the limbs, then the precision doubled.
void RaisePrecision(FixedNumber& X) {
  ExtendPrecision(X);
  FftLength = 2 * FftLength;
  FftLog = FftLog + 1;
  LimbCount = FftLength / 2;
  BuildCosTable();
}

}  // namespace

void SquareRoot(const FixedNumber& P) {
  const long double x = LeadingValue(P);  // at full precision, 0.5 .. 0.52 in the driver
  const long double y0 = CheckedStart(1.0L / std::sqrt(x), QT_TRANSLATE_NOOP("EngineError", "平方根の引数が範囲外です"));
  LowerToStart();
  SetLeadingValue(Approx, y0);
  bool operandSaved = false;
  // The transform of P cut to FullLength/2 limbs, made in the first pass at
  // that length, is kept for the hold pass in the upper half of TransformY,
  // which no transform at that length uses.
  bool halfOperandKept = false;
  std::int32_t z = 0;  // leading zero limbs of |1 - P y^2| at FullLength/2

  for (std::int32_t pass = 0; pass < LoopCount - 2; ++pass) {
    ReportPass();
    ForwardTransform(Approx, TransformX);
    SaveTransform(TransformX, 1);
    MultiplyTransforms(TransformX, TransformX, TransformX);
    InverseTransform(TransformX, Work);  // y^2
    run::StopPoint();
    ForwardTransform(Work, TransformX);
    if (!operandSaved) {
      double* kept = TransformY.data() + FftLength;
      if (FftLength == FullLength / 2 && halfOperandKept) {
        std::copy(kept, kept + FftLength, TransformY.data());
      } else {
        TruncateOperand(Operand, P);
        ForwardTransform(Operand, TransformY);
        if (FftLength == FullLength / 2) {
          std::copy(TransformY.data(), kept, kept);
          halfOperandKept = true;
        }
      }
      if (FftLength == FullLength) {
        operandSaved = true;
        SaveTransform(TransformY, 2);
      }
    } else {
      LoadTransform(TransformY, 2);
    }
    MultiplyTransforms(TransformX, TransformX, TransformY);
    InverseTransform(TransformX, Work);  // P y^2
    run::StopPoint();

    // Work = (3 - P y^2)/2 from the magnitude |1 - P y^2|.
    if (CompareWithOne(Work) < 0) {
      OneMinus(Work, Work);
      if (FftLength == FullLength / 2) z = LeadingZeroLimbs(Work);
      HalveNumber(Work, Work);
      PlusOne(Work);
    } else {
      MinusOne(Work, Work);
      if (FftLength == FullLength / 2) z = LeadingZeroLimbs(Work);
      HalveNumber(Work, Work);
      OneMinus(Work, Work);
    }

    ForwardTransform(Work, TransformX);
    LoadTransform(TransformY, 1);
    MultiplyTransforms(TransformX, TransformX, TransformY);
    InverseTransform(TransformX, Approx);  // y (3 - P y^2)/2

    if (FftLength != FullLength) {
      if (FftLength != FullLength / 2 || z > LimbCount / 2 - 5) RaisePrecision(Approx);
    }
  }

  // The schedule ends at full length with slot 2 holding this call's operand
  // unless the hold at FullLength/2 lasted more than one pass, which a sound
  // start value never needs: then y has not converged and slot 2 may hold
  // another call's operand.
  if (FftLength != FullLength || !operandSaved) throw EComputationError(QT_TRANSLATE_NOOP("EngineError", "平方根の反復が収束しません"));
  run::StopPoint();
  ForwardTransform(Approx, TransformX);
  LoadTransform(TransformY, 2);
  MultiplyTransforms(TransformX, TransformX, TransformY);
  InverseTransform(TransformX, Work);  // P y = sqrt(P)
}

void Reciprocal(const FixedNumber& P) {
  const long double x = LeadingValue(P);
  const long double y0 = CheckedStart(1.0L / x, QT_TRANSLATE_NOOP("EngineError", "逆数の引数が範囲外です"));
  LowerToStart();
  SetLeadingValue(Work, y0);

  // From 8 correct limbs each pass below full length doubles the correct
  // limbs; at full length one pass completes the doubling, one more applies
  // the rounding-level correction of the truncated products and one finds it
  // gone (three in every run of the program).  Beyond kFullLengthPassLimit
  // the iterate is not converging and the loop would never end.
  constexpr int kFullLengthPassLimit = 6;
  int fullLengthPasses = 0;
  for (;;) {
    if (FftLength == FullLength && ++fullLengthPasses > kFullLengthPassLimit) {
      throw EComputationError(QT_TRANSLATE_NOOP("EngineError", "逆数の反復が収束しません"));
    }
    ReportPass();
    TruncateOperand(Operand, P);
    ForwardTransform(Operand, TransformX);
    ForwardTransform(Work, TransformY);
    MultiplyTransforms(TransformX, TransformX, TransformY);
    InverseTransform(TransformX, Operand);  // P y
    run::StopPoint();
    if (CompareWithOne(Operand) < 0) {
      OneMinus(Operand, Operand);  // e = 1 - P y
      ForwardTransform(Operand, TransformX);
      MultiplyTransforms(TransformX, TransformX, TransformY);
      InverseTransform(TransformX, Operand);  // y e
      AddNumbers(Work, Work, Operand);
    } else {
      MinusOne(Operand, Operand);  // e = P y - 1
      ForwardTransform(Operand, TransformX);
      MultiplyTransforms(TransformX, TransformX, TransformY);
      InverseTransform(TransformX, Operand);  // y e
      SubtractNumbers(Work, Work, Operand);
    }
    if (FftLength == FullLength && UpperLimbsZero(Operand, 5)) return;
    if (FftLength != FullLength) RaisePrecision(Work);
  }
}

}  // namespace agm
