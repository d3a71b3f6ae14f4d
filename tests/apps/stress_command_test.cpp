// The stability test's command line (apps/stress_command.h) as a user runs
// it, through the real programs: --stress's options and their refusals
// before anything starts, --help, the memory check at the start, and the
// stop signals (Ctrl-C, SIGTERM, SIGHUP ignored by nohup).
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stability/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/stability_run.h"

namespace {

namespace fs = std::filesystem;
// The fixture, the programs' runs and the log's readers.
using namespace testing_support;

// ---------------------------------------------------------------------------
// Refused before anything starts

TEST_F(StabilityTest, BadValuesAreRefusedBeforeAnythingStarts) {
  // Past the CPUs this process may use, named as ranges.
  std::vector<int> outside;
  // Every CPU number from 0 to 1023 that this process may not use; std::binary_search needs cpus_
  // in ascending order. The "0-1023" case expects exactly this set, written as ranges.
  for (int cpu = 0; cpu < 1024; ++cpu) {
    if (!std::binary_search(cpus_.begin(), cpus_.end(), cpu)) outside.push_back(cpu);
  }
  // The allowed CPUs, written as ranges the way the refusals quote them in parentheses.
  const std::string allowed = stability::CpuRanges(cpus_);
  // One refused command line with its added environment, its exit status (2 for a refused option,
  // 3 for a folder that cannot be made) and the message it must print.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    // Compared as a prefix, so a message without a final "\n" only pins down how the line starts.
    std::string message;  // the start of stderr after "Noxel: "
  } cases[] = {
      {{"--stress", "--cpus", "1000"}, {}, 2,
       "--cpus 1000: CPU 1000 is not among the CPUs this process may use (" + allowed + ").\n"},
      {{"--stress", "--cpus", "0-1023"}, {}, 2,
       "--cpus 0-1023: CPU " + stability::CpuRanges(outside) + " are not among the CPUs this process may use (" +
           allowed + ").\n"},
      {{"--stress", "--cpus", "0,1000,1001"}, {}, 2, "--cpus 0,1000-1001: CPU 1000-1001 are not among the CPUs"},
      {{"--stress", "--cpus", "0,0"}, {}, 2, "--cpus 0,0: CPU 0 is listed twice.\n"},
      {{"--stress", "--cpus", "0-2,1"}, {}, 2, "--cpus 0-2,1: CPU 1 is listed twice.\n"},
      {{"--stress", "--cpus", "3-1"}, {}, 2, "--cpus 3-1: the range 3-1 runs backwards.\n"},
      {{"--stress", "--cpus", "0,x"}, {}, 2, "--cpus 0,x: not all, cycle, cores or a list of CPU numbers"},
      {{"--stress", "--cpus", "1-"}, {}, 2, "--cpus 1-: '1-' is not a range of CPU numbers such as 5-7.\n"},
      {{"--stress", "--minutes", "-1"}, {}, 2, "--minutes -1: the length is a number of minutes above 0.\n"},
      {{"--stress", "--minutes", "0"}, {}, 2, "--minutes 0: the length is a number of minutes above 0.\n"},
      {{"--stress", "--loops", "0"}, {}, 2, "--loops 0: the number of loops per CPU is a whole number from 1.\n"},
      {{"--stress", "--loops", "2.5"}, {}, 2, "--loops 2.5: the number of loops per CPU is a whole number from 1.\n"},
      {{"--stress", "--cpus", "cycle", "--per-cpu", "abc"}, {}, 2, "--per-cpu abc: the turn is a number of seconds above 0.\n"},
      {{"--stress", "--pause", "soon"}, {}, 2, "--pause soon: the pause is a number of seconds, 0 or more.\n"},
      {{"--stress", "--choice", "7"}, {}, 2, "--choice 7: the choice is 0, 1, 2, 3, 4 or -1.\n"},
      {{"--stress", "--order", "random"}, {}, 2, "--order needs --cpus cycle or --cpus cores.\n"},
      {{"--stress", "--cpus", "cycle", "--order", "up"}, {}, 2, "--order up: the order is sequential or random.\n"},
      {{"--stress", "--loops", "1", "--loops", "2"}, {}, 2, "--loops given more than once.\n"},
      {{"--cpus", "all"}, {}, 2, "--cpus needs --stress.\n"},
      {{"--stress", "--resume", "--loops", "2"}, {}, 2,
       "--resume takes the interrupted test's settings; --loops cannot be given with it.\n"},
      {{"--stress", "--resume-retry", "--retest", "2"}, {}, 2,
       "--resume takes the interrupted test's settings; --retest cannot be given with it.\n"},
      {{"--stress", "--loops", "1"}, {{"NOXEL_TEST_FAULT", "banana"}}, 2, "NOXEL_TEST_FAULT=banana: not CPU:LOOP"},
      {{"--stress", "--loops", "1", "--dir", "/nonexistent/noxel"}, {}, 3, "no folder for the test: /nonexistent/noxel: "},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = c.args;
    // Cases that give no folder of their own get the fixture's, so the emptiness check below shows
    // that a refusal wrote nothing there.
    if (std::find(args.begin(), args.end(), "--dir") == args.end()) {
      args.insert(args.end(), {"--dir", Dir()});
    }
    const Result result = RunProgram(NOXEL_EXE, args, c.env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    // rfind with position 0 only tries a match at the very start, so this is a prefix test on
    // stderr.
    EXPECT_EQ(result.err.rfind("Noxel: " + c.message, 0), 0u) << result.err;
    const bool hint = result.err.find("\nTry 'Noxel --help' for more information.\n") != std::string::npos;
    // The "Try --help" hint belongs to refused options (status 2) only, never to a failure such as
    // the missing folder.
    EXPECT_EQ(hint, c.status == 2) << result.err;
    // Checked for every case: a refusal happens before anything is written into the test's folder.
    EXPECT_TRUE(Empty(dir_));
  }
}

// The memory check reads the cgroup's limit beside MemAvailable: a fake
// cgroup with 30 MiB left refuses two Noxel-2M workers (56 MiB each).
TEST_F(StabilityTest, MemoryLimitOfTheCgroupIsCheckedAtStart) {
  const std::string cgroup = UnifiedCgroup();
  // Without a cgroup v2 path there is no limit to fake, so the test is skipped.
  if (cgroup.empty()) GTEST_SKIP() << "no cgroup v2 path";
  // relative_path drops the leading "/" of the cgroup path; joining an absolute path with / would
  // replace "fs/cgroup" instead of going under it.
  const fs::path own = fs::path("fs/cgroup") / fs::path(cgroup).relative_path();
  // 41943040 bytes is 40 MiB and 10485760 is 10 MiB, leaving 30 MiB, less than the 56 MiB one
  // worker needs.
  WriteTree("sys", {{(own / "memory.max").string(), "41943040"}, {(own / "memory.current").string(), "10485760"}});
  // NOXEL_SYSFS_ROOT points the program at the fake tree built above instead of the real one.
  const Result result = RunProgram(NOXEL2M_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1", "--dir",
                                               Dir()},
                                 {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  // The message names the cgroup, its memory.max in MiB and what is left, and has no --help hint.
  EXPECT_EQ(result.err, "Noxel-2M: not enough memory: 1 worker needs 56 MiB, 30 MiB left under the memory limit of cgroup " +
                            cgroup + " (memory.max 40 MiB).\n");
  EXPECT_TRUE(Empty(dir_));
}

TEST_F(StabilityTest, HelpListsTheTestsOptions) {
  // Both programs must list the same options.
  for (const char* exe : {NOXEL_EXE, NOXEL2M_EXE}) {
    SCOPED_TRACE(exe);
    const Result help = RunProgram(exe, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--stress", "--cpus <CPUS>", "--order <ORDER>", "--per-cpu <S>", "--loops <K>",
                               "--minutes <M>", "--pause <S>", "--stop-on-error", "--retest <N>", "--dir <D>",
                               "--log <FILE>", "--resume", "--resume-retry"}) {
      // Each option is only searched for somewhere in stdout, not at a particular place.
      EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
  }
}

// ---------------------------------------------------------------------------
// Stop signals

// Ctrl-C reaches the terminal's foreground process group: the controller
// alone (its workers have groups of their own).  It stops them, prints the
// report, removes its folders and exits 0 when every CPU finished a loop
// without error.
TEST_F(StabilityTest, StopSignalEndsWithTheReportAndNoFolderLeft) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Removed first so that the wait does not count the loops of the previous signal's run.
    const std::string log = Path("stop.jsonl");
    fs::remove(log);
    const pid_t controller = StartProgram(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
    // The outcome of the wait is kept and asserted only after the signal and the finish, so the
    // controller is stopped and reaped even when the wait fails.
    const bool looped = WaitForEveryCpu(log, 120);
    ::kill(-controller, signal);
    const Result result = FinishProgram(controller);
    ASSERT_TRUE(looped);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\nstopped after "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nverdict: no errors in "), std::string::npos) << result.out;
    const std::vector<QJsonObject> lines = LogLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"].toString(), "end");
    // The log's last line must be the end event, marked as stopped rather than run to its length.
    EXPECT_TRUE(lines.back()["verdict"]["stopped"].toBool());
    EXPECT_TRUE(Empty(dir_));
    // No process of the test may outlive the controller.
    EXPECT_TRUE(Processes(0, dir_).empty());
  }
}

// Signals ignored when the program started (nohup, a shell's background
// job) stay ignored: SIGHUP does not stop such a test; SIGINT still does.
TEST_F(StabilityTest, SignalsIgnoredAtStartStayIgnored) {
  const std::string log = Path("nohup.jsonl");
  // The child ignores SIGHUP before the program starts, as nohup does.
  const pid_t controller = testing_support::StartProgram(
      NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()}, {}, [] { ::signal(SIGHUP, SIG_IGN); });
  const bool looped = WaitForEveryCpu(log, 120);
  ::kill(controller, SIGHUP);
  // Loop events already logged; two more after the SIGHUP show the test kept running.
  const std::size_t before = Events(LogLines(log), "loop").size();
  const bool goesOn = WaitForLines(log, "loop", before + 2, 120);
  EXPECT_TRUE(Alive(controller));
  ::kill(controller, SIGINT);
  const Result result = FinishProgram(controller);
  // Asserted after the finish so a failed wait still leaves no stray controller.
  ASSERT_TRUE(looped);
  EXPECT_TRUE(goesOn);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\nverdict: no errors in "), std::string::npos) << result.out;
}

}  // namespace
