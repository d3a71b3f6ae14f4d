// A whole run without a window, as START runs it in the window: the same
// handler, steps, labels, digit file and temporary files, in the current
// directory.  Progress goes to a terminal or a script instead of the table;
// the digits are checked against the shipped digests from the file they were
// written to, before it replaces an earlier digit file (CheckDigits), and
// again as they stand under its name (CheckDigitsInPlace).  Wrong digits go
// to "<digit file>.wrong" and the earlier digit file stays.
//
// Nothing here creates a Qt application object: it works without a display.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCryptographicHash>

#include "apps/pi_digests.h"
#include "run/program.h"
#include "run/progress.h"

namespace platform {
class TextFile;
}

namespace apps {

// The program description and the exit statuses, as the run's layer gives them.
using run::ExitStatus;
using run::kExitOk;
using run::kExitNoDisplay;
using run::kExitUsage;
using run::kExitRunError;
using run::kExitDigitsDiffer;
using run::Program;

// A write to the report's stream failed (a closed pipe, a full disk): the
// run stops as on an interruption.  what() is "write error: " and the
// system's reason, as coreutils word it.
class WriteError : public std::runtime_error {
 public:
  explicit WriteError(int error);
  int Error() const { return error_; }

 private:
  int error_;
};

// Flushes a finished report on `out`: true when all of it was written;
// otherwise "<program>: write error: <reason>" goes to `err` and the result
// is false (the caller's exit status is kExitRunError).
bool ReportFlushed(std::FILE* out, const char* program, std::FILE* err);

struct StepTime {
  std::string label;
  std::int32_t tenths;  // as the table shows it
  double seconds;       // same interval, unrounded
};

struct Verification {
  enum Outcome { kPassed, kDiffer, kUnreadable } outcome;
  // kUnreadable: the reason, as the error box would show it.
  std::string message;
};

// Checks a digit file's text against `expected`: its size, then SHA-256 of
// its first 2 + exactDecimals bytes.  The text is read in pieces through a
// buffer taken at construction, so a check needs no memory of the file's
// size: a run that used all it may have still gets its digits checked.
class DigitVerifier {
 public:
  explicit DigitVerifier(ExactPrefix expected);
  // From the file itself, before it is put in place (never through a name).
  // A failed read is kUnreadable with the error box's text.
  Verification Check(platform::TextFile& digits, const std::string& name);
  // From the regular file `path`, never through a symbolic link.
  Verification Check(const std::string& path);

 private:
  ExactPrefix expected_;
  std::vector<char> buffer_;
  QCryptographicHash hash_;
};

// What CheckDigits checks: the digit file against the digest of its exact
// prefix, after changing decimal faultDecimal (1-based; 0: none) as a
// machine error would.
struct DigitCheck {
  std::string digitFile;
  ExactPrefix expected{};
  long long faultDecimal = 0;
};

// RunProgress for a terminal or a pipe: records every step; with `out`, one
// line per ended step in the table's format (label, time), and, when `live`,
// a "calculating..." line for the running step that the finished line
// overwrites.  A failed write to `out` throws WriteError, which stops the
// run.  With a DigitCheck set, CheckDigits checks the digits from the file
// the engine wrote, and CheckDigitsInPlace checks them again once they stand
// under their name; either throws std::runtime_error with the reason when
// they cannot be read back (the run stops, the earlier file kept).  FinishRun
// checks the digit file by name if the engine never called CheckDigits.
class ConsoleProgress : public run::RunProgress {
 public:
  ConsoleProgress(int selectorIndex, std::FILE* out, bool live)
      : selectorIndex_(selectorIndex), out_(out), live_(live) {}

  run::Instant StartRun() override;
  int SelectorIndex() override { return selectorIndex_; }
  run::Instant BeginStep(const std::string& label) override;
  void EndStep(run::Instant stepStart) override;
  void ShowTotal(run::Instant runStart) override;
  run::DigitsFound CheckDigits(platform::TextFile& digits) override;
  run::DigitsFound CheckDigitsInPlace(platform::TextFile& digits) override;
  void FinishRun() override;

