// The progress table: RunProgress on the main window's grid and button.
//
// Row 0 of the grid is the header.  During a run, after k BeginStep calls,
// the grid has k + 2 rows: rows 1..k the steps in order (row k the current
// one, "calculating..." until its EndStep, "stopped" when an error ends the
// run there), row k + 1 blank; ShowTotal turns that blank row into the
// total.  The button reads "BUSY" and is disabled from
// StartRun to FinishRun, and the form is busy: a close request is held
// until the next BeginStep or EndStep, outside the timed parts, where it
// stops the run with platform::EWindowClosed.  Between runs the grid keeps the last run's rows.
// Instants are held by the engine, not by the table.
#pragma once

#include <string>

#include "platform/controls.h"
#include "platform/string_grid.h"
#include "window/progress.h"

namespace window {

class ProgressTable : public RunProgress {
 public:
  ProgressTable(platform::TForm& form, platform::TButton& button, platform::TStringGrid& grid,
                platform::TComboBox& selector)
      : form_(form), button_(button), grid_(grid), selector_(selector) {}

  Instant StartRun() override;
  int SelectorIndex() override;
  Instant BeginStep(const std::string& label) override;
  void EndStep(Instant stepStart) override;
  void ShowTotal(Instant runStart) override;
  void FinishRun() override;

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

  platform::TForm& form_;
  platform::TButton& button_;
  platform::TStringGrid& grid_;
  platform::TComboBox& selector_;
  // Disabling the focused button moves the focus on; it comes back to the
  // button at the end of the run, so that Space starts the next one.
  bool buttonHadFocus_ = false;
};

}  // namespace window
