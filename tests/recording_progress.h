// RunProgress without a window: records every call, for engine tests.
#pragma once

#include <string>
#include <vector>

#include "run/progress.h"

namespace testing_support {

class RecordingProgress : public run::RunProgress {
 public:
  explicit RecordingProgress(int selectorIndex) : selectorIndex_(selectorIndex) {}

  run::Instant StartRun() override;
  int SelectorIndex() override;
  run::Instant BeginStep(const std::string& label) override;
  void EndStep(run::Instant stepStart) override;
  void ShowTotal(run::Instant runStart) override;
  void FinishRun() override;
  run::DigitsFound CheckDigits(platform::TextFile& digits) override;

  // One entry per call: "StartRun", "SelectorIndex", "BeginStep <label>",
  // "EndStep", "CheckDigits", "ShowTotal", "FinishRun".
  std::vector<std::string> calls;
  // Labels of the steps begun, in order.
  std::vector<std::string> labels;

 private:
  int selectorIndex_;
};

}  // namespace testing_support
