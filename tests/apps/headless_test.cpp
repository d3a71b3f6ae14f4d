// The headless runner: the shipped digests against MPFR's π, the check of a
// digit file, and what a run reports when the engine fails or the digits
// are wrong (a stand-in handler damages or breaks the real run).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "apps/headless_run.h"
#include "apps/programs.h"
#include "platform/files.h"
#include "platform/fpu.h"
#include "platform/io_error.h"
#include "tests/pi_reference.h"
#include "tests/support/temp_dir.h"

// Every allocation through operator new fails while this is set (tests of a
// run that runs out of memory at a chosen point).
std::atomic<bool> gAllocationsFail{false};

void* operator new(std::size_t size) {
  if (gAllocationsFail.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using run::ExactPrefix;
using apps::Verification;
using testing_support::ReadText;

std::string Sha256Hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// `text` with the character at `at` changed to another digit.
std::string Damaged(std::string text, std::size_t at) {
  text[at] = text[at] == '0' ? '1' : '0';
  return text;
}

void WriteText(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

struct DigestCase {
  const char* name;
  ExactPrefix (*table)(int);
  int choice;
  int fileSize;       // bytes the run writes
  int wrongAtEnd;     // trailing decimals left out of the check
};

// Sizes from the digit-file tables of each engine; decimals from MPFR.
const DigestCase kDigestCases[] = {
    {"Noxel 0", &apps::NoxelExactPrefix, 0, 10'026, 0},
    {"Noxel 1", &apps::NoxelExactPrefix, 1, 30'026, 0},
    {"Noxel 2", &apps::NoxelExactPrefix, 2, 100'026, 0},
    {"Noxel 3", &apps::NoxelExactPrefix, 3, 300'026, 0},
    {"Noxel 4", &apps::NoxelExactPrefix, 4, 1'000'026, 0},
    {"Noxel -1", &apps::NoxelExactPrefix, -1, 1'000'026, 0},
    {"Noxel-2M -1", &apps::Noxel2mExactPrefix, -1, 65'534, 16},
    {"Noxel-2M 0", &apps::Noxel2mExactPrefix, 0, 131'070, 16},
    {"Noxel-2M 1", &apps::Noxel2mExactPrefix, 1, 262'142, 16},
    {"Noxel-2M 2", &apps::Noxel2mExactPrefix, 2, 524'286, 16},
    {"Noxel-2M 3", &apps::Noxel2mExactPrefix, 3, 1'048'574, 16},
    {"Noxel-2M 4", &apps::Noxel2mExactPrefix, 4, 2'097'150, 16},
};

TEST(PiDigests, EveryShippedDigestIsThatOfMpfrPi) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.name);
    const ExactPrefix prefix = c.table(c.choice);
    EXPECT_EQ(prefix.fileSize, c.fileSize);
    EXPECT_EQ(prefix.exactDecimals, c.fileSize - 2 - c.wrongAtEnd);
    EXPECT_EQ(prefix.sha256, Sha256Hex(testing_support::PiText(prefix.exactDecimals)));
  }
}

TEST(PiDigests, NoDigestOutsideTheChoices) {
  for (int choice : {-2, 5, 100}) {
    EXPECT_EQ(apps::NoxelExactPrefix(choice).fileSize, 0) << choice;
    EXPECT_EQ(apps::Noxel2mExactPrefix(choice).fileSize, 0) << choice;
  }
}

class VerifyDigitFileTest : public testing_support::InTempDir {};

TEST_F(VerifyDigitFileTest, JudgesTheExactPrefixOnly) {
  // Noxel-2M's -1 entry: 65,516 exact decimals, 16 unchecked at the end.
  const ExactPrefix expected = apps::Noxel2mExactPrefix(-1);
  const std::string pi = testing_support::PiText(expected.fileSize - 2);
  struct Case {
    const char* name;
    std::string text;
    Verification::Outcome outcome;
  } cases[] = {
      {"pi", pi, Verification::kPassed},
      {"last 16 decimals wrong", pi.substr(0, pi.size() - 16) + std::string(16, '0'), Verification::kPassed},
      {"last checked decimal wrong", Damaged(pi, pi.size() - 17), Verification::kDiffer},
      {"first decimal wrong", Damaged(pi, 2), Verification::kDiffer},
      {"integer part wrong", Damaged(pi, 0), Verification::kDiffer},
      {"one byte short", pi.substr(0, pi.size() - 1), Verification::kUnreadable},
      {"one byte long", pi + "0", Verification::kUnreadable},
      {"empty", "", Verification::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("Noxel.dat", c.text);
    EXPECT_EQ(apps::VerifyDigitFile("Noxel.dat", expected).outcome, c.outcome);
  }
}

TEST_F(VerifyDigitFileTest, MissingFileGivesTheFileNotFoundText) {
  const Verification result = apps::VerifyDigitFile("noxel.dat", apps::NoxelExactPrefix(0));
  EXPECT_EQ(result.outcome, Verification::kUnreadable);
  EXPECT_EQ(result.message, "noxel.dat: ファイルが見つかりません.");
}

// A run reported to files, so that both streams can be read back.
struct Report {
  int status;
  std::string out;
  std::string err;
};

Report RunReported(const run::Program& program, run::RunHandler handler, int choice, bool json) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  apps::RunOptions options;
  options.choice = choice;
  options.json = json;
  options.version = "9.9";
  const int status = apps::RunHeadless(program, handler, options, out, err);
  auto slurp = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  };
  return {status, slurp(out), slurp(err)};
}

class RunHeadlessTest : public testing_support::InTempDir {};

// The real Noxel run, with one decimal in the middle of its finished digits
// flipped before their check, as a machine fault would have written them.
class DamagingProgress : public run::ProgressRelay {
 public:
  using ProgressRelay::ProgressRelay;
  run::DigitsFound CheckDigits(platform::TextFile& digits) override {
    char digit = 0;
    EXPECT_EQ(digits.ReadBack(5000, &digit, 1), 1u);
    digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
    digits.WriteBack(5000, std::string_view(&digit, 1));
    return to_.CheckDigits(digits);
  }
};

void DamagedNoxelRun(run::RunProgress& progress) {
  DamagingProgress damaging(progress);
  apps::NoxelProgram().start(damaging);
}

TEST_F(RunHeadlessTest, RealRunPassesAndPrintsTheTableRows) {
  const Report report = RunReported(apps::NoxelProgram(), apps::NoxelProgram().start, 0, false);
  EXPECT_EQ(report.status, run::kExitOk) << report.err;
  EXPECT_EQ(report.err, "");
  for (const char* row : {"arctan(1/18)  ", "進数変換 239→10      ", "total                ", "peak memory          ",
                          "verified             10024 decimals of π in noxel.dat"}) {
    EXPECT_NE(report.out.find(row), std::string::npos) << row << " in\n" << report.out;
  }
  EXPECT_EQ(report.out.find("calculating..."), std::string::npos) << "not a terminal: no live line";
  EXPECT_EQ(ReadText("noxel.dat"), testing_support::PiText(10'024));
}

// Wrong digits never replace the earlier file: they go beside it as
// "noxel.dat.wrong" (replacing an older one there), where MPFR finds the
// decimal that was changed.
TEST_F(RunHeadlessTest, DamagedDigitIsAMachineError) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "lines");
    WriteText("noxel.dat", "3.14 of an earlier run");
    WriteText("noxel.dat.wrong", "3.9 of an older wrong run");
    const Report report = RunReported(apps::NoxelProgram(), &DamagedNoxelRun, 0, json);
    EXPECT_EQ(report.status, run::kExitDigitsDiffer);
    EXPECT_EQ(report.err,
              "Noxel: digits differ from π: the machine made an error\n"
              "Noxel: the wrong digits are in noxel.dat.wrong; noxel.dat is as it was\n");
    if (json) {
      EXPECT_NE(report.out.find("\"passed\": false"), std::string::npos) << report.out;
      EXPECT_NE(report.out.find("\"name\": \"noxel.dat.wrong\""), std::string::npos) << report.out;
    }
    EXPECT_EQ(report.out.find("verified"), std::string::npos) << report.out;
    EXPECT_EQ(ReadText("noxel.dat"), "3.14 of an earlier run");
    EXPECT_EQ(testing_support::MatchingPrefix(ReadText("noxel.dat.wrong")), 5'000);
  }
}

// Digits changed after their first check, before or after they go in place
// (through the run's descriptor, as anyone holding it could), are checked
// again where they stand under their name: never "verified", and the
// earlier file is what stays under the name.
enum class Alter { kBeforeTheRename, kAfterTheRename };
Alter gAlterAt = Alter::kBeforeTheRename;
platform::TextFile* gAltered = nullptr;

void FlipDecimal7000(platform::TextFile& digits) {
  char digit = 0;
  ASSERT_EQ(digits.ReadBack(7000, &digit, 1), 1u);
  digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
  digits.WriteBack(7000, std::string_view(&digit, 1));
}

class AlteringAfterTheCheck : public run::ProgressRelay {
 public:
  using ProgressRelay::ProgressRelay;
  run::DigitsFound CheckDigits(platform::TextFile& digits) override {
    const run::DigitsFound found = to_.CheckDigits(digits);
    if (gAlterAt == Alter::kBeforeTheRename) {
      FlipDecimal7000(digits);
    } else {
      gAltered = &digits;
      platform::TextFile::AfterRenameHook = [](const std::string&) { FlipDecimal7000(*gAltered); };
    }
    return found;
  }
};

void AlteredNoxelRun(run::RunProgress& progress) {
  AlteringAfterTheCheck altering(progress);
  apps::NoxelProgram().start(altering);
}

TEST_F(RunHeadlessTest, DigitsChangedAfterTheFirstCheckAreNeverVerified) {
  const struct {
    const char* name;
    Alter at;
    bool named;
  } cases[] = {
      {"before the rename, unnamed file", Alter::kBeforeTheRename, false},
      {"before the rename, named .part", Alter::kBeforeTheRename, true},
      {"after the rename, unnamed file", Alter::kAfterTheRename, false},
      {"after the rename, named .part", Alter::kAfterTheRename, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("noxel.dat", "3.14 of an earlier run");
    std::filesystem::remove("noxel.dat.wrong");
    gAlterAt = c.at;
    platform::TextFile::UseNamedParts(c.named);
    const Report report = RunReported(apps::NoxelProgram(), &AlteredNoxelRun, 0, false);
    platform::TextFile::UseNamedParts(false);
    platform::TextFile::AfterRenameHook = nullptr;
    EXPECT_EQ(report.status, run::kExitDigitsDiffer) << report.err;
    EXPECT_EQ(report.out.find("verified"), std::string::npos) << report.out;
    EXPECT_EQ(ReadText("noxel.dat"), "3.14 of an earlier run");
    EXPECT_EQ(testing_support::MatchingPrefix(ReadText("noxel.dat.wrong")), 7'000);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"noxel.dat", "noxel.dat.wrong"}));
  }
}

void DiskFullAfterOneStep(run::RunProgress& progress) {
  progress.StartRun();
  progress.EndStep(progress.BeginStep("loop 1"));
  progress.BeginStep("loop 2");
  // Half a digit file through the file layer, as the engine writes it.
  platform::TextFile digits;
  digits.Assign("Noxel.dat");
  digits.Rewrite();
  digits.Write("3.14");
  throw platform::EInOutError(platform::kIoDiskFull);
}

void NotAnIoError(run::RunProgress& progress) {
  progress.StartRun();
  throw std::runtime_error("something else");
}

// The earlier result stays whole and nothing of the failed run is left.
TEST_F(RunHeadlessTest, EngineErrorGivesTheErrorBoxTextAndKeepsTheEarlierResult) {
  struct Case {
    const char* name;
    run::RunHandler handler;
    const char* message;
  } cases[] = {
      {"I/O error", &DiskFullAfterOneStep, "Noxel-2M: ディスクがいっぱいです.\n"},
      {"other exception", &NotAnIoError, "Noxel-2M: something else.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("Noxel.dat", "3.1");
    const Report report = RunReported(apps::Noxel2mProgram(), c.handler, 0, false);
    EXPECT_EQ(report.status, run::kExitRunError);
    EXPECT_EQ(report.err, c.message);
    EXPECT_EQ(report.out.find("total"), std::string::npos);
    EXPECT_EQ(ReadText("Noxel.dat"), "3.1");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
  }
}

TEST_F(RunHeadlessTest, UnwrittenDigitFileIsARunError) {
  // Noxel-2M checks no file operation: a file that never got its digits
  // shows only here.
  auto noFile = [](run::RunProgress& progress) { progress.ShowTotal(progress.StartRun()); };
  const Report report = RunReported(apps::Noxel2mProgram(), noFile, 0, true);
  EXPECT_EQ(report.status, run::kExitRunError);
  EXPECT_EQ(report.err, "Noxel-2M: Noxel.dat: ファイルが見つかりません.\n");
  EXPECT_EQ(report.out, "");
}

// The real Noxel run, then another run's result put in its place once the
// run has returned and its lock is free.
void NoxelRunThenReplacedByAnother(run::RunProgress& progress) {
  apps::NoxelProgram().start(progress);
  WriteText("noxel.dat", "3.1415");
}

// The check belongs to the run: it is made at FinishRun, while the run still
// holds its folder's lock, so a file that another run puts there afterwards
// is not judged as this run's.
TEST_F(RunHeadlessTest, DigitFileIsCheckedBeforeTheRunLetsGoOfItsFolder) {
  const Report report = RunReported(apps::NoxelProgram(), &NoxelRunThenReplacedByAnother, 0, false);
  EXPECT_EQ(report.status, run::kExitOk) << report.err;
  EXPECT_NE(report.out.find("verified             10024 decimals"), std::string::npos) << report.out;
}

bool gUnwound = false;
// Unwinding is what removes a run's temporaries.
struct ExitWatch {
  ~ExitWatch() { gUnwound = true; }
};
void OutOfMemoryInAStep(run::RunProgress& progress) {
  const ExitWatch watch;
  progress.StartRun();
  progress.BeginStep("loop 1");
  throw std::bad_alloc();
}

// Out of memory is a run error in words of its own, and the handler unwinds.
TEST_F(RunHeadlessTest, OutOfMemoryIsARunError) {
  const Report report = RunReported(apps::Noxel2mProgram(), &OutOfMemoryInAStep, 0, false);
  EXPECT_EQ(report.status, run::kExitRunError);
  EXPECT_EQ(report.err, "Noxel-2M: out of memory: the run needs more memory than this process may have\n");
  EXPECT_TRUE(gUnwound);
}

std::string Slurp(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

// The real Noxel-2M run at choice -1, with memory running out from a chosen
// point on: right after the digits' check, before they go in place, or once
// they are in place (the total row).
int gNoMemoryFrom = 0;  // 1: after the check, 2: at the total
class MemoryRunningOut : public run::ProgressRelay {
 public:
  using ProgressRelay::ProgressRelay;
  run::DigitsFound CheckDigits(platform::TextFile& digits) override {
    const run::DigitsFound found = to_.CheckDigits(digits);
    if (gNoMemoryFrom == 1) gAllocationsFail = true;
    return found;
  }
  void ShowTotal(run::Instant runStart) override {
    if (gNoMemoryFrom == 2) gAllocationsFail = true;
    to_.ShowTotal(runStart);
  }
};

void Noxel2mRunOutOfMemory(run::RunProgress& progress) {
  MemoryRunningOut running(progress);
  apps::Noxel2mProgram().start(running);
}

// Out of memory late in a run: the run unwinds without a crash, ends with 3,
// and its line tells the truth about the digit file: either the earlier one
// is kept whole, or the checked digits are in place and only the report is
// short.  Never a replaced file with a line that says the run failed.
TEST_F(RunHeadlessTest, OutOfMemoryLateInARunTellsWhereTheDigitsAre) {
  const std::string runFailed = "Noxel-2M: out of memory: the run needs more memory than this process may have\n";
  const std::string reportShort =
      "Noxel-2M: out of memory after the digit file was checked and in place; the report is incomplete\n";
  for (bool named : {false, true}) {
    for (int from : {1, 2}) {
      SCOPED_TRACE(std::string(named ? "named .part, " : "unnamed file, ") +
                   (from == 1 ? "after the check" : "at the total"));
      platform::TextFile::UseNamedParts(named);
      WriteText("Noxel.dat", "3.1");
      gNoMemoryFrom = from;
      std::FILE* out = std::tmpfile();
      std::FILE* err = std::tmpfile();
      apps::RunOptions options;
      options.choice = -1;
      const int status = apps::RunHeadless(apps::Noxel2mProgram(), &Noxel2mRunOutOfMemory, options, out, err);
      gAllocationsFail = false;
      platform::TextFile::UseNamedParts(false);
      const std::string errors = Slurp(err);
      std::fclose(out);
      std::fclose(err);
      EXPECT_EQ(status, run::kExitRunError);
      EXPECT_TRUE(errors == runFailed || errors == reportShort) << errors;
      const std::string digits = ReadText("Noxel.dat");
      if (errors == reportShort) {
        EXPECT_GE(testing_support::MatchingPrefix(digits), 65'534 - 16);
      } else {
        EXPECT_EQ(digits, "3.1");
      }
      if (from == 2) {
        EXPECT_EQ(errors, reportShort);
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1)
          << "files of the run left";
    }
  }
}

void LoadX87ControlWord(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }
void LoadSseControlStatus(std::uint32_t mxcsr) { asm volatile("ldmxcsr %0" : : "m"(mxcsr)); }

std::uint16_t gX87Seen = 0;
std::uint32_t gSseSeen = 0;
// The real Noxel run, noting the control words it starts with.
void NoxelRunNotingTheFloatingPointState(run::RunProgress& progress) {
  gX87Seen = platform::X87ControlWord();
  gSseSeen = platform::SseControlStatus();
  apps::NoxelProgram().start(progress);
}

// The headless entry sets the floating-point state itself: called with
// 53-bit x87 precision and SSE rounding toward zero, as a caller or a library
// may leave them, the engine runs with the state it is written for and the
// digits are π.
TEST_F(RunHeadlessTest, EntrySetsTheFloatingPointStateTheEngineRunsWith) {
  const std::uint16_t x87 = platform::X87ControlWord();
  const std::uint32_t sse = platform::SseControlStatus();
  LoadX87ControlWord(0x027F);
  LoadSseControlStatus(0x7F80);
  const Report report = RunReported(apps::NoxelProgram(), &NoxelRunNotingTheFloatingPointState, 0, false);
  LoadX87ControlWord(x87);
  LoadSseControlStatus(sse);
  EXPECT_EQ(gX87Seen, platform::kX87ControlWord);
  EXPECT_EQ(gSseSeen & ~0x3Fu, platform::kSseControlStatus);  // status flags aside
  EXPECT_EQ(report.status, run::kExitOk) << report.err;
  EXPECT_EQ(ReadText("noxel.dat"), testing_support::PiText(10'024));
}


TEST(ConsoleProgress, LiveLineIsReplacedByTheFinishedRowOrEndedBeforeAnError) {
  std::FILE* out = std::tmpfile();
  apps::ConsoleProgress progress(0, out, true);
  progress.StartRun();
  const run::Instant start = progress.BeginStep("loop 1");
  EXPECT_EQ(Slurp(out), "loop 1               calculating...");
  std::fseek(out, 0, SEEK_END);
  progress.EndStep(start);
  progress.BeginStep("loop 2");
  progress.BreakLiveLine();
  progress.BreakLiveLine();  // once only
  ASSERT_EQ(progress.Steps().size(), 1u);
  EXPECT_EQ(progress.Steps()[0].label, "loop 1");
  EXPECT_EQ(Slurp(out), "loop 1               calculating...\r\033[Kloop 1               " +
                            run::FormatTenths(progress.Steps()[0].tenths) +
                            "\n"
                            "loop 2               calculating...\n");
  std::fclose(out);
}

TEST(ConsoleProgress, WithoutATerminalOnlyFinishedRows) {
  std::FILE* out = std::tmpfile();
  apps::ConsoleProgress progress(0, out, false);
  const run::Instant run = progress.StartRun();
  progress.EndStep(progress.BeginStep("division etc."));
  progress.BeginStep("never ends");
  progress.BreakLiveLine();
  progress.ShowTotal(run);
  ASSERT_EQ(progress.Steps().size(), 1u);
  EXPECT_EQ(Slurp(out), "division etc.        " + run::FormatTenths(progress.Steps()[0].tenths) +
                            "\ntotal                " + run::FormatTenths(progress.Total().tenths) + "\n");
  std::fclose(out);
}

TEST(TableRow, PadsTheLabelToTwentyOneColumnsCountingWideCharactersTwice) {
  struct Case {
    const char* label;
    const char* row;
  } cases[] = {
      {"loop 1", "loop 1               0.1 s"},
      {"進数変換 18→10", "進数変換 18→10       0.1 s"},  // 4 kanji of two columns: 14 columns
      {"a label of exactly twenty-one", "a label of exactly twenty-one 0.1 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(apps::TableRow(c.label, "0.1 s"), c.row) << c.label;
}

}  // namespace
