// Run framing as the engines see it, and the time format of the progress table.
//
// An engine's START handler is a function of RunProgress: it calls StartRun,
// reads the selector, frames every timed stage with BeginStep/EndStep and ends
// with ShowTotal and FinishRun.  The main window implements RunProgress on its
// progress table (window/progress_table.h); tests and benchmarks implement it
// without a window.  Nothing here depends on Qt.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace platform {
class TextFile;
}

namespace run {

using platform::Instant;

// What a check of the digit file found: nothing checked (no check set), the
// digits agree with pi, or they differ from it.
enum class DigitsFound { kUnchecked, kRight, kWrong };

class RunProgress {
 public:
  virtual ~RunProgress() = default;

  // Button disabled and reading "BUSY", table cut back to header and one blank
  // row; returns the run start instant.
  virtual Instant StartRun() = 0;
  // The selector's list index: 0 to 4, or -1 when the user typed into it.
  // Read by the engine after StartRun.
  virtual int SelectorIndex() = 0;
  // New row with the label and "calculating...", forced repaint; returns the
  // step start instant, taken after the repaint.
  virtual Instant BeginStep(const std::string& label) = 0;
  // The current row's time, forced repaint.
  virtual void EndStep(Instant stepStart) = 0;
  // BeginStep and EndStep may throw to stop the run between steps (the
  // window was asked to close, the report's stream failed): the engine lets
  // the exception pass, and unwinding releases what the run holds.

  // Asked by the engines' long loops at fixed amounts of work (StopPoint):
  // throws, as BeginStep may, when the run is to stop now (its window was
  // asked to close).  Cheap, and nothing is dispatched.  By default a run
  // goes on.
  virtual void StopIfRequested() {}

  // The digit file, written in full and not yet in place: a frame that
  // checks the digits reads them here from the file itself
  // (platform::TextFile::ReadBack), keeps what it found for FinishRun and
  // returns it.  Throwing stops the run, and the earlier digit file stays.
  // Called once, by PutDigitsInPlace.  By default nothing is checked.
  virtual DigitsFound CheckDigits(platform::TextFile& digits) {
    (void)digits;
    return DigitsFound::kUnchecked;
  }
  // The same digits once more, as they stand under their name, the earlier
  // file kept aside until this returns: what is reported is the file the
  // user has, whatever changed it since CheckDigits.  Throwing stops the run
  // and the earlier file goes back.  Called once, by PutDigitsInPlace, with
  // the interrupting signals held.  By default nothing is checked.
  virtual DigitsFound CheckDigitsInPlace(platform::TextFile& digits) {
    (void)digits;
    return DigitsFound::kUnchecked;
  }

  // The blank last row becomes "total" with the time since runStart.  An
  // engine calls it once its digit file is in place.
  virtual void ShowTotal(Instant runStart) = 0;
  // Button enabled and reading "START"; returns when the completion message
  // "終了しました" has been dismissed.
  virtual void FinishRun() = 0;
};

// A program's START handler.
using RunHandler = void (*)(RunProgress&);

// Passes every call on to another progress: the base of one that watches or
// changes a few calls of a run (a test's, a benchmark's) and leaves the rest
// to the window's table or the terminal's progress.
class ProgressRelay : public RunProgress {
 public:
  explicit ProgressRelay(RunProgress& to) : to_(to) {}
  Instant StartRun() override { return to_.StartRun(); }
  int SelectorIndex() override { return to_.SelectorIndex(); }
  Instant BeginStep(const std::string& label) override { return to_.BeginStep(label); }
  void EndStep(Instant stepStart) override { to_.EndStep(stepStart); }
  void StopIfRequested() override { to_.StopIfRequested(); }
  DigitsFound CheckDigits(platform::TextFile& digits) override { return to_.CheckDigits(digits); }
  DigitsFound CheckDigitsInPlace(platform::TextFile& digits) override { return to_.CheckDigitsInPlace(digits); }
  void ShowTotal(Instant runStart) override { to_.ShowTotal(runStart); }
  void FinishRun() override { to_.FinishRun(); }

 protected:
  RunProgress& to_;
};

// The run under way, for the stop points deep in an engine: an engine's START
// handler names its progress for the run's duration.  One at a time.
class CurrentRun {
 public:
  explicit CurrentRun(RunProgress& progress);
  ~CurrentRun();
  CurrentRun(const CurrentRun&) = delete;
  CurrentRun& operator=(const CurrentRun&) = delete;

 private:
  RunProgress* previous_;
};

// The end of a run's digit file, the one way both engines take: checked
// (CheckDigits); digits found wrong are set aside as "<name>.wrong" and the
// earlier file stays; otherwise put in place with the earlier file kept
// aside, checked again where they stand (CheckDigitsInPlace), then the
// earlier file let go, or, wrong now, set aside after all.  From the step
// that puts them in place to the end the interrupting signals are held, and
// the result is marked written (platform::MarkResultWritten) before they
// are let through.  An exception leaves the earlier file under its name.
void PutDigitsInPlace(RunProgress& progress, platform::TextFile& digits);

// A stop point: StopIfRequested of the run under way, if there is one.
// Called between fixed amounts of work (a product, a group of series terms),
// never on the clock, so that a stop request is seen well within a second at
// every choice while the points cost nothing measurable.
void StopPoint();

// Whole tenths of a second from start to now: (now - start) * 24 * 3600 * 10,
// rounded to nearest with halves to even.
std::int32_t ElapsedTenths(Instant start);
// Same, with now given (for tests).
std::int32_t ElapsedTenths(Instant start, Instant now);

// "123.4 s" for 1234: t div 10, ".", t mod 10, " s".  A negative count cannot
// come from the monotonic clock; it is shown as "0.0 s".
std::string FormatTenths(std::int32_t t);

}  // namespace run
