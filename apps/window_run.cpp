/*
 * Adapts the headless digit check and results recording to the window's callbacks: the verifier's
 * three outcomes are narrowed to the window's agree-or-differ, and a finished run's tenths of a
 * second become a run record from the "window" source.
 */
#include "apps/window_run.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "apps/results.h"
#include "platform/error_text.h"

namespace apps {

window::DigitCheck CheckWindowDigits(const Program& program, platform::TextFile& digits, int choice) {
  const Verification verification = DigitVerifier(program.exactPrefix(choice)).Check(digits, program.digitFile);
  // DigitCheck has no unreadable case, so that outcome leaves as an exception carrying the
  // verifier's message.
  if (verification.outcome == Verification::kUnreadable) throw std::runtime_error(verification.message);
  return verification.outcome == Verification::kPassed ? window::DigitCheck::kAgree : window::DigitCheck::kDiffer;
}

void RecordWindowRun(const Program& program, const char* version, const window::FinishedRun& run,
                     window::DigitCheck check) {
  try {
    std::vector<StepTime> steps;
    // Each step keeps its tenths and gains seconds: 37 tenths become 3.7 s.
    for (const auto& [label, tenths] : run.steps) steps.push_back({label, tenths, tenths / 10.0});
    AppendResult(RunRecord(program, version, "window", run.choice, steps, run.totalTenths / 10.0,
                           check == window::DigitCheck::kAgree ? Verification::kPassed : Verification::kDiffer,
                           program.exactPrefix(run.choice)),
                 stderr);
  } catch (...) {
    std::fprintf(stderr, "%s: results not recorded: %s\n", program.name,
                 platform::ExceptionMessage(std::current_exception()).c_str());
  }
}

}  // namespace apps
