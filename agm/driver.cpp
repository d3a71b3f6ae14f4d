// Gauss-Legendre on the squares: a_0^2 = 1, b_0^2 = 1/2, TSum_0 = 1/2; per
// iteration one full-length product a^2 b^2 and one SquareRoot, then
// pi = (a^2 + b^2) / (1/2 - sum 2^k (a_k^2 - b_k^2)) by Reciprocal and one
// product.  Every register and size variable is set afresh by each run.
#include "agm/driver.h"

#include <string>

#include "agm/engine_error.h"
#include "agm/fft.h"
#include "agm/newton.h"
#include "agm/spill.h"

namespace agm {

platform::TextFile DigitFile;

void WriteDigits(const FixedNumber& X) {
  DigitFile.Write(std::to_string(X[LimbCount - 1]) + ".");
  char group[4];
  for (std::int32_t i = LimbCount - 2; i >= 0; --i) {
    int limb = X[i];  // 0 .. 9999
    group[3] = static_cast<char>('0' + limb % 10);
    group[2] = static_cast<char>('0' + limb / 10 % 10);
    group[1] = static_cast<char>('0' + limb / 100 % 10);
    group[0] = static_cast<char>('0' + limb / 1000);
    DigitFile.Write(std::string_view(group, 4));
  }
}

void GaussLegendreIteration() {
  ForwardTransform(ASq, TransformX);
  ForwardTransform(BSq, TransformY);
  MultiplyTransforms(TransformX, TransformX, TransformY);
  InverseTransform(TransformX, Scratch);  // a^2 b^2
  run::StopPoint();
  SquareRoot(Scratch);                     // Work = a b = b_k^2

  AddNumbers(Scratch, ASq, BSq);
  HalveNumber(Scratch, Scratch);
  AddNumbers(ASq, Scratch, Work);
  HalveNumber(ASq, ASq);  // a_k^2 = ((a^2 + b^2)/2 + ab)/2
  CopyNumber(BSq, Work);

  // TSum = TSum/2 + (a_k^2 - b_k^2), the difference formed as a magnitude.
  if (CompareNumbers(ASq, BSq) > 0) {
    SubtractNumbers(Scratch, ASq, BSq);
    HalveNumber(TSum, TSum);
    AddNumbers(TSum, TSum, Scratch);
  } else {
    SubtractNumbers(Scratch, BSq, ASq);
    HalveNumber(TSum, TSum);
    SubtractNumbers(TSum, TSum, Scratch);
  }
}

void Button1Click(run::RunProgress& progress) {
  const run::Instant runStart = progress.StartRun();
  // Every size follows from the index; the registers and buffers hold
  // LoopCount 15 .. 20, so any other index is refused before it is used.
  const int index = progress.SelectorIndex();
  if (index < -1 || index > 4) throw EComputationError(QT_TRANSLATE_NOOP("EngineError", "桁数の選択が範囲外です"));
  const run::CurrentRun current(progress);  // for the stop points of the products
  {
    // This run's files are its own; a stopped run's spill files go with the
    // lock, which is given back before the completion message.
    const platform::RunLock directoryLock("Noxel.dat", "Noxel-2M", {SpillFileName(1), SpillFileName(2)});
    LoopCount = index + 16;
    FullLength = 1;
    for (std::int32_t i = 0; i < LoopCount; ++i) FullLength *= 2;
    FftLength = FullLength;
    FftLog = LoopCount;
    LimbCount = FftLength / 2;
    BuildCosTable();

    DigitFile.Assign("Noxel.dat");
    DigitFile.Rewrite();

    ClearNumber(ASq);
    ASq[LimbCount - 1] = 1;     // a_0^2 = 1
    ClearNumber(BSq);
    BSq[LimbCount - 2] = 5000;  // b_0^2 = 1/2
    ClearNumber(TSum);
    TSum[LimbCount - 2] = 5000;

    for (std::int32_t k = 1; k <= LoopCount; ++k) {
      const run::Instant stepStart = progress.BeginStep("loop " + std::to_string(k));
      GaussLegendreIteration();
      progress.EndStep(stepStart);
    }

    const run::Instant stepStart = progress.BeginStep("division etc.");
    for (std::int32_t k = 0; k < LoopCount; ++k) AddNumbers(TSum, TSum, TSum);
    AddNumbers(ASq, ASq, BSq);
    OneMinus(TSum, TSum);  // D = 1/2 - sum 2^k (a_k^2 - b_k^2)
    Reciprocal(TSum);
    run::StopPoint();
    ForwardTransform(ASq, TransformX);
    ForwardTransform(Work, TransformY);
    MultiplyTransforms(TransformX, TransformX, TransformY);
    InverseTransform(TransformX, ASq);  // pi = (a^2 + b^2)/D
    run::StopPoint();
    WriteDigits(ASq);
    progress.EndStep(stepStart);

    // The digits are checked from the file they went to, which then replaces
    // the earlier one (or, wrong, goes beside it): after that nothing can
    // make the run fail, and a spill file that is gone already, or is not
    // the run's any more, is left be.
    run::PutDigitsInPlace(progress, DigitFile);
    platform::RemoveRunTemporary(SpillFileName(1));
    platform::RemoveRunTemporary(SpillFileName(2));
  }
  progress.ShowTotal(runStart);
  progress.FinishRun();
}

}  // namespace agm
