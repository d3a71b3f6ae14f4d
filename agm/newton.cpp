// Precision-doubling Newton iterations.  A raise of precision is
// ExtendPrecision of the iterate at the old LimbCount, then FftLength,
// FftLog and LimbCount doubled together and the cosine table rebuilt.
#include "agm/newton.h"

#include <cmath>

#include "agm/fft.h"
#include "agm/spill.h"

namespace agm {

void (*NewtonPassHook)(std::int32_t fftLength) = nullptr;

namespace {

void ReportPass() {
  if (NewtonPassHook != nullptr) NewtonPassHook(FftLength);
}

// Precision of the first pass: 8 limbs, transforms of 16 points.
void LowerToStart() {
  FftLength = 16;
  FftLog = 4;
  LimbCount = 8;
  BuildCosTable();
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
  const long double y0 = 1.0L / std::sqrt(x);
  LowerToStart();
  SetLeadingValue(Approx, y0);
  bool operandSaved = false;
  std::int32_t z = 0;  // leading zero limbs of |1 - P y^2| at FullLength/2

  for (std::int32_t pass = 0; pass < LoopCount - 2; ++pass) {
    ReportPass();
    ForwardTransform(Approx, TransformX);
    SaveTransform(TransformX, 1);
    MultiplyTransforms(TransformX, TransformX, TransformX);
    InverseTransform(TransformX, Work);  // y^2
    ForwardTransform(Work, TransformX);
    if (!operandSaved) {
      TruncateOperand(Operand, P);
      ForwardTransform(Operand, TransformY);
      if (FftLength == FullLength) {
        operandSaved = true;
        SaveTransform(TransformY, 2);
      }
    } else {
      LoadTransform(TransformY, 2);
    }
    MultiplyTransforms(TransformX, TransformX, TransformY);
    InverseTransform(TransformX, Work);  // P y^2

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

  ForwardTransform(Approx, TransformX);
  LoadTransform(TransformY, 2);
  MultiplyTransforms(TransformX, TransformX, TransformY);
  InverseTransform(TransformX, Work);  // P y = sqrt(P)
}

void Reciprocal(const FixedNumber& P) {
  const long double x = LeadingValue(P);
  LowerToStart();
  SetLeadingValue(Work, 1.0L / x);

  for (;;) {
    ReportPass();
    TruncateOperand(Operand, P);
    ForwardTransform(Operand, TransformX);
    ForwardTransform(Work, TransformY);
    MultiplyTransforms(TransformX, TransformX, TransformY);
    InverseTransform(TransformX, Operand);  // P y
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
