#include "window/progress_table.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/translation.h"

namespace window {

namespace {
constexpr const char* kIdleCaption = "START";
constexpr const char* kBusyCaption = "BUSY";
constexpr const char* kCalculating = "calculating...";
constexpr const char* kStopped = "stopped";
constexpr const char* kTotal = "total";
constexpr const char* kFinished = QT_TRANSLATE_NOOP("ProgressTable", "終了しました");
constexpr const char* kDigitsDiffer =
    QT_TRANSLATE_NOOP("ProgressTable", "円周率と一致しない桁があります。\n計算機がエラーを起こしました。");
constexpr const char* kConversionPrefix = "進数変換 ";
constexpr const char* kConversionSuffix = "→10";
constexpr int kStepColumn = 0;
constexpr int kTimeColumn = 1;

// Tenths from a time cell, "123.4 s" -> 1234; 0 for anything else.
std::int32_t TenthsOf(const std::string& cell) {
  long whole = 0;
  int tenth = 0;
  char s = 0;
  if (std::sscanf(cell.c_str(), "%ld.%1d %c", &whole, &tenth, &s) != 3 || s != 's') return 0;
  return static_cast<std::int32_t>(whole * 10 + tenth);
}

// An engine's step label as the row shows it: Noxel's "進数変換 m→10" in
// the user's language; the others (loop 1, division etc., arctan(1/18))
// read the same in every language.
std::string Shown(const std::string& label) {
  const std::string prefix = kConversionPrefix, suffix = kConversionSuffix;
  if (label.size() < prefix.size() + suffix.size() || label.rfind(prefix, 0) != 0 ||
      label.compare(label.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return label;
  }
  const std::string base = label.substr(prefix.size(), label.size() - prefix.size() - suffix.size());
  return platform::TranslateQ("ProgressTable", QT_TRANSLATE_NOOP("ProgressTable", "進数変換 %1→10"))
      .arg(QString::fromStdString(base))
      .toStdString();
}

}  // namespace

run::Instant ProgressTable::StartRun() {
  form_.SetBusy(true);
  checked_ = false;
  buttonHadFocus_ = button_.hasFocus();
  button_.SetEnabled(false);
  button_.SetCaption(kBusyCaption);
  // Header and one blank row, whatever the last run left: the window paints
  // next at the first BeginStep, or under the error box of a run that stops
  // before it.
  grid_.SetRowCount(2);
  labels_.clear();
  grid_.SetCells(kStepColumn, 1, "");
  grid_.SetCells(kTimeColumn, 1, "");
  return platform::Now();
}

int ProgressTable::SelectorIndex() { return choice_ = selector_.ItemIndex(); }

void ProgressTable::ScrollToLastRow() {
  // VisibleRowCount is read afresh each time: 1 <= VisibleRowCount, so TopRow
  // reaches RowCount - VisibleRowCount and the loop ends.
  while (grid_.VisibleRowCount() + grid_.TopRow() < grid_.RowCount()) grid_.SetTopRow(grid_.TopRow() + 1);
}

run::Instant ProgressTable::BeginStep(const std::string& label) {
  grid_.SetRowCount(grid_.RowCount() + 1);
  ScrollToLastRow();
  int step = grid_.RowCount() - 2;
  int last = grid_.RowCount() - 1;
  grid_.SetCells(kStepColumn, step, Shown(label));
  labels_.push_back(label);
  grid_.SetCells(kTimeColumn, step, kCalculating);
  // The new last row may still hold an earlier run's text.
  grid_.SetCells(kStepColumn, last, "");
  grid_.SetCells(kTimeColumn, last, "");
  form_.Repaint();
  StopIfClosing();
  return platform::Now();  // after the repaint and the check: neither is the step's time
}

void ProgressTable::EndStep(run::Instant stepStart) {
  std::int32_t t = run::ElapsedTenths(stepStart);
  grid_.SetCells(kTimeColumn, grid_.RowCount() - 2, run::FormatTenths(t));
  form_.Repaint();
  StopIfClosing();
}

void ProgressTable::StopIfClosing() {
  if (form_.CloseRequested()) throw platform::EWindowClosed();
}

void ProgressTable::StopIfRequested() { StopIfClosing(); }

run::DigitsFound ProgressTable::CheckDigits(platform::TextFile& digits) {
  // A close request that came while the digits were written stops the run
  // here, before they go in place: the earlier file stays.
  StopIfClosing();
  if (!checker_) return run::DigitsFound::kUnchecked;
  check_ = checker_(digits, choice_);
  checked_ = true;
  return check_ == DigitCheck::kAgree ? run::DigitsFound::kRight : run::DigitsFound::kWrong;
}

run::DigitsFound ProgressTable::CheckDigitsInPlace(platform::TextFile& digits) {
  if (!checked_) return run::DigitsFound::kUnchecked;
  check_ = checker_(digits, choice_);
  return check_ == DigitCheck::kAgree ? run::DigitsFound::kRight : run::DigitsFound::kWrong;
}

void ProgressTable::ShowTotal(run::Instant runStart) {
  ScrollToLastRow();
  int last = grid_.RowCount() - 1;
  grid_.SetCells(kStepColumn, last, kTotal);
  std::int32_t t = run::ElapsedTenths(runStart);
  grid_.SetCells(kTimeColumn, last, run::FormatTenths(t));
  // No repaint: the completion message's event loop paints the total.
}

void ProgressTable::FinishRun() {
  if (checked_ && recorder_) recorder_(Finished(), check_);
  const bool differ = checked_ && check_ == DigitCheck::kDiffer;
  // A close request since the last look came after the digits went in
  // place: the run is complete, and the window closes without a box.
  StopIfClosing();
  ReturnToIdle();
  if (differ) {
    platform::ShowWarning(platform::Translate("ProgressTable", kDigitsDiffer));
  } else {
    platform::ShowMessage(platform::Translate("ProgressTable", kFinished));
  }
}

FinishedRun ProgressTable::Finished() const {
  // Rows 1 .. RowCount - 2 are the steps, the last row the total; the
  // labels as the engine gave them, in whatever language the rows show.
  FinishedRun run{choice_, {}, TenthsOf(grid_.Cells(kTimeColumn, grid_.RowCount() - 1))};
  for (int row = 1; row < grid_.RowCount() - 1 && row <= static_cast<int>(labels_.size()); ++row) {
    run.steps.emplace_back(labels_[static_cast<std::size_t>(row - 1)], TenthsOf(grid_.Cells(kTimeColumn, row)));
  }
  return run;
}

void ProgressTable::MarkStopped() {
  int step = grid_.RowCount() - 2;
  if (step >= 1 && grid_.Cells(kTimeColumn, step) == kCalculating) {
    grid_.SetCells(kTimeColumn, step, kStopped);
    form_.Repaint();
  }
}

void ProgressTable::ReturnToIdle() {
  form_.SetBusy(false);
  button_.SetEnabled(true);
  button_.SetCaption(kIdleCaption);
  if (buttonHadFocus_) button_.setFocus(Qt::OtherFocusReason);
  buttonHadFocus_ = false;
}

}  // namespace window
