// The stability test as a user runs it: the real programs as controller and
// workers, real processes and signals, short choices.  Faults come from
// outside (NOXEL_TEST_FAULT, signals sent to a worker) and must be reported
// on the CPU they hit while the others pass.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/programs.h"
#include "stability/controller.h"
#include "tests/apps/run_program.h"
#include "tests/arctan/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using arctan_testing::ReadText;
using Clock = std::chrono::steady_clock;

using apps_testing::Result;

pid_t Start(const char* exe, const std::vector<std::string>& args, const apps_testing::Environment& env = {}) {
  return apps_testing::StartProgram(exe, args, env);
}
Result Finish(pid_t pid) { return apps_testing::FinishProgram(pid); }
Result RunToEnd(const char* exe, const std::vector<std::string>& args, const apps_testing::Environment& env = {}) {
  return apps_testing::RunProgram(exe, args, env);
}

// True while `pid` has not ended (it is not reaped here).
bool Alive(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}


QJsonObject Json(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return document.object();
}

// Every line of a --log file; a line that is not a whole JSON object fails.
std::vector<QJsonObject> LogLines(const std::string& path) {
  std::vector<QJsonObject> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(Json(line));
  return lines;
}

std::vector<QJsonObject> Events(const std::vector<QJsonObject>& lines, const char* event) {
  std::vector<QJsonObject> chosen;
  for (const QJsonObject& line : lines)
    if (line["event"].toString() == event) chosen.push_back(line);
  return chosen;
}

struct Process {
  pid_t pid;
  char state;
  fs::path cwd;
};

// Processes whose parent is `parent` (0: any) and whose working directory is
// inside `under`.
std::vector<Process> Processes(pid_t parent, const fs::path& under) {
  std::vector<Process> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadText(entry.path() / "stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 4 >= stat.size()) continue;
    const char state = stat[paren + 2];
    const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + paren + 4));
    if (parent != 0 && ppid != parent) continue;
    std::error_code linkError;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", linkError);
    if (linkError) continue;
    const std::string text = cwd.string();
    if (text.rfind(under.string() + "/", 0) != 0) continue;
    found.push_back({static_cast<pid_t>(std::stoi(name)), state, cwd});
  }
  return found;
}

// The running worker of `controller` on `cpu` (its folder is named after
// the CPU), or 0.
pid_t WorkerOn(pid_t controller, const fs::path& under, int cpu) {
  for (const Process& process : Processes(controller, under)) {
    if (process.cwd.filename() == "cpu" + std::to_string(cpu) && process.state != 'Z') return process.pid;
  }
  return 0;
}

bool Empty(const fs::path& dir) { return fs::is_empty(dir); }

// A fake sysfs with one processor temperature and CPU 0's frequency.
void WriteFakeSysfs(const fs::path& root) {
  const std::map<std::string, std::string> files = {
      {"class/hwmon/hwmon0/name", "k10temp"},
      {"class/hwmon/hwmon0/temp1_label", "Tctl"},
      {"class/hwmon/hwmon0/temp1_input", "65250"},
      {"devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3450000"},
  };
  for (const auto& [path, line] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << line << "\n";
  }
}