  // Sets what to check; the verifier's memory is taken here, before the run.
  void SetDigitCheck(DigitCheck check);
  // The check of the digit file by its name, as FinishRun makes it when the
  // engine did not call CheckDigits.
  void CheckDigitFile();
  // Whether the check has been made, and its result.
  bool Checked() const { return checked_; }
  // Whether the engine gave the file to CheckDigits (wrong digits then go
  // to "<digit file>.wrong", the earlier file kept), not only the name.
  bool CheckedFromTheFile() const { return fromFile_; }
  // Whether the checked digits are in place: they agree with pi and the
  // engine has come to ShowTotal, which follows the digit file's rename.
  bool DigitsInPlace() const { return inPlace_; }
  const Verification& Result() const { return verification_; }

  // Ends a live "calculating..." line, so that an error starts on its own;
  // nothing is thrown from here.
  void BreakLiveLine();

  const std::vector<StepTime>& Steps() const { return steps_; }
  const StepTime& Total() const { return total_; }

 private:
  // Writes `text` to out_ and flushes it; throws WriteError on failure.
  void Emit(const std::string& text);

  int selectorIndex_;
  std::FILE* out_;
  bool live_;
  bool lineOpen_ = false;
  std::string label_;
  std::vector<StepTime> steps_;
  StepTime total_{"total", 0, 0.0};
  DigitCheck check_;
  std::unique_ptr<DigitVerifier> verifier_;
  bool checked_ = false;
  bool fromFile_ = false;
  bool inPlace_ = false;
  Verification verification_{Verification::kUnreadable, {}};
};

// Label and value padded like the table: label in a 21-column field, CJK
// characters counted as two columns.
std::string TableRow(const std::string& label, const std::string& value);

// Peak resident set size of this process in KiB.
long PeakMemoryKiB();
// The processor's model name from cpuinfo (the CPUs' common one; differing
// names joined by " / "), or "unknown".
std::string ProcessorModel();

// Checks the digit file `path` against `expected` (DigitVerifier).
Verification VerifyDigitFile(const std::string& path, const ExactPrefix& expected);

// How a run ended, for a report made elsewhere (--metrics): its total when
// the handler returned, and its check.
struct RunSummary {
  bool finished = false;
  double totalSeconds = 0;
  bool checked = false;
  Verification::Outcome outcome = Verification::kUnreadable;
};

struct RunOptions {
  int choice = 0;       // selector index, -1..4
  bool json = false;    // one JSON object on `out` instead of lines
  bool live = false;    // "calculating..." on `out` while a step runs
  const char* version = "";
  // Decimal to change in the digit file at FinishRun, before its check
  // (1 = the first after the point), or 0 for none: shows what a machine
  // error looks like to whoever reads the report (the stability test's
  // injected fault).
  long long faultDecimal = 0;
  RunSummary* summary = nullptr;  // filled in when set
};

// Changes decimal `decimal` (1-based) of the digit file's text to another
// digit in place; false when the text has no such decimal or cannot be
// written.
bool FlipDecimal(platform::TextFile& digits, long long decimal);

// Runs `program` once with `handler` in the current directory and reports on
// `out` (lines or JSON) and `err` (errors).  The floating-point state is set
// first, whatever the caller left.  An exception from the engine is reported
// with the error box's text (out of memory and a failed write to `out` in
// words of their own); the file layer keeps any earlier digit file whole, so
// nothing from the failed run looks finished.  A report that cannot be
// written or flushed is a run error too, and so is one cut short by a lack
// of memory; its line then says that the digits are in place.  Recording the
// run can only cost a warning.  Returns an ExitStatus.
int RunHeadless(const Program& program, run::RunHandler handler, const RunOptions& options,
                std::FILE* out, std::FILE* err);

}  // namespace apps
