#include "apps/headless_run.h"

#include <sys/resource.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <iterator>

#include "apps/results.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/fpu.h"
#include "platform/io_error.h"
#include "platform/utf8.h"
#include "stability/system_roots.h"
#include "stability/topology.h"

namespace apps {

using platform::Utf8;

namespace {

constexpr double kSecondsPerDay = 24.0 * 3600.0;

// Milliseconds: the clock's resolution.
double SecondsSince(run::Instant start) {
  return std::round((platform::Now() - start) * kSecondsPerDay * 1000.0) / 1000.0;
}

// Terminal columns of UTF-8 text: characters from U+3000 up (kana, kanji,
// full-width forms) take two, others one.
int Columns(const std::string& text) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += (length == 3 && lead >= 0xE3) ? 2 : 1;
    i += length;
  }
  return columns;
}


}  // namespace

std::string TableRow(const std::string& label, const std::string& value) {
  const int pad = Columns(label) < 21 ? 21 - Columns(label) : 1;
  return label + std::string(static_cast<std::size_t>(pad), ' ') + value;
}

WriteError::WriteError(int error)
    : std::runtime_error(std::string("write error: ") + std::strerror(error)), error_(error) {}

bool ReportFlushed(std::FILE* out, const char* program, std::FILE* err) {
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return true;
  std::fprintf(err, "%s: %s\n", program, WriteError(errno != 0 ? errno : EIO).what());
  return false;
}

void ConsoleProgress::Emit(const std::string& text) {
  errno = 0;
  const bool written = std::fputs(text.c_str(), out_) >= 0;
  const bool flushed = std::fflush(out_) == 0;
  if (!written || !flushed || std::ferror(out_)) {
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(out_);
    lineOpen_ = false;  // nothing more goes to a stream that failed
    out_ = nullptr;
    throw WriteError(error);
  }
}

run::Instant ConsoleProgress::StartRun() { return platform::Now(); }

run::Instant ConsoleProgress::BeginStep(const std::string& label) {
  label_ = label;
  if (out_ != nullptr && live_) {
    Emit(TableRow(label, "calculating..."));
    lineOpen_ = true;
  }
  return platform::Now();
}

void ConsoleProgress::EndStep(run::Instant stepStart) {
  const double seconds = SecondsSince(stepStart);
  steps_.push_back({label_, run::ElapsedTenths(stepStart), seconds});
  if (out_ != nullptr) {
    // "\r" and erase-to-end replace the live line in place.
    const bool replace = lineOpen_;
    lineOpen_ = false;
    Emit((replace ? "\r\033[K" : "") + TableRow(label_, run::FormatTenths(steps_.back().tenths)) + "\n");
  }
}

void ConsoleProgress::ShowTotal(run::Instant runStart) {
  inPlace_ = checked_ && verification_.outcome == Verification::kPassed;
  total_ = {"total", run::ElapsedTenths(runStart), SecondsSince(runStart)};
  if (out_ != nullptr) Emit(TableRow("total", run::FormatTenths(total_.tenths)) + "\n");
}

void ConsoleProgress::SetDigitCheck(DigitCheck check) {
  check_ = std::move(check);
  verifier_ = std::make_unique<DigitVerifier>(check_.expected);
}

// Called by the engine with the digits still in their own file, before it
// replaces an earlier one: what is checked is what goes in place.
run::DigitsFound ConsoleProgress::CheckDigits(platform::TextFile& digits) {
  if (check_.digitFile.empty()) return run::DigitsFound::kUnchecked;
  checked_ = fromFile_ = true;
  if (check_.faultDecimal > 0 && !FlipDecimal(digits, check_.faultDecimal)) {
    verification_ = {Verification::kUnreadable,
                     check_.digitFile + ": no decimal " + std::to_string(check_.faultDecimal) + " to change"};
  } else {
    verification_ = verifier_->Check(digits, check_.digitFile);
  }
  if (verification_.outcome == Verification::kUnreadable) throw std::runtime_error(verification_.message);
  return verification_.outcome == Verification::kPassed ? run::DigitsFound::kRight : run::DigitsFound::kWrong;
}

// Called once the digits stand under their name, the earlier file still
// aside: "verified" is said of the file the user has.
run::DigitsFound ConsoleProgress::CheckDigitsInPlace(platform::TextFile& digits) {
  if (!checked_) return run::DigitsFound::kUnchecked;
  verification_ = verifier_->Check(digits, check_.digitFile);
  if (verification_.outcome == Verification::kUnreadable) throw std::runtime_error(verification_.message);
  return verification_.outcome == Verification::kPassed ? run::DigitsFound::kRight : run::DigitsFound::kWrong;
}