class StabilityTest : public arctan_testing::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    dir_ = fs::current_path() / "tmp";
    fs::create_directory(dir_);
    cpus_ = stability::AllowedCpus();
  }
  std::string Dir() const { return dir_.string(); }
  void NeedTwoCpus() {
    if (cpus_.size() < 2) GTEST_SKIP() << "needs two CPUs";
  }
  // Waits until `log` holds `count` loop lines or `pid` ends; false on a
  // timeout.
  static bool WaitForLoops(const std::string& log, std::size_t count, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      if (fs::exists(log) && Events(LogLines(log), "loop").size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path dir_;
  std::vector<int> cpus_;
};

TEST_F(StabilityTest, EveryCpuPassesItsLoopsAndTheFoldersGo) {
  WriteFakeSysfs("sys");
  const std::map<std::string, std::string> env = {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}};
  struct Case {
    const char* exe;
    const char* choice;
  } cases[] = {{NOXEL_EXE, "0"}, {NOXEL2M_EXE, "-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string log = (fs::current_path() / "pass.jsonl").string();
    fs::remove(log);
    const Result result = RunToEnd(
        c.exe, {"--stress", "--cpus", "all", "--loops", "2", "--choice", c.choice, "--json", "--dir", Dir(), "--log", log},
        env);
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    EXPECT_EQ(result.err, "");
    const QJsonObject report = Json(result.out);
    EXPECT_EQ(report["settings"]["mode"].toString(), "all");
    EXPECT_EQ(report["settings"]["choice"].toInt(), std::stoi(c.choice));
    const QJsonArray cpus = report["cpus"].toArray();
    ASSERT_EQ(cpus.size(), static_cast<qsizetype>(cpus_.size()));
    for (qsizetype i = 0; i < cpus.size(); ++i) {
      const QJsonObject cpu = cpus[i].toObject();
      SCOPED_TRACE(cpu["cpu"].toInt());
      EXPECT_EQ(cpu["cpu"].toInt(), cpus_[static_cast<std::size_t>(i)]);
      EXPECT_EQ(cpu["loops"].toInt(), 2);
      EXPECT_EQ(cpu["passed"].toInt(), 2);
      EXPECT_TRUE(cpu["errors"].toArray().isEmpty());
      const QJsonObject seconds = cpu["loop_seconds"].toObject();
      EXPECT_GT(seconds["min"].toDouble(), 0.0);
      EXPECT_LE(seconds["min"].toDouble(), seconds["median"].toDouble());
      EXPECT_LE(seconds["median"].toDouble(), seconds["max"].toDouble());
      // Sampled at each loop end from the (fake) sysfs.
      EXPECT_DOUBLE_EQ(cpu["temperature_c"]["peak"].toDouble(), 65.25);
      if (cpu["cpu"].toInt() == 0) {
        EXPECT_EQ(cpu["frequency_khz"]["peak"].toInteger(), 3'450'000);
      }
    }
    const int loops = 2 * static_cast<int>(cpus_.size());
    EXPECT_EQ(report["verdict"]["text"].toString().toStdString(),
              "no errors in " + std::to_string(loops) + " loops on " + std::to_string(cpus_.size()) +
                  (cpus_.size() == 1 ? " CPU" : " CPUs"));
    EXPECT_FALSE(report["verdict"]["stopped"].toBool());
    EXPECT_EQ(report["verdict"]["exit_status"].toInt(), 0);
    if (cpus_.size() > 1) {
      // The first loop runs alone for the one-CPU time; then all start
      // together, so the first of them to end ran with every CPU loaded.
      const std::vector<QJsonObject> loops = Events(LogLines(log), "loop");
      ASSERT_GE(loops.size(), 2u);
      EXPECT_EQ(loops[0]["cpu"].toInt(), cpus_[0]);
      EXPECT_TRUE(loops[0]["solo"].toBool());
      EXPECT_FALSE(loops[1]["solo"].toBool());
      EXPECT_TRUE(loops[1]["loaded"].toBool());
      EXPECT_GT(report["single_cpu_seconds"].toDouble(), 0.0);
      EXPECT_GT(report["loaded_seconds"].toDouble(), 0.0);
    }
    EXPECT_FALSE(report["kernel"].toString().isEmpty());
    EXPECT_TRUE(Empty(dir_));
  }
}

// Sequential turns visit the CPUs in ascending order; random ones visit every
// CPU once per round; one CPU at a time, never two loops at once.
TEST_F(StabilityTest, CycleVisitsTheCpusInThePromisedOrder) {
  NeedTwoCpus();
  enum Expect { kEachInTurn, kSequentialRounds, kRandomRounds };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Expect expect;
    double pause;  // idle seconds between two loops of a CPU
  } cases[] = {
      {"loops each, then the next", {"--loops", "2"}, kEachInTurn, 0},
      {"with a pause between loops", {"--loops", "2", "--pause", "0.3"}, kEachInTurn, 0.3},
      {"turns of one loop, sequential", {"--per-cpu", "0.001", "--loops", "3"}, kSequentialRounds, 0},
      {"turns of one loop, random", {"--order", "random", "--per-cpu", "0.001", "--loops", "3"}, kRandomRounds, 0},
  };
  const std::size_t n = cpus_.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = (fs::current_path() / "cycle.jsonl").string();
    fs::remove(log);
    std::vector<std::string> args{"--stress", "--cpus", "cycle", "--choice", "0", "--log", log, "--dir", Dir()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = RunToEnd(NOXEL_EXE, args);
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    const std::vector<QJsonObject> loops = Events(LogLines(log), "loop");
    const int perCpu = c.expect == kEachInTurn ? 2 : 3;
    ASSERT_EQ(loops.size(), n * static_cast<std::size_t>(perCpu));
    std::vector<int> visited;
    double lastEnd = 0;
    std::map<int, double> cpuEnd;
    for (const QJsonObject& loop : loops) {
      const int cpu = loop["cpu"].toInt();
      visited.push_back(cpu);
      EXPECT_EQ(loop["outcome"].toString(), "passed");
      EXPECT_TRUE(loop["solo"].toBool());
      const double end = loop["test_seconds"].toDouble();
      const double start = end - loop["wall_seconds"].toDouble();
      EXPECT_GE(start + 0.002, lastEnd) << "two loops at once";
      if (cpuEnd.count(cpu) != 0) {
        EXPECT_GE(start + 0.002, cpuEnd[cpu] + c.pause) << "pause on CPU " << cpu;
      }
      lastEnd = cpuEnd[cpu] = end;
    }
    std::vector<int> expected;
    if (c.expect == kEachInTurn) {
      for (int cpu : cpus_) expected.insert(expected.end(), 2, cpu);
      EXPECT_EQ(visited, expected);
    } else if (c.expect == kSequentialRounds) {
      for (int round = 0; round < 3; ++round) expected.insert(expected.end(), cpus_.begin(), cpus_.end());
      EXPECT_EQ(visited, expected);
    } else {
      for (std::size_t round = 0; round < 3; ++round) {
        std::vector<int> seen(visited.begin() + static_cast<std::ptrdiff_t>(round * n),
                              visited.begin() + static_cast<std::ptrdiff_t>((round + 1) * n));
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, cpus_) << "round " << round;
      }
    }
    EXPECT_NE(result.out.find("verdict: no errors in " + std::to_string(loops.size()) + " loops"), std::string::npos)
        << result.out;
    EXPECT_TRUE(Empty(dir_));
  }
}

