// The progress table: RunProgress on the main window's grid and button.
//
// Row 0 of the grid is the header.  During a run, after k BeginStep calls,
// the grid has k + 2 rows: rows 1..k the steps in order (row k the current
// one, "calculating..." until its EndStep, "stopped" when an error ends the
// run there), row k + 1 blank; ShowTotal turns that blank row into the
// total.  The button reads "BUSY" and is disabled from
// StartRun to FinishRun, and the form is busy: a close request is held
// until the next BeginStep or EndStep, outside the timed stretches, where it
// stops the run with platform::EWindowClosed; the engines' stop points
// (StopIfRequested) look for one too, so that a run stops within a fraction
// of a second, and so does CheckDigits, before the digit file goes in
// place.  One that comes later still is found at FinishRun: the run is
// complete, and the window closes instead of showing the box.  Between runs the grid keeps the last run's rows.
// Instants are held by the engine, not by the table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/controls.h"
#include "platform/string_grid.h"
#include "run/progress.h"

namespace window {

// A run that reached FinishRun, as its table shows it.
struct FinishedRun {
  int choice;  // the selector index the engine read
  std::vector<std::pair<std::string, std::int32_t>> steps;  // label, tenths
  std::int32_t totalTenths;
};

enum class DigitCheck { kAgree, kDiffer };

// Checks the digit file of the run that is ending, from the file itself
// before it replaces an earlier one (RunProgress::CheckDigits) and again as
// it stands under its name (CheckDigitsInPlace), given the selector index
// the engine read.  An exception (the digits cannot be read
// back, the file has the wrong length) stops the run as an error does: the
// error box instead of the completion message, the earlier file kept.
using DigitChecker = std::function<DigitCheck(platform::TextFile& digits, int choice)>;
// Records a run that reached FinishRun, with what its check found; must not
// throw.
using RunRecorder = std::function<void(const FinishedRun&, DigitCheck)>;

class ProgressTable : public run::RunProgress {
 public:
  ProgressTable(platform::TForm& form, platform::TButton& button, platform::TStringGrid& grid,
                platform::TComboBox& selector)
      : form_(form), button_(button), grid_(grid), selector_(selector) {}

  run::Instant StartRun() override;
  int SelectorIndex() override;
  run::Instant BeginStep(const std::string& label) override;
  void EndStep(run::Instant stepStart) override;
  void ShowTotal(run::Instant runStart) override;
  // After a check: the run recorded, then "終了しました" when the digits
  // agree with pi, a warning that the machine made an error when they do
  // not.  A close request that came after the last stop point (the digit
  // file was already going in place) throws platform::EWindowClosed
  // instead of the box, once the run is recorded: the window closes.
  void FinishRun() override;
  // A close request stops the run here too (platform::EWindowClosed).
  void StopIfRequested() override;
  // A close request stops the run here, before the digit file goes in
  // place; then, with a checker, its verdict kept for FinishRun.
  run::DigitsFound CheckDigits(platform::TextFile& digits) override;
  // With a checker: the digits checked again under their name.
  run::DigitsFound CheckDigitsInPlace(platform::TextFile& digits) override;
  void SetChecks(DigitChecker checker, RunRecorder recorder) {
    checker_ = std::move(checker);
    recorder_ = std::move(recorder);
  }

  // When a run stops on an error, before its message shows: a step that was
  // going reads "stopped" instead of "calculating...".
  void MarkStopped();
  // After a run stopped by an error: button enabled and reading "START",
  // the form no longer busy.  The rows stay as the run left them.
  void ReturnToIdle();

 private:
  // Scrolls one row at a time until the last row is fully visible.
  void ScrollToLastRow();
  // Throws platform::EWindowClosed when the window was asked to close.
  void StopIfClosing();
  // The finished table: choice, steps and total.
  FinishedRun Finished() const;

  platform::TForm& form_;
  platform::TButton& button_;
  platform::TStringGrid& grid_;
  platform::TComboBox& selector_;
  DigitChecker checker_;
  RunRecorder recorder_;
  bool checked_ = false;  // this run's digits were checked
  DigitCheck check_ = DigitCheck::kAgree;
  int choice_ = 0;  // as the engine last read it
  std::vector<std::string> labels_;  // the run's step labels as the engine gave them
  // Disabling the focused button moves the focus on; it comes back to the
  // button at the end of the run, so that Space starts the next one.
  bool buttonHadFocus_ = false;
};

}  // namespace window