void ConsoleProgress::FinishRun() {
  if (!check_.digitFile.empty() && !checked_) CheckDigitFile();
}

void ConsoleProgress::CheckDigitFile() {
  checked_ = true;
  if (!verifier_) verifier_ = std::make_unique<DigitVerifier>(check_.expected);
  verification_ = verifier_->Check(check_.digitFile);
}

void ConsoleProgress::BreakLiveLine() {
  if (out_ != nullptr && lineOpen_) {
    std::fputs("\n", out_);
    std::fflush(out_);
    lineOpen_ = false;
  }
}

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string ProcessorModel() {
  // The stability test's reading of cpuinfo (bounded, untrusted input): one
  // reader, one name for the processor in every record.
  const std::string name = stability::ReadProcessorIdentity(stability::RootsFromEnvironment()).modelName;
  return name.empty() ? "unknown" : name;
}

namespace {

constexpr std::size_t kVerifyBuffer = 1 << 16;

}  // namespace

DigitVerifier::DigitVerifier(ExactPrefix expected)
    : expected_(expected), buffer_(kVerifyBuffer), hash_(QCryptographicHash::Sha256) {}

Verification DigitVerifier::Check(platform::TextFile& digits, const std::string& name) {
  try {
    const std::int64_t size = digits.Flushed();
    if (size != expected_.fileSize) {
      // A short file is an I/O failure that went unnoticed, not a wrong
      // digit.
      return {Verification::kUnreadable,
              name + ": " + std::to_string(size) + " bytes instead of " + std::to_string(expected_.fileSize) + "."};
    }
    hash_.reset();
    const std::int64_t prefix = static_cast<std::int64_t>(expected_.exactDecimals) + 2;
    for (std::int64_t at = 0; at < prefix;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(prefix - at, kVerifyBuffer));
      const std::size_t got = digits.ReadBack(at, buffer_.data(), want);
      if (got != want) return {Verification::kUnreadable, name + ": " + platform::IoErrorMessage(platform::kIoReadPastEnd) + "."};
      hash_.addData(QByteArrayView(buffer_.data(), static_cast<qsizetype>(got)));
      at += static_cast<std::int64_t>(got);
    }
  } catch (const platform::EInOutError& e) {
    return {Verification::kUnreadable, name + ": " + e.what() + "." + platform::IoErrorWhere(std::current_exception())};
  }
  const bool same = hash_.result().toHex().toStdString() == expected_.sha256;
  return {same ? Verification::kPassed : Verification::kDiffer, {}};
}

Verification DigitVerifier::Check(const std::string& path) {
  std::string text;
  try {
    // A FIFO or device at the name is an error, not a wait; a link is not
    // the run's file.
    text = platform::ReadRegularFile(path, false);
  } catch (const platform::EInOutError& e) {
    return {Verification::kUnreadable, path + ": " + e.what() + "."};
  }
  if (static_cast<long long>(text.size()) != expected_.fileSize) {
    return {Verification::kUnreadable, path + ": " + std::to_string(text.size()) + " bytes instead of " +
                                           std::to_string(expected_.fileSize) + "."};
  }
  const QByteArray prefix(text.data(), static_cast<qsizetype>(expected_.exactDecimals) + 2);
  const QByteArray digest = QCryptographicHash::hash(prefix, QCryptographicHash::Sha256).toHex();
  return {digest.toStdString() == expected_.sha256 ? Verification::kPassed : Verification::kDiffer, {}};
}

Verification VerifyDigitFile(const std::string& path, const ExactPrefix& expected) {
  return DigitVerifier(expected).Check(path);
}

bool FlipDecimal(platform::TextFile& digits, long long decimal) {
  if (decimal < 1) return false;
  const std::int64_t at = static_cast<std::int64_t>(decimal) + 1;  // after "3."
  try {
    char digit = 0;
    if (digits.ReadBack(at, &digit, 1) != 1 || digit < '0' || digit > '9') return false;
    const char other = digit == '9' ? '0' : static_cast<char>(digit + 1);
    digits.WriteBack(at, std::string_view(&other, 1));
  } catch (const platform::EInOutError&) {
    return false;
  }
  return true;
}

