// The results file: records appended and read back in a private data
// folder, damaged lines skipped, and the programs as a user runs them:
// runs recorded, a results file that cannot be written costs one warning
// line and never the run's exit status, --history as a table and as JSON.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/results.h"
#include "tests/pi_reference.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadText;
namespace fs = std::filesystem;

using testing_support::Result;

// As a user runs it, with XDG_DATA_HOME = `dataHome`.
Result RunProgram(const char* exe, const std::vector<std::string>& args, const std::string& dataHome) {
  return testing_support::RunProgram(exe, args, {{"XDG_DATA_HOME", dataHome}});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

class ResultsTest : public testing_support::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    home = fs::current_path().string() + "/home/.local/share";
    hadData_ = std::getenv("XDG_DATA_HOME") != nullptr;
    if (hadData_) previous_ = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    if (hadData_) {
      ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    InTempDir::TearDown();
  }

  std::string home;  // XDG_DATA_HOME, not yet made

 private:
  bool hadData_ = false;
  std::string previous_;
};

TEST_F(ResultsTest, AppendedRecordsReadBackInOrderDamagedLinesSkipped) {
  EXPECT_EQ(apps::ResultsPath(), home + "/noxel/results.jsonl");
  EXPECT_TRUE(apps::ReadHistory(apps::ResultsPath()).records.empty());  // no file yet

  // Folders made as needed, down from a missing parent.
  ASSERT_TRUE(apps::AppendResult(QJsonObject{{"program", "Noxel"}, {"kind", "run"}, {"choice", 0}}, stderr));
  // A crash in the middle of a write, a line of another tool, a blank line.
  std::ofstream(apps::ResultsPath(), std::ios::app) << "{\"program\":\"Noxel\",\"ki\n[1,2]\n\n";
  ASSERT_TRUE(apps::AppendResult(
      QJsonObject{{"program", "Noxel-2M"}, {"kind", "stability"}, {"verdict", "no errors in 4 loops on 2 CPUs"}},
      stderr));
  EXPECT_EQ(fs::status(home + "/noxel").permissions() & fs::perms::all, fs::perms::owner_all);

  const apps::History history = apps::ReadHistory(apps::ResultsPath());
  ASSERT_EQ(history.records.size(), 2u);
  EXPECT_EQ(history.records[0]["program"].toString(), "Noxel");
  EXPECT_EQ(history.records[0]["choice"].toInt(), 0);
  EXPECT_EQ(history.records[1]["verdict"].toString(), "no errors in 4 loops on 2 CPUs");
  // Time and processor filled in when the caller gave none.
  for (const QJsonObject& record : history.records) {
    EXPECT_TRUE(record.contains("processor"));
    EXPECT_EQ(record["time"].toString().size() >= 20, true) << record["time"].toString().toStdString();
  }
  ASSERT_EQ(history.notes.size(), 2u);
  EXPECT_EQ(history.notes[0], "line 2: not a JSON object, skipped");
  EXPECT_EQ(history.notes[1], "line 3: not a JSON object, skipped");
}

