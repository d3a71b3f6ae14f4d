// A window's run as the results file and the digit check see it: the
// functions the programs hand to their main window (window::DigitChecker,
// window::RunRecorder).
#pragma once

#include "apps/headless_run.h"
#include "window/progress_table.h"

namespace apps {

// The window's check of a run's digits (window::DigitChecker), from the file
// they were written to, before it replaces an earlier one, as `--choice`
// checks them.  Throws std::runtime_error with the reason when the digits
// cannot be read back (the error box shows it; the earlier file stays).
window::DigitCheck CheckWindowDigits(const Program& program, platform::TextFile& digits, int choice);
// The window's record of a run that reached FinishRun (window::RunRecorder);
// never throws.
void RecordWindowRun(const Program& program, const char* version, const window::FinishedRun& run,
                     window::DigitCheck check);

}  // namespace apps
