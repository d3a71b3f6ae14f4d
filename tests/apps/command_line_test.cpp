// Both programs as a user or a script runs them: options, exit statuses,
// and headless runs without any display in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/pi_reference.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadText;

using testing_support::Result;

Result RunProgram(const char* exe, const std::vector<std::string>& args,
                  const std::function<void()>& inChild = nullptr) {
  return testing_support::RunProgram(exe, args, {}, inChild);
}

void WriteText(const char* name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// Files other than the captured streams.
std::vector<std::string> Files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  return names;
}

class CommandLineTest : public testing_support::InTempDir {};

TEST_F(CommandLineTest, HelpAndVersionPrintAndExitZero) {
  for (const char* exe : {NOXEL_EXE, NOXEL2M_EXE}) {
    SCOPED_TRACE(exe);
    const std::string name = std::filesystem::path(exe).filename();
    for (const char* option : {"--help", "-h"}) {
      const Result help = RunProgram(exe, {option});
      EXPECT_EQ(help.status, 0);
      EXPECT_NE(help.out.find("--choice <N>"), std::string::npos) << help.out;
      EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
      EXPECT_EQ(help.err, "");
    }
    for (const char* option : {"--version", "-v"}) {
      const Result version = RunProgram(exe, {option});
      EXPECT_EQ(version.status, 0);
      EXPECT_EQ(version.out, name + " " NOXEL_VERSION "\n");
    }
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(CommandLineTest, BadArgumentsExitTwoAndStartNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"--choice", "9"}, "--choice must be 0, 1, 2, 3, 4 or -1, not '9'."},
      {{"--choice", "-2"}, "--choice must be 0, 1, 2, 3, 4 or -1, not '-2'."},
      {{"--choice", "abc"}, "--choice must be 0, 1, 2, 3, 4 or -1, not 'abc'."},
      {{"--choice", "1.5"}, "--choice must be 0, 1, 2, 3, 4 or -1, not '1.5'."},
      {{"--choice"}, "Missing value after '--choice'."},
      {{"--choice", "0", "--choice", "1"}, "--choice given more than once."},
      {{"--json"}, "--json needs --choice N."},
      {{"--choice", "0", "extra"}, "unexpected argument 'extra'."},
      {{"--choice", "0", "--fault-decimal", "0"}, "--fault-decimal must be a positive decimal position, not '0'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Result result = RunProgram(NOXEL_EXE, c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("Noxel: ") + c.message + "\nTry 'Noxel --help' for more information.\n");
    EXPECT_TRUE(Files().empty());
  }
}