// NOXEL_TEST_FAULT changes the middle decimal of the checked ones in one
// loop: Noxel's choice 0 checks 10,024 decimals, Noxel-2M's choice -1
// 65,516.  The position comes from comparing with a passing loop's file;
// without any passing loop it is unknown.
TEST_F(StabilityTest, InjectedFaultNamesItsCpuLoopAndDecimalWhileTheOthersPass) {
  NeedTwoCpus();
  struct Case {
    const char* name;
    const char* exe;
    std::vector<std::string> args;
    const char* fault;
    int cpu, loop;
    long long decimal;  // -1: unknown
    int loopsOnFaultyCpu, passedOnFaultyCpu;
  } cases[] = {
      {"all at once", NOXEL_EXE, {"--cpus", "all", "--loops", "2", "--choice", "0"}, "1:2", 1, 2, 5'012, 2, 1},
      {"held until a loop passes", NOXEL2M_EXE, {"--cpus", "cycle", "--loops", "2", "--choice", "-1"}, "0:1", 0, 1,
       32'758, 2, 1},
      {"no loop ever passes", NOXEL_EXE, {"--cpus", "0", "--loops", "1", "--choice", "0"}, "0:1", 0, 1, -1, 1, 0},
      // The CPU that made the error runs no more loops; the others go on.
      {"stop on error", NOXEL_EXE, {"--loops", "3", "--choice", "0", "--stop-on-error"}, "1:1", 1, 1, 5'012, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--stress", "--json", "--dir", Dir()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = RunToEnd(c.exe, args, {{"NOXEL_TEST_FAULT", c.fault}});
    EXPECT_EQ(result.status, 4) << result.err;
    const QJsonObject report = Json(result.out);
    for (const QJsonValue& value : report["cpus"].toArray()) {
      const QJsonObject cpu = value.toObject();
      SCOPED_TRACE(cpu["cpu"].toInt());
      if (cpu["cpu"].toInt() != c.cpu) {
        EXPECT_GE(cpu["loops"].toInt(), 1);
        EXPECT_EQ(cpu["passed"].toInt(), cpu["loops"].toInt());
        EXPECT_TRUE(cpu["errors"].toArray().isEmpty());
        continue;
      }
      EXPECT_EQ(cpu["loops"].toInt(), c.loopsOnFaultyCpu);
      EXPECT_EQ(cpu["passed"].toInt(), c.passedOnFaultyCpu);
      const QJsonArray errors = cpu["errors"].toArray();
      ASSERT_EQ(errors.size(), 1);
      EXPECT_EQ(errors[0]["kind"].toString(), "wrong_digits");
      EXPECT_EQ(errors[0]["loop"].toInt(), c.loop);
      EXPECT_EQ(cpu["error_counts"]["wrong_digits"].toInt(), 1);
      if (c.decimal > 0) {
        EXPECT_EQ(errors[0]["first_differing_decimal"].toInteger(), c.decimal);
      } else {
        EXPECT_TRUE(errors[0]["first_differing_decimal"].isNull());
        EXPECT_NE(errors[0]["detail"].toString().indexOf("unknown"), -1) << errors[0]["detail"].toString().toStdString();
      }
    }
    EXPECT_TRUE(report["verdict"]["machine_error"].toBool());
    const std::string verdict = report["verdict"]["text"].toString().toStdString();
    EXPECT_EQ(verdict.rfind("errors on CPU " + std::to_string(c.cpu) + " (wrong digits", 0), 0u) << verdict;
    EXPECT_NE(result.err.find(verdict), std::string::npos) << result.err;
    EXPECT_TRUE(Empty(dir_));
  }

  // The same first case as a person reads it.
  const Result text = RunToEnd(NOXEL_EXE, {"--stress", "--loops", "2", "--choice", "0", "--dir", Dir()},
                          {{"NOXEL_TEST_FAULT", "1:2"}});
  EXPECT_EQ(text.status, 4);
  EXPECT_NE(text.out.find("error: CPU 1 loop 2, "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("verdict: errors on CPU 1 (wrong digits from decimal 5,012, loop 2)\n"), std::string::npos)
      << text.out;
  EXPECT_EQ(text.err, "Noxel: errors on CPU 1 (wrong digits from decimal 5,012, loop 2)\n");
}

TEST_F(StabilityTest, WorkerKilledWithSigsegvIsACrashOfItsCpu) {
  NeedTwoCpus();
  const std::string log = (fs::current_path() / "crash.jsonl").string();
  const int target = cpus_[1];
  const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--loops", "3", "--choice", "0", "--json", "--log", log,
                                               "--dir", Dir()});
  // Signal the target CPU's worker; should that worker have ended before the
  // signal landed, try its next loop.
  const auto until = Clock::now() + std::chrono::seconds(120);
  bool crashed = false;
  pid_t last = 0;
  while (!crashed && Clock::now() < until) {
    const pid_t worker = WorkerOn(controller, dir_, target);
    if (worker != 0 && worker != last) {
      ::kill(worker, SIGSEGV);
      last = worker;
    }
    for (const QJsonObject& loop : Events(LogLines(log), "loop")) crashed = crashed || loop["outcome"] == "crash";
    if (!Alive(controller)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Result result = Finish(controller);
  EXPECT_EQ(result.status, 4) << result.err;
  const QJsonObject report = Json(result.out);
  int crashes = 0;
  for (const QJsonValue& value : report["cpus"].toArray()) {
    const QJsonObject cpu = value.toObject();
    SCOPED_TRACE(cpu["cpu"].toInt());
    // The CPU goes on after an error: every CPU runs its three loops.
    EXPECT_EQ(cpu["loops"].toInt(), 3);
    for (const QJsonValue& error : cpu["errors"].toArray()) {
      EXPECT_EQ(cpu["cpu"].toInt(), target);
      EXPECT_EQ(error["kind"].toString(), "crash");
      EXPECT_EQ(error["detail"].toString(), "SIGSEGV");
      ++crashes;
    }
    if (cpu["cpu"].toInt() != target) {
      EXPECT_EQ(cpu["passed"].toInt(), 3);
    }
  }
  EXPECT_GE(crashes, 1);
  EXPECT_NE(report["verdict"]["text"].toString().indexOf(QString("CPU %1 (crash (SIGSEGV)").arg(target)), -1)
      << report["verdict"]["text"].toString().toStdString();
  EXPECT_TRUE(Empty(dir_));
}

// A stopped worker never ends its loop: the test kills it after its CPU's
// bound (60 s here, as the loops take seconds) and goes on.
TEST_F(StabilityTest, StoppedWorkerIsReportedAsAHangWithinTheBound) {
  NeedTwoCpus();
  const std::string log = (fs::current_path() / "hang.jsonl").string();
  const int target = cpus_[1];
  const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--loops", "2", "--choice", "0", "--json", "--log", log,
                                               "--dir", Dir()});
  const auto until = Clock::now() + std::chrono::seconds(60);
  bool stopped = false;
  pid_t last = 0;
  while (!stopped && Clock::now() < until && Alive(controller)) {
    const pid_t worker = WorkerOn(controller, dir_, target);
    if (worker != 0 && worker != last) {
      ::kill(worker, SIGSTOP);
      last = worker;
      // Stopped, or had it ended already?
      for (int i = 0; i < 50 && !stopped; ++i) {
        const std::string stat = ReadText("/proc/" + std::to_string(worker) + "/stat");
        const std::size_t paren = stat.rfind(')');
        stopped = paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'T';
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(stopped) << "no worker on CPU " << target << " to stop";
  const Result result = Finish(controller);
  EXPECT_EQ(result.status, 4) << result.err;
  const QJsonObject report = Json(result.out);
  double longestWhole = 0;
  for (const QJsonValue& value : report["cpus"].toArray()) {
    longestWhole = std::max(longestWhole, value["loop_seconds"]["max"].toDouble());
  }
  int hangs = 0;
  for (const QJsonObject& loop : Events(LogLines(log), "loop")) {
    if (loop["outcome"].toString() != "hang") continue;
    ++hangs;
    EXPECT_EQ(loop["cpu"].toInt(), target);
    const double wall = loop["wall_seconds"].toDouble();
    EXPECT_GE(wall, 60.0);
    EXPECT_LE(wall, std::max(60.0, 4 * longestWhole) + 15.0);
  }
  EXPECT_EQ(hangs, 1);
  for (const QJsonValue& value : report["cpus"].toArray()) {
    const QJsonObject cpu = value.toObject();
    EXPECT_EQ(cpu["loops"].toInt(), 2);  // goes on after the hang
    EXPECT_EQ(cpu["error_counts"]["hang"].toInt(), cpu["cpu"].toInt() == target ? 1 : 0);
  }
  EXPECT_TRUE(Empty(dir_));
  EXPECT_TRUE(Processes(0, dir_).empty());
}

TEST_F(StabilityTest, MinutesEndTheTestOnTime) {
  const Result result = RunToEnd(NOXEL2M_EXE, {"--stress", "--minutes", "0.05", "--choice", "-1", "--json", "--dir", Dir()});
  EXPECT_EQ(result.status, 0) << result.err;
  const QJsonObject report = Json(result.out);
  // Three seconds, then the running loops are ended (they do not count).
  EXPECT_GE(report["elapsed_seconds"].toDouble(), 3.0);
  EXPECT_LT(report["elapsed_seconds"].toDouble(), 6.0);
  EXPECT_FALSE(report["verdict"]["stopped"].toBool());
  EXPECT_TRUE(Empty(dir_));
}

// Ctrl-C reaches the terminal's foreground process group: the controller
// alone (its workers have groups of their own).  It stops them, prints the
// report, removes its folders and exits 0 when no loop failed.
TEST_F(StabilityTest, StopSignalEndsWithTheReportAndNoFolderLeft) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string log = (fs::current_path() / "stop.jsonl").string();
    fs::remove(log);
    const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
    const bool looped = WaitForLoops(log, 2, 120);
    ::kill(-controller, signal);
    const Result result = Finish(controller);
    ASSERT_TRUE(looped);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\nstopped after "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nverdict: no errors in "), std::string::npos) << result.out;
    const std::vector<QJsonObject> lines = LogLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"].toString(), "end");
    EXPECT_TRUE(lines.back()["verdict"]["stopped"].toBool());
    EXPECT_TRUE(Empty(dir_));
    EXPECT_TRUE(Processes(0, dir_).empty());
  }
}

// The log is synced at every loop end; a controller killed outright leaves a
// whole line for every loop it saw end, and its workers die with it.
TEST_F(StabilityTest, LogHoldsEveryLoopWhenTheControllerIsKilled) {
  const std::string log = (fs::current_path() / "killed.jsonl").string();
  const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
  const bool looped = WaitForLoops(log, 3, 120);
  ::kill(controller, SIGKILL);
  Finish(controller);
  ASSERT_TRUE(looped);

  const std::vector<QJsonObject> lines = LogLines(log);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front()["event"].toString(), "start");
  EXPECT_EQ(lines.front()["program"].toString(), "Noxel-2M");
  EXPECT_TRUE(Events(lines, "end").empty());
  std::map<int, int> lastLoop;
  for (const QJsonObject& loop : Events(lines, "loop")) {
    const int cpu = loop["cpu"].toInt();
    EXPECT_TRUE(std::binary_search(cpus_.begin(), cpus_.end(), cpu)) << cpu;
    EXPECT_EQ(loop["loop"].toInt(), lastLoop[cpu] + 1) << "CPU " << cpu;
    lastLoop[cpu] = loop["loop"].toInt();
    EXPECT_EQ(loop["outcome"].toString(), "passed");
  }
  // The parent-death signal ends the workers.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Processes(0, dir_).empty());
}