// A results file that cannot be written: one warning line on stderr; the
// run, its report and its exit status are those of a run without it.
TEST_F(ResultsTest, UnwritableResultsWarnOnceAndKeepTheExitStatus) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& home);
    const char* reason;
  } cases[] = {
      {"data folder is a file",
       [](const std::string& h) {
         fs::create_directories(h);
         std::ofstream(h + "/noxel") << "x";
       },
       "Not a directory"},
      // A device (or a FIFO, below) is no results file: it is not written.
      {"a device at its name",
       [](const std::string& h) {
         fs::create_directories(h + "/noxel");
         fs::create_symlink("/dev/full", h + "/noxel/results.jsonl");
       },
       "not a regular file"},
      // A file at the size limit of the process, as a full disk refuses it.
      {"no room",
       [](const std::string& h) {
         fs::create_directories(h + "/noxel");
         std::ofstream(h + "/noxel/results.jsonl") << std::string(29'999, ' ') << "\n";
       },
       "File too large"},
  };
  struct Run {
    std::vector<std::string> args;
    int status;
  } runs[] = {{{"--choice", "0"}, 0}, {{"--choice", "0", "--fault-decimal", "77"}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("home");
    c.prepare(home);
    for (const Run& run : runs) {
      const Result result = testing_support::RunProgram(NOXEL_EXE, run.args, {{"XDG_DATA_HOME", home}}, [] {
        const rlimit limit{30'000, 30'000};  // the digit file takes 10,026
        ::setrlimit(RLIMIT_FSIZE, &limit);
      });
      EXPECT_EQ(result.status, run.status);
      EXPECT_NE(result.out.find("total"), std::string::npos) << result.out;
      const std::vector<std::string> errors = Lines(result.err);
      // With wrong digits: the verdict and where the wrong digits went.
      ASSERT_EQ(errors.size(), run.status == 0 ? 1u : 3u) << result.err;
      EXPECT_EQ(errors[0], "Noxel: results not recorded: " + home + "/noxel/results.jsonl: " + c.reason);
      // The right digits of the first run stay; the wrong ones beside them.
      EXPECT_EQ(testing_support::MatchingPrefix(ReadText("noxel.dat")), 10'026);
      if (run.status != 0) {
        EXPECT_EQ(testing_support::MatchingPrefix(ReadText("noxel.dat.wrong")), 2 + 76);
      }
    }
  }
}

// A HOME that points nowhere, without XDG variables (a service's root with
// a wrong HOME): neither the results nor a stability test's state make it;
// each says so once, and the run and the test are unchanged.
TEST_F(ResultsTest, HomeThatPointsNowhereIsNeverMade) {
  const std::string nowhere = (fs::current_path() / "gone/home").string();
  const auto run = [&](const std::vector<std::string>& args) {
    return testing_support::RunProgram(NOXEL_EXE, args, {{"HOME", nowhere}}, [] {
      ::unsetenv("XDG_DATA_HOME");
      ::unsetenv("XDG_STATE_HOME");
    });
  };
  const Result choice = run({"--choice", "0"});
  EXPECT_EQ(choice.status, 0) << choice.err;
  EXPECT_EQ(choice.err, "Noxel: results not recorded: " + nowhere + "/.local/share/noxel/results.jsonl: No such file or "
                        "directory\n");
  const Result stress = run({"--stress", "--cpus", "all", "--loops", "1", "--choice", "0", "--dir", "."});
  EXPECT_EQ(stress.status, 0) << stress.err;
  EXPECT_NE(stress.err.find("the test's state is not kept (" + nowhere + ": no such folder)"), std::string::npos)
      << stress.err;
  EXPECT_FALSE(fs::exists("gone"));
}

TEST_F(ResultsTest, HistoryListsRunsNewestLastAsTableAndJson) {
  const Result empty = RunProgram(NOXEL_EXE, {"--history"}, home);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No results yet in " + home + "/noxel/results.jsonl.\n");

  ASSERT_EQ(RunProgram(NOXEL_EXE, {"--choice", "0"}, home).status, 0);
  ASSERT_EQ(RunProgram(NOXEL2M_EXE, {"--choice", "-1", "--fault-decimal", "9"}, home).status, 4);
  std::ofstream(home + "/noxel/results.jsonl", std::ios::app) << "garbage\n";

  // Either program shows both programs' results.
  const Result table = RunProgram(NOXEL2M_EXE, {"--history"}, home);
  EXPECT_EQ(table.status, 0);
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 3u) << table.out;
  EXPECT_EQ(rows[0].rfind("time", 0), 0u);
  EXPECT_NE(rows[1].find("Noxel     0"), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("passed"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("Noxel-2M  -1"), std::string::npos) << rows[2];
  EXPECT_NE(rows[2].find("DIGITS DIFFER"), std::string::npos) << rows[2];
  EXPECT_EQ(table.err, "Noxel-2M: " + home + "/noxel/results.jsonl: line 3: not a JSON object, skipped\n");

  const Result json = RunProgram(NOXEL_EXE, {"--history", "--json"}, home);
  EXPECT_EQ(json.status, 0);
  const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).array();
  ASSERT_EQ(array.size(), 2);
  const QJsonObject first = array[0].toObject();
  EXPECT_EQ(first["program"].toString(), "Noxel");
  EXPECT_EQ(first["source"].toString(), "command line");
  EXPECT_EQ(first["version"].toString(), NOXEL_VERSION);
  EXPECT_EQ(first["steps"].toArray().size(), 6);
  EXPECT_TRUE(first["verification"].toObject()["passed"].toBool());
  EXPECT_EQ(first["verification"].toObject()["decimals_checked"].toInt(), 10'024);
  const QJsonObject second = array[1].toObject();
  EXPECT_EQ(second["program"].toString(), "Noxel-2M");
  EXPECT_EQ(second["verification"].toObject()["outcome"].toString(), "differ");
  EXPECT_EQ(second["steps"].toArray().size(), 16);

  // A stability-test worker's run is the test's to record, not its own.
  ::setenv(apps::kWorkerMark, "1", 1);
  const pid_t pid = testing_support::StartChild(NOXEL_EXE, {"--choice", "0"}, {"/dev/null", "", false, [this] {
                                                  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
                                                }});
  ::unsetenv(apps::kWorkerMark);
  EXPECT_EQ(testing_support::WaitChild(pid), 0);
  EXPECT_EQ(apps::ReadHistory(home + "/noxel/results.jsonl").records.size(), 2u);
}

// --history reads, --stress-window opens windows: neither starts anything
// else, and the window needs a display.
TEST_F(ResultsTest, HistoryAndStressWindowRefuseWhatTheyCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // first line on stderr
  } cases[] = {
      {{"--history", "--choice", "0"}, 2, "Noxel: --history cannot be combined with --choice."},
      {{"--history", "--stress"}, 2, "Noxel: --history cannot be combined with --stress."},
      {{"--stress-window", "--json"}, 2, "Noxel: --stress-window takes no other argument."},
      {{"--stress-window"}, 1, "Noxel: --stress-window needs a display (DISPLAY and WAYLAND_DISPLAY are not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Result result = RunProgram(NOXEL_EXE, c.args, home);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(Lines(result.err).empty());
    EXPECT_EQ(Lines(result.err)[0], c.message);
    EXPECT_FALSE(fs::exists("noxel.dat"));
    EXPECT_FALSE(fs::exists(home));
  }
}

// A FIFO at the results file's name: the run records nothing, says so, and
// ends as it would have, without a wait; --history says it cannot read it.
// The same for a results file that may not be read or is a directory.
TEST_F(ResultsTest, ResultsFileThatIsNoRegularFileNeverWaitsAndHistorySaysSo) {
  const std::string path = home + "/noxel/results.jsonl";
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* recorded;  // the warning of a run, or null when the run records its line
    const char* history;   // --history's reason
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file",
       "not a regular file"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, "Is a directory", "Is a directory"},
      {"no permission to read", [](const std::string& p) {
         std::ofstream(p) << "{\"program\":\"Noxel\"}\n";
         fs::permissions(p, fs::perms::owner_write);
       },
       nullptr, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("home");
    fs::create_directories(home + "/noxel");
    c.make(path);
    if (std::string(c.name) == "no permission to read" && ::access(path.c_str(), R_OK) == 0) {
      fs::permissions(path, fs::perms::owner_all);
      continue;  // root reads it anyway
    }
    // A wait on the FIFO would never end: ended by the test instead.
    const pid_t pid = testing_support::StartProgram(NOXEL_EXE, {"--choice", "0"}, {{"XDG_DATA_HOME", home}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != pid &&
           std::chrono::steady_clock::now() < end) {
      ::usleep(10'000);
    }
    if (info.si_pid != pid) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the run waits on the results file";
    }
    const Result run = testing_support::FinishProgram(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testing_support::MatchingPrefix(ReadText("noxel.dat")), 10'026);
    EXPECT_EQ(run.err, c.recorded == nullptr ? std::string()
                                             : "Noxel: results not recorded: " + path + ": " + c.recorded + "\n");
    const Result history = RunProgram(NOXEL_EXE, {"--history"}, home);
    EXPECT_EQ(history.status, 3);
    EXPECT_EQ(history.out, "");
    EXPECT_EQ(history.err, "Noxel: cannot read the results file " + path + ": " + c.history + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }
}

// A line cut by a crash in the middle of its write: the next record starts
// on a line of its own, and --history skips the cut line and lists the rest.
TEST_F(ResultsTest, RecordAfterACutLineStartsOnALineOfItsOwn) {
  ASSERT_EQ(RunProgram(NOXEL_EXE, {"--choice", "0"}, home).status, 0);
  const std::string path = home + "/noxel/results.jsonl";
  std::ofstream(path, std::ios::app) << "{\"kind\":\"run\",\"program\":\"Noxel-2M\",\"cho";  // no line end
  ASSERT_EQ(RunProgram(NOXEL_EXE, {"--choice", "0", "--fault-decimal", "5"}, home).status, 4);
  const std::vector<std::string> lines = Lines(ReadText(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "{\"kind\":\"run\",\"program\":\"Noxel-2M\",\"cho");
  EXPECT_EQ(lines[2].front(), '{');

  const Result table = RunProgram(NOXEL_EXE, {"--history"}, home);
  EXPECT_EQ(table.status, 0);
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 3u) << table.out;
  EXPECT_NE(rows[1].find("passed"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("DIGITS DIFFER"), std::string::npos) << rows[2];
  EXPECT_EQ(table.err, "Noxel: " + path + ": line 2: not a JSON object, skipped\n");
}

}  // namespace