// The decimals each choice writes, worked out by hand: Noxel the requested
// count plus 24; Noxel-2M 4*(LimbCount - 1), LimbCount = 2^(15 + N) (2^14
// for -1), the last 16 carrying the iteration's rounding.
TEST_F(CommandLineTest, HelpListsWhatEachChoiceComputesAndWhereTheFilesGo) {
  struct Case {
    const char* exe;
    const char* digitFile;
    std::vector<std::string> lines;
  } cases[] = {
      {NOXEL_EXE,
       "noxel.dat",
       {"   0     10,024 decimals of pi\n", "   1     30,024 decimals of pi\n", "   2    100,024 decimals of pi\n",
        "   3    300,024 decimals of pi\n", "   4  1,000,024 decimals of pi\n",
        "  -1  1,000,024 decimals of pi (as for text typed into the selector)\n"}},
      {NOXEL2M_EXE,
       "Noxel.dat",
       {"   0    131,068 decimals of pi, the last 16 not exact\n",
        "   1    262,140 decimals of pi, the last 16 not exact\n",
        "   2    524,284 decimals of pi, the last 16 not exact\n",
        "   3  1,048,572 decimals of pi, the last 16 not exact\n",
        "   4  2,097,148 decimals of pi, the last 16 not exact\n",
        "  -1     65,532 decimals of pi, the last 16 not exact (as for text typed into the selector)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const Result help = RunProgram(c.exe, {"--help"});
    EXPECT_EQ(help.status, 0);
    std::size_t at = help.out.find("Choices");
    for (const std::string& line : c.lines) {
      at = help.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << line << help.out;
    }
    EXPECT_NE(help.out.find(std::string("The digit file ") + c.digitFile + " and the temporary files go to the "
                            "current folder;\n  started from the desktop menu, the window writes them to your "
                            "home folder."),
              std::string::npos)
        << help.out;
  }
}

// "--" ends the options: what follows is an argument, what comes before
// counts, and a message names what was typed.
TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--"}, "nothing before '--', which ends the options: give --choice N for a run without a window, or no "
               "arguments for the window."},
      {{"--", "--choice", "0"}, "unexpected argument '--choice'."},
      {{"--json", "--"}, "--json needs --choice N."},
      {{"--fault-decimal", "5"}, "--fault-decimal needs --choice N."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Result result = RunProgram(NOXEL_EXE, c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("Noxel: ") + c.message + "\nTry 'Noxel --help' for more information.\n");
    EXPECT_TRUE(Files().empty());
  }
  const Result run = RunProgram(NOXEL_EXE, {"--choice", "0", "--"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::filesystem::file_size("noxel.dat"), 10'026u);
}

TEST_F(CommandLineTest, WithoutDisplayOrArgumentsOneLineAndExitOne) {
  for (const char* exe : {NOXEL_EXE, NOXEL2M_EXE}) {
    SCOPED_TRACE(exe);
    const Result result = RunProgram(exe, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("--choice"), std::string::npos) << result.err;
  }
}

TEST_F(CommandLineTest, NoxelChoiceZeroWritesPiWithoutDisplay) {
  const Result result = RunProgram(NOXEL_EXE, {"--choice", "0"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadText("noxel.dat"), testing_support::PiText(10'024));
  // The term files are gone, as after START.
  EXPECT_EQ(Files(), std::vector<std::string>{"noxel.dat"});
  const std::string rows[] = {"arctan(1/18)", "進数変換 18→10", "arctan(1/57)", "進数変換 57→10",
                              "arctan(1/239)", "進数変換 239→10", "total"};
  std::size_t at = 0;
  for (const std::string& row : rows) {
    at = result.out.find(row + " ", at);
    ASSERT_NE(at, std::string::npos) << row << " in order in\n" << result.out;
  }
}

TEST_F(CommandLineTest, Noxel2mJsonReportsEveryStepAndPasses) {
  const Result result = RunProgram(NOXEL2M_EXE, {"--choice", "0", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out;
  const QJsonObject report = document.object();
  EXPECT_EQ(report["program"].toString(), "Noxel-2M");
  EXPECT_EQ(report["version"].toString(), NOXEL_VERSION);
  EXPECT_EQ(report["choice"].toInt(), 0);
  EXPECT_EQ(report["digits"].toInt(), 131'068);
  EXPECT_EQ(report["file"]["name"].toString(), "Noxel.dat");
  EXPECT_EQ(report["file"]["size"].toInt(), 131'070);
  const QJsonArray steps = report["steps"].toArray();
  ASSERT_EQ(steps.size(), 17);
  double sum = 0;
  for (int k = 0; k < 17; ++k) {
    EXPECT_EQ(steps[k]["label"].toString(), k < 16 ? QString("loop %1").arg(k + 1) : QString("division etc."));
    EXPECT_GE(steps[k]["seconds"].toDouble(-1), 0.0);
    sum += steps[k]["seconds"].toDouble();
  }
  EXPECT_GE(report["total_seconds"].toDouble() + 0.01, sum);
  EXPECT_GT(report["peak_memory_kib"].toInteger(), 0);
  EXPECT_FALSE(report["processor"].toString().isEmpty());
  EXPECT_TRUE(report["verification"]["passed"].toBool());
  EXPECT_EQ(report["verification"]["decimals_checked"].toInt(), 131'052);
  // Checked here against MPFR as well, not only by the program's digest.
  const std::string digits = ReadText("Noxel.dat");
  ASSERT_EQ(digits.size(), 131'070u);
  EXPECT_EQ(digits.substr(0, 131'054), testing_support::PiText(131'052));
  EXPECT_EQ(Files(), std::vector<std::string>{"Noxel.dat"});
}

// The statuses the README's table promises, as literal numbers: a machine
// error (a changed decimal) is 4 with the wrong digits left for inspection
// beside the earlier digit file, which stays; a decimal beyond the file is a
// run error, 3.
TEST_F(CommandLineTest, InjectedFaultExitsFourAndNamesNothingElse) {
  WriteText("noxel.dat", "3.14 of an earlier run");
  const Result wrong = RunProgram(NOXEL_EXE, {"--choice", "0", "--fault-decimal", "5000"});
  EXPECT_EQ(wrong.status, 4) << wrong.err;
  EXPECT_EQ(wrong.err,
            "Noxel: digits differ from π: the machine made an error\n"
            "Noxel: the wrong digits are in noxel.dat.wrong; noxel.dat is as it was\n");
  EXPECT_EQ(ReadText("noxel.dat"), "3.14 of an earlier run");
  const std::string digits = ReadText("noxel.dat.wrong");
  const std::string pi = testing_support::PiText(10'024);
  ASSERT_EQ(digits.size(), pi.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < pi.size(); ++i) differ += digits[i] != pi[i];
  EXPECT_EQ(differ, 1u);
  EXPECT_NE(digits[5001], pi[5001]);

  std::vector<std::string> files = Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"noxel.dat", "noxel.dat.wrong"})) << "no lock or partial file left";

  const Result beyond = RunProgram(NOXEL_EXE, {"--choice", "0", "--fault-decimal", "99999"});
  EXPECT_EQ(beyond.status, 3) << beyond.err;
}

// No lock and no partial digit file left, and the earlier digit file whole.
void ExpectEarlierResultKept(const char* digitFile, const std::string& earlier) {
  EXPECT_EQ(ReadText(digitFile), earlier);
  for (const std::string& name : Files()) {
    EXPECT_EQ(name.find(".lock"), std::string::npos) << name;
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// A file-size limit (ulimit -f) smaller than the first term file: the write
// fails and the run stops with the disk-full error and exit status 3, as the
// README's table states, instead of dying by SIGXFSZ.
TEST_F(CommandLineTest, FileSizeLimitIsADiskFullRunError) {
  WriteText("noxel.dat", "3.1");
  const Result result = RunProgram(NOXEL_EXE, {"--choice", "0"}, [] {
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(result.err.rfind("Noxel: ディスクがいっぱいです", 0), 0u) << result.err;
  ExpectEarlierResultKept("noxel.dat", "3.1");
}

// A report that cannot be written is not a success: a full disk or a pipe
// nobody reads (`| head -1`) gives one line on stderr, as coreutils word it,
// and exit status 3.  Progress lines fail during the run, which stops there
// and keeps the earlier result; a JSON report or the version fails at the end.
TEST_F(CommandLineTest, ReportThatCannotBeWrittenIsARunError) {
  const auto fullDisk = [] {
    if (std::freopen("/dev/full", "w", stdout) == nullptr) ::_exit(127);
  };
  const auto closedPipe = [] {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(127);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> stdoutTo;
    const char* reason;
    bool stopsTheRun;
  } cases[] = {
      {"lines, full disk", {"--choice", "0"}, fullDisk, "No space left on device", true},
      {"lines, closed pipe", {"--choice", "0"}, closedPipe, "Broken pipe", true},
      {"JSON, full disk", {"--choice", "0", "--json"}, fullDisk, "No space left on device", false},
      {"version, full disk", {"--version"}, fullDisk, "No space left on device", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("noxel.dat", "3.1");
    const Result result = RunProgram(NOXEL_EXE, c.args, c.stdoutTo);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, std::string("Noxel: write error: ") + c.reason + "\n");
    if (c.stopsTheRun) ExpectEarlierResultKept("noxel.dat", "3.1");
  }
}

// Started with descriptors 0, 1 and 2 closed, the run's own files do not
// take their numbers (the partial digit file would get the progress lines):
// the digits are π and nothing else is left.
TEST_F(CommandLineTest, ClosedStandardStreamsAreNotTakenByTheRunsFiles) {
  const Result result = RunProgram(NOXEL_EXE, {"--choice", "0"}, [] {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadText("noxel.dat"), testing_support::PiText(10'024));
  EXPECT_EQ(Files(), std::vector<std::string>{"noxel.dat"});
}

}  // namespace
