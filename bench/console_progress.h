// RunProgress on standard output: one line per step with the table's label
// and time, the total, then the process's peak resident memory.
#pragma once

#include <string>

#include "window/progress.h"

namespace bench {

class ConsoleProgress : public window::RunProgress {
 public:
  explicit ConsoleProgress(int selectorIndex) : selectorIndex_(selectorIndex) {}

  window::Instant StartRun() override;
  int SelectorIndex() override { return selectorIndex_; }
  window::Instant BeginStep(const std::string& label) override;
  void EndStep(window::Instant stepStart) override;
  void ShowTotal(window::Instant runStart) override;
  void FinishRun() override;

 private:
  int selectorIndex_;
  std::string label_;
};

// Peak resident set size of this process in KiB.
long PeakMemoryKiB();

// main of a whole-run benchmark: NAME INDEX [DIR] runs the handler once for
// the selector index INDEX (0..4, or -1 for typed text), in DIR if given,
// through ConsoleProgress.  Returns the process's exit status; an I/O error
// is printed with its message.
int RunWholeBenchmark(int argc, char** argv, const char* name, window::RunHandler handler);

}  // namespace bench