TEST_F(StabilityTest, BadValuesAreRefusedBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string message;  // the start of stderr after "Noxel: "
  } cases[] = {
      {{"--stress", "--cpus", "99"}, {}, 2, "--cpus 99: CPU 99 is not among the CPUs this process may use ("},
      {{"--stress", "--cpus", "0,99,100"}, {}, 2, "--cpus 0,99,100: CPU 99 and 100 are not among the CPUs"},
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
      {{"--stress", "--loops", "1"}, {{"NOXEL_TEST_FAULT", "banana"}}, 2, "NOXEL_TEST_FAULT=banana: not CPU:LOOP"},
      {{"--stress", "--loops", "1", "--dir", "/nonexistent/noxel"}, {}, 3, "no folder for the test: /nonexistent/noxel: "},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--dir") == args.end()) {
      args.insert(args.end(), {"--dir", Dir()});
    }
    const Result result = RunToEnd(NOXEL_EXE, args, c.env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Noxel: " + c.message, 0), 0u) << result.err;
    const bool hint = result.err.find("\nTry 'Noxel --help' for more information.\n") != std::string::npos;
    EXPECT_EQ(hint, c.status == 2) << result.err;
    EXPECT_TRUE(Empty(dir_));
  }
}

TEST_F(StabilityTest, HelpListsTheTestsOptions) {
  for (const char* exe : {NOXEL_EXE, NOXEL2M_EXE}) {
    SCOPED_TRACE(exe);
    const Result help = RunToEnd(exe, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--stress", "--cpus <CPUS>", "--order <ORDER>", "--per-cpu <S>", "--loops <K>",
                               "--minutes <M>", "--pause <S>", "--stop-on-error", "--dir <D>", "--log <FILE>"}) {
      EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
  }
}