namespace {

// The report after a run whose digit file was checked; returns an ExitStatus.
int Report(const Program& program, const RunOptions& options, const ConsoleProgress& progress, std::FILE* out,
           std::FILE* err) {
  const Verification& verification = progress.Result();
  const ExactPrefix expected = program.exactPrefix(options.choice);
  RecordHeadlessRun(program, options, progress, expected, verification.outcome, err);  // never fails the run
  if (verification.outcome == Verification::kUnreadable) {
    std::fprintf(err, "%s: %s\n", program.name, verification.message.c_str());
    return kExitRunError;
  }
  const bool passed = verification.outcome == Verification::kPassed;
  const long peakKiB = PeakMemoryKiB();
  // Wrong digits checked from the file went beside the earlier one.
  const std::string written =
      std::string(program.digitFile) + (!passed && progress.CheckedFromTheFile() ? platform::TextFile::kSetAsideSuffix : "");

  if (options.json) {
    QJsonArray steps;
    for (const StepTime& step : progress.Steps()) {
      steps.append(QJsonObject{{"label", Utf8(step.label)}, {"seconds", step.seconds}});
    }
    const QJsonObject report{
        {"program", program.name},
        {"version", options.version},
        {"choice", options.choice},
        {"digits", expected.fileSize - 2},
        {"file", QJsonObject{{"name", Utf8(written)}, {"size", expected.fileSize}}},
        {"steps", steps},
        {"total_seconds", progress.Total().seconds},
        {"peak_memory_kib", static_cast<qint64>(peakKiB)},
        {"processor", Utf8(ProcessorModel())},
        {"verification", QJsonObject{{"passed", passed},
                                     {"decimals_checked", expected.exactDecimals},
                                     {"sha256", Utf8(std::string(expected.sha256))}}},
    };
    std::fprintf(out, "%s", QJsonDocument(report).toJson(QJsonDocument::Indented).constData());
  } else {
    std::fprintf(out, "%s\n", TableRow("peak memory", std::to_string(peakKiB) + " KiB").c_str());
    if (passed) {
      std::fprintf(out, "%s\n",
                   TableRow("verified", std::to_string(expected.exactDecimals) + " decimals of π in " +
                                            program.digitFile)
                       .c_str());
    }
  }
  // The report is the run's result: one that cannot be written (a full
  // disk, a closed pipe) is not a success.
  if (!ReportFlushed(out, program.name, err)) return kExitRunError;
  if (!passed) {
    std::fprintf(err, "%s: digits differ from π: the machine made an error\n", program.name);
    // Only a run that checked its digits from the file sets them aside.
    if (progress.CheckedFromTheFile()) {
      std::fprintf(err, "%s: the wrong digits are in %s%s; %s is as it was\n", program.name, program.digitFile,
                   platform::TextFile::kSetAsideSuffix, program.digitFile);
    }
    return kExitDigitsDiffer;
  }
  return kExitOk;
}

}  // namespace

int RunHeadless(const Program& program, run::RunHandler handler, const RunOptions& options,
                std::FILE* out, std::FILE* err) {
  platform::InitializeFloatingPoint();
  ConsoleProgress progress(options.choice, options.json ? nullptr : out, options.live && !options.json);
  progress.SetDigitCheck({program.digitFile, program.exactPrefix(options.choice), options.faultDecimal});
  // Every exception is caught here, std::bad_alloc included: unwinding the
  // handler removes the run's temporaries and releases its lock.
  try {
    handler(progress);
    // A handler that ends without FinishRun still gets its file checked.
    if (!progress.Checked()) progress.CheckDigitFile();
    if (options.summary != nullptr) *options.summary = {true, progress.Total().seconds, true, progress.Result().outcome};
    return Report(program, options, progress, out, err);
  } catch (const std::bad_alloc&) {
    progress.BreakLiveLine();
    if (progress.DigitsInPlace()) {
      // The run itself is over: only the report is short.
      std::fprintf(err, "%s: out of memory after the digit file was checked and in place; the report is incomplete\n",
                   program.name);
      return kExitRunError;
    }
    std::fprintf(err, "%s: %s\n", program.name, platform::kOutOfMemoryText);
  } catch (const WriteError& e) {
    std::fprintf(err, "%s: %s\n", program.name, e.what());
  } catch (...) {
    progress.BreakLiveLine();
    // The error box's text, then the file and the system's reason.
    std::fprintf(err, "%s: %s%s\n", program.name, platform::ExceptionMessage(std::current_exception()).c_str(),
                 platform::IoErrorWhere(std::current_exception()).c_str());
  }
  return kExitRunError;
}

}  // namespace apps