// The controller in process with stand-in workers (shell scripts) for the
// outcomes a healthy program never shows: a run error with the engine's
// message, death by other signals, a worker that cannot start.  The observer
// sees every loop start and end, then the end of the test.
class StabilityControllerTest : public StabilityTest {};

struct Recorder : stability::StabilityObserver {
  std::vector<std::string> events;
  void LoopStarted(int cpu, int loop) override {
    events.push_back("start " + std::to_string(cpu) + ":" + std::to_string(loop));
  }
  void LoopEnded(const stability::LoopRecord& record, const stability::CpuStats& stats) override {
    events.push_back("end " + std::to_string(record.cpu) + ":" + std::to_string(record.loop) + " " +
                     stability::OutcomeKey(record.outcome) + " (" + std::to_string(stats.loops) + ")");
  }
  void TestEnded(const stability::StabilityVerdict& verdict) override { events.push_back("ended " + verdict.text); }
};

TEST_F(StabilityControllerTest, StandInWorkersShowEveryOutcomeToTheObserver) {
  const int cpu = cpus_[0];
  const std::string c = std::to_string(cpu);
  struct Case {
    const char* name;
    const char* script;  // body of a /bin/sh script run as the worker
    stability::LoopOutcome outcome;
    std::string detail;
    int loops;           // the CPU goes on after an error, except when its worker cannot start
    int exitStatus;
  } cases[] = {
      {"run error with the engine's message",
       "echo 'Noxel: noxel18.tmp: ファイルの末尾以降を読み込みました.' >&2; exit 3",
       stability::LoopOutcome::kRunError, "noxel18.tmp: ファイルの末尾以降を読み込みました.", 2, 3},
      {"illegal instruction", "kill -ILL $$", stability::LoopOutcome::kCrash, "SIGILL", 2, 4},
      {"bus error", "kill -BUS $$", stability::LoopOutcome::kCrash, "SIGBUS", 2, 4},
      {"floating-point exception", "kill -FPE $$", stability::LoopOutcome::kCrash, "SIGFPE", 2, 4},
      {"unexpected exit status", "echo 'Noxel: odd' >&2; exit 9", stability::LoopOutcome::kRunError,
       "exit status 9: odd", 2, 3},
      {"worker cannot start", nullptr, stability::LoopOutcome::kRunError,
       "exit status 127: cannot start the worker program", 1, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string worker = (fs::current_path() / "worker.sh").string();
    fs::remove(worker);
    if (k.script != nullptr) {
      std::ofstream(worker) << "#!/bin/sh\n" << k.script << "\n";
      fs::permissions(worker, fs::perms::owner_all);
    }
    stability::StabilitySettings settings;
    ASSERT_FALSE(stability::ParseStabilityOption(settings, "cpus", c));
    settings.loopsPerCpu = 2;
    settings.choice = 0;
    settings.parentDir = Dir();
    Recorder recorder;
    stability::StabilityTest test(apps::NoxelProgram(), settings, worker);
    test.SetObserver(&recorder);
    ASSERT_FALSE(test.Start());
    while (test.Poll(100)) {
    }
    ASSERT_EQ(test.Loops().size(), static_cast<std::size_t>(k.loops));
    for (const stability::LoopRecord& loop : test.Loops()) {
      EXPECT_EQ(loop.outcome, k.outcome);
      EXPECT_EQ(loop.detail, k.detail);
    }
    const stability::StabilityVerdict verdict = test.Verdict();
    EXPECT_EQ(verdict.ExitStatus(), k.exitStatus);
    const std::string first = stability::DescribeError(test.Loops().front());
    EXPECT_EQ(verdict.text, "errors on CPU " + c + " (" + first + ", loop 1)");
    std::vector<std::string> expected;
    for (int loop = 1; loop <= k.loops; ++loop) {
      expected.push_back("start " + c + ":" + std::to_string(loop));
      expected.push_back("end " + c + ":" + std::to_string(loop) + " " + stability::OutcomeKey(k.outcome) + " (" +
                         std::to_string(loop) + ")");
    }
    expected.push_back("ended " + verdict.text);
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(Empty(dir_));
    // Stop after the end changes nothing and calls nobody.
    test.Stop();
    EXPECT_EQ(recorder.events.size(), expected.size());
  }
}

}  // namespace
