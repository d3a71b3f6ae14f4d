// The stability test as a user runs it: the real programs as controller and
// workers, real processes and signals, short choices; and the controller in
// process with stand-in workers (tests/stability/stand_in.cpp) for what a
// healthy program never does.  Faults come from outside (NOXEL_TEST_FAULT,
// signals sent to a worker, a competing process, a fake sysfs) and must be
// reported on the CPU they hit, as what they are: a machine error, or an
// environment stop that is none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stability/metrics.h"
#include "apps/programs.h"
#include "stability/controller.h"
#include "stability/outcome.h"
#include "stability/report.h"
#include "stability/sensors.h"
#include "stability/state_file.h"
#include "stability/system_file.h"
#include "stability/topology.h"
#include "tests/support/child_process.h"
#include "tests/support/stability_env.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadText;
using Clock = std::chrono::steady_clock;

using testing_support::Result;

pid_t Start(const char* exe, const std::vector<std::string>& args, const testing_support::Environment& env = {}) {
  return testing_support::StartProgram(exe, args, env);
}
Result Finish(pid_t pid) { return testing_support::FinishProgram(pid); }
Result RunToEnd(const char* exe, const std::vector<std::string>& args, const testing_support::Environment& env = {},
                const std::function<void()>& inChild = nullptr) {
  return testing_support::RunProgram(exe, args, env, inChild);
}

using testing_support::Alive;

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

double Median(std::vector<double> values) { return stability::Median(std::move(values)); }

struct Process {
  pid_t pid;
  char state;
  fs::path cwd;
};

// Processes whose parent is `parent` (0: any) and whose working directory is
// inside `under`.  A process may end while it is read: its files are read
// as the controller reads them, never throwing.
std::vector<Process> Processes(pid_t parent, const fs::path& under) {
  std::vector<Process> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    if (!stability::ReadSmallFile((entry.path() / "stat").string(), &stat, 1024)) continue;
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

// Files relative to a fake root, each holding one line.
void WriteTree(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, line] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << line << "\n";
  }
}

// A fake sysfs with one processor temperature and CPU 0's frequency.
void WriteFakeSysfs(const fs::path& root) {
  WriteTree(root, {{"class/hwmon/hwmon0/name", "k10temp"},
                   {"class/hwmon/hwmon0/temp1_label", "Tctl"},
                   {"class/hwmon/hwmon0/temp1_input", "65250"},
                   {"devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3450000"}});
}

// This process's cgroup v2 path ("/" at the root), or "" without one.
std::string UnifiedCgroup() {
  std::string text;
  if (!stability::ReadSmallFile("/proc/self/cgroup", &text, 16384)) return {};
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 3, "0::") == 0) return text.substr(at + 3, end - at - 3);
    at = end + 1;
  }
  return {};
}

// Processes that spin on `cpu` at this process's priority until ended:
// three of them, so that a worker of the idle class gets less than 10% of
// the CPU even when this test runs at the least priority (nice 19).
struct Competitors {
  explicit Competitors(int cpu) {
    for (pid_t& pid : pids) {
      pid = ::fork();
      if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof set, &set);
        volatile unsigned long long counter = 0;
        while (true) counter = counter + 1;
      }
    }
  }
  ~Competitors() {
    for (pid_t pid : pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t pids[3];
};

class StabilityTest : public testing_support::InStabilityEnvironment {
 protected:
  void SetUp() override {
    InStabilityEnvironment::SetUp();
    dir_ = tmp;
    cpus_ = stability::AllowedCpus();
  }
  std::string Dir() const { return dir_.string(); }
  std::string Path(const char* name) const { return (fs::current_path() / name).string(); }
  void NeedTwoCpus() {
    if (cpus_.size() < 2) GTEST_SKIP() << "needs two CPUs";
  }
  // Waits until `log` holds `count` lines of `event` or `seconds` pass;
  // false on a timeout.
  static bool WaitForLines(const std::string& log, const char* event, std::size_t count, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      if (fs::exists(log) && Events(LogLines(log), event).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until every CPU of the test has a loop line in `log`.
  bool WaitForEveryCpu(const std::string& log, double seconds) const {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      std::set<int> seen;
      if (fs::exists(log)) {
        for (const QJsonObject& loop : Events(LogLines(log), "loop")) seen.insert(loop["cpu"].toInt());
      }
      if (seen.size() == cpus_.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path dir_;
  std::vector<int> cpus_;
};

// ---------------------------------------------------------------------------
// Passing tests

TEST_F(StabilityTest, EveryCpuPassesItsLoopsTogetherAndTheFoldersGo) {
  WriteFakeSysfs("sys");
  const std::map<std::string, std::string> env = {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}};
  struct Case {
    const char* exe;
    const char* choice;
  } cases[] = {{NOXEL_EXE, "1"}, {NOXEL2M_EXE, "-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string log = Path("pass.jsonl");
    fs::remove(log);
    const Result result = RunToEnd(
        c.exe, {"--stress", "--cpus", "all", "--loops", "1", "--choice", c.choice, "--json", "--dir", Dir(), "--log", log},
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
      // Every CPU its loop; those done first went on until the last was.
      EXPECT_GE(cpu["loops"].toInt(), 1);
      EXPECT_EQ(cpu["passed"].toInt(), cpu["loops"].toInt());
      EXPECT_TRUE(cpu["tested"].toBool());
      EXPECT_TRUE(cpu["errors"].toArray().isEmpty());
      const QJsonObject seconds = cpu["loop_seconds"].toObject();
      EXPECT_GT(seconds["min"].toDouble(), 0.0);
      EXPECT_LE(seconds["min"].toDouble(), seconds["median"].toDouble());
      EXPECT_LE(seconds["median"].toDouble(), seconds["max"].toDouble());
      // Sampled from the (fake) sysfs.
      EXPECT_DOUBLE_EQ(cpu["temperature_c"]["peak"].toDouble(), 65.25);
      if (cpu["cpu"].toInt() == 0) {
        EXPECT_EQ(cpu["frequency_khz"]["peak"].toInteger(), 3'450'000);
      }
    }
    const std::vector<QJsonObject> lines = LogLines(log);
    const std::vector<QJsonObject> loops = Events(lines, "loop");
    const int total = report["verdict"]["loops"].toInt();
    EXPECT_EQ(static_cast<int>(loops.size()), total);
    EXPECT_EQ(report["verdict"]["text"].toString().toStdString(),
              "no errors in " + std::to_string(total) + (total == 1 ? " loop" : " loops") + " on " +
                  std::to_string(cpus_.size()) + (cpus_.size() == 1 ? " CPU" : " CPUs"));
    EXPECT_FALSE(report["verdict"]["stopped"].toBool());
    EXPECT_EQ(report["verdict"]["exit_status"].toInt(), 0);
    // One CPU alone and all loaded, as the log's loop lines give them.
    std::vector<double> alone, loaded;
    for (const QJsonObject& line : lines) {
      const bool passed = line["outcome"].toString() == "passed";
      if (passed && line["solo"].toBool() && !line["busy"].toBool()) alone.push_back(line["wall_seconds"].toDouble());
      if (passed && line["event"].toString() == "loop" && line["loaded"].toBool()) {
        loaded.push_back(line["wall_seconds"].toDouble());
      }
      // One process on one CPU: never more processor time than wall time
      // (both rounded to the millisecond).
      if (line["event"].toString() == "loop" || line["event"].toString() == "reference") {
        EXPECT_LE(line["cpu_seconds"].toDouble(), line["wall_seconds"].toDouble() + 0.002);
      }
      // Busy: the loop got less than 90% of its CPU.
      if (line["event"].toString() == "loop" || line["event"].toString() == "reference") {
        const double share = line["cpu_share"].toDouble();  // rounded to 0.001
        if (std::abs(share - 0.9) > 0.001) {
          EXPECT_EQ(line["busy"].toBool(), share < 0.9) << share;
        }
      }
    }
    if (alone.empty()) {
      EXPECT_TRUE(report["single_cpu_seconds"].isNull());
    } else {
      EXPECT_NEAR(report["single_cpu_seconds"].toDouble(), Median(alone), 0.0015);
    }
    if (cpus_.size() > 1) {
      // The reference loop runs alone on the first CPU and counts for none;
      // then every loop runs with every CPU loaded.
      const std::vector<QJsonObject> reference = Events(lines, "reference");
      ASSERT_EQ(reference.size(), 1u);
      EXPECT_EQ(reference[0]["cpu"].toInt(), cpus_[0]);
      EXPECT_EQ(reference[0]["loop"].toInt(), 0);
      EXPECT_TRUE(reference[0]["solo"].toBool());
      EXPECT_EQ(report["reference_loop"]["wall_seconds"].toDouble(), reference[0]["wall_seconds"].toDouble());
      for (const QJsonObject& loop : loops) {
        EXPECT_FALSE(loop["solo"].toBool());
        EXPECT_TRUE(loop["loaded"].toBool()) << "CPU " << loop["cpu"].toInt() << " loop " << loop["loop"].toInt();
      }
      EXPECT_NEAR(report["loaded_seconds"].toDouble(), Median(loaded), 0.0015);
      // --loops 1: the first loops of all CPUs ran at the same time.
      std::map<int, std::pair<double, double>> first;  // CPU -> start, end
      for (const QJsonObject& loop : loops) {
        if (loop["loop"].toInt() != 1) continue;
        const double end = loop["test_seconds"].toDouble();
        first[loop["cpu"].toInt()] = {end - loop["wall_seconds"].toDouble(), end};
      }
      ASSERT_EQ(first.size(), cpus_.size());
      for (const auto& [cpu, span] : first) {
        for (const auto& [other, otherSpan] : first) {
          EXPECT_LT(span.first, otherSpan.second) << "CPU " << cpu << " started after CPU " << other << " ended";
        }
      }
    } else {
      EXPECT_TRUE(report["reference_loop"].isNull());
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
    const std::string log = Path("cycle.jsonl");
    fs::remove(log);
    std::vector<std::string> args{"--stress", "--cpus", "cycle", "--choice", "0", "--log", log, "--dir", Dir()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = RunToEnd(NOXEL_EXE, args);
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    const std::vector<QJsonObject> lines = LogLines(log);
    EXPECT_TRUE(Events(lines, "reference").empty());  // the cycle's loops run alone themselves
    const std::vector<QJsonObject> loops = Events(lines, "loop");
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

// Loops running at the deadline finish and count; a test shorter than one
// loop says so and still tests every CPU once.
TEST_F(StabilityTest, MinutesEndTheTestOnTimeAndEveryCpuIsTested) {
  {
    const std::string log = Path("minutes.jsonl");
    const Result result = RunToEnd(
        NOXEL2M_EXE, {"--stress", "--minutes", "0.05", "--choice", "-1", "--json", "--dir", Dir(), "--log", log});
    EXPECT_EQ(result.status, 0) << result.err;
    const QJsonObject report = Json(result.out);
    const std::vector<QJsonObject> lines = LogLines(log);
    const double reference = cpus_.size() > 1 ? Events(lines, "reference").at(0)["wall_seconds"].toDouble() : 0;
    double longest = 0;
    for (const QJsonObject& loop : Events(lines, "loop")) longest = std::max(longest, loop["wall_seconds"].toDouble());
    // Three seconds of test after the reference loop, then the loops that
    // were running end by themselves (one loop at most), and count.
    EXPECT_GE(report["elapsed_seconds"].toDouble(), 3.0 + reference);
    EXPECT_LE(report["elapsed_seconds"].toDouble(), 3.0 + reference + longest + 1.0);
    for (const QJsonObject& loop : Events(lines, "loop")) EXPECT_EQ(loop["outcome"].toString(), "passed");
    EXPECT_FALSE(report["verdict"]["stopped"].toBool());
    EXPECT_EQ(report["verdict"]["tested_cpus"].toInt(), static_cast<int>(cpus_.size()));
  }
  {
    // 6 ms against a loop of tens of milliseconds.
    const std::string log = Path("short.jsonl");
    const Result result =
        RunToEnd(NOXEL_EXE, {"--stress", "--minutes", "0.0001", "--choice", "0", "--dir", Dir(), "--log", log});
    EXPECT_EQ(result.status, 0) << result.err << result.out;
    if (cpus_.size() > 1) {
      EXPECT_NE(result.out.find("note: --minutes 0.0001 (0.01 s) is shorter than one loop ("), std::string::npos)
          << result.out;
      EXPECT_TRUE(Events(LogLines(log), "reference").at(0)["shorter_than_a_loop"].toBool());
    }
    std::set<int> tested;
    for (const QJsonObject& loop : Events(LogLines(log), "loop")) tested.insert(loop["cpu"].toInt());
    EXPECT_EQ(tested.size(), cpus_.size());
    EXPECT_NE(result.out.find("verdict: no errors in "), std::string::npos) << result.out;
  }
  EXPECT_TRUE(Empty(dir_));
}

// ---------------------------------------------------------------------------
// Machine errors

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
    int loopsOnFaultyCpu, passedOnFaultyCpu;  // -1: at least as many as loops
  } cases[] = {
      {"all at once", NOXEL_EXE, {"--cpus", "all", "--loops", "2", "--choice", "0"}, "1:2", 1, 2, 5'012, -1, -1},
      {"held until a loop passes", NOXEL2M_EXE, {"--cpus", "cycle", "--loops", "2", "--choice", "-1"}, "0:1", 0, 1,
       32'758, 2, 1},
      {"no loop ever passes", NOXEL_EXE, {"--cpus", "0", "--loops", "1", "--choice", "0"}, "0:1", 0, 1, -1, 1, 0},
      // The CPU that made the error runs no more loops; the others go on.
      {"stop on error", NOXEL_EXE, {"--loops", "3", "--choice", "0", "--stop-on-error"}, "1:1", 1, 1, 5'012, 1, 0},
      {"in the reference loop", NOXEL_EXE, {"--loops", "1", "--choice", "0"}, "0:0", 0, 0, 5'012, -1, -1},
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
      if (c.loopsOnFaultyCpu >= 0) {
        EXPECT_EQ(cpu["loops"].toInt(), c.loopsOnFaultyCpu);
        EXPECT_EQ(cpu["passed"].toInt(), c.passedOnFaultyCpu);
      } else {
        const int wrong = c.loop > 0 ? 1 : 0;  // the reference loop is no loop of its CPU
        EXPECT_EQ(cpu["passed"].toInt(), cpu["loops"].toInt() - wrong);
      }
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

// A test on CPUs that do not start at 0: every place that names a CPU names
// its number, not its position in the test.
TEST_F(StabilityTest, EveryPlaceNamesTheCpuByItsNumber) {
  NeedTwoCpus();
  const int cpu = cpus_[1];
  const std::string number = std::to_string(cpu);
  const std::string log = Path("numbered.jsonl");
  // Loop 1 wrong, loop 2 passes and gives the reference that locates it.
  const Result result = RunToEnd(
      NOXEL_EXE, {"--stress", "--cpus", number, "--loops", "2", "--choice", "0", "--dir", Dir(), "--log", log},
      {{"NOXEL_TEST_FAULT", number + ":1"}});
  EXPECT_EQ(result.status, 4) << result.err;
  const std::vector<QJsonObject> lines = LogLines(log);
  EXPECT_EQ(lines.front()["settings"]["cpus"].toArray(), QJsonArray({cpu}));
  for (const QJsonObject& loop : Events(lines, "loop")) EXPECT_EQ(loop["cpu"].toInt(), cpu);
  const std::vector<QJsonObject> located = Events(lines, "located");
  ASSERT_EQ(located.size(), 1u);
  EXPECT_EQ(located[0]["cpu"].toInt(), cpu);
  EXPECT_EQ(located[0]["first_differing_decimal"].toInteger(), 5'012);
  EXPECT_NE(result.out.find("error: CPU " + number + " loop 1, "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\n" + number + "  "), std::string::npos) << result.out;  // the summary's row
  EXPECT_EQ(result.err, "Noxel: errors on CPU " + number + " (wrong digits from decimal 5,012, loop 1)\n");

  const Result json = RunToEnd(NOXEL_EXE, {"--stress", "--cpus", number, "--loops", "2", "--choice", "0", "--json",
                                           "--dir", Dir()},
                               {{"NOXEL_TEST_FAULT", number + ":1"}});
  const QJsonArray cpus = Json(json.out)["cpus"].toArray();
  ASSERT_EQ(cpus.size(), 1);
  EXPECT_EQ(cpus[0]["cpu"].toInt(), cpu);
  EXPECT_EQ(cpus[0]["errors"][0]["first_differing_decimal"].toInteger(), 5'012);
  EXPECT_TRUE(Empty(dir_));
}

// A worker ended by a signal from outside its program: a crash signal is a
// machine error of its CPU (exit 4); any other is an environment stop (exit
// 3) and no error.  Either way the CPU goes on with its loops.
TEST_F(StabilityTest, WorkersEndedBySignalsAreToldByTheSignal) {
  NeedTwoCpus();
  const int target = cpus_[1];
  const std::string t = std::to_string(target);
  struct Case {
    int signal;
    const char* outcome;   // the loop's "outcome" in the log
    const char* kind;      // the report's list: "errors" or "environment_stops"
    std::string detail;
    const char* stop;      // "stop" of an environment stop; "" for an error
    std::string verdict;   // in the verdict's text
    int status;
  } cases[] = {
      {SIGSEGV, "crash", "errors", "SIGSEGV", "", "CPU " + t + " (crash (SIGSEGV)", 4},
      {SIGKILL, "environment_stop", "environment_stops", "killed from outside (SIGKILL)", "killed",
       "; environment stops on CPU " + t + " (killed from outside (SIGKILL), loop ", 3},
      {SIGTERM, "environment_stop", "environment_stops", "killed from outside (SIGTERM)", "killed",
       "; environment stops on CPU " + t + " (killed from outside (SIGTERM), loop ", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const std::string log = Path("signalled.jsonl");
    fs::remove(log);
    const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--loops", "3", "--choice", "0", "--json", "--log", log,
                                                 "--dir", Dir()});
    // Signal the target CPU's worker; should that worker have ended before
    // the signal landed, its next loop's.
    const auto until = Clock::now() + std::chrono::seconds(120);
    bool seen = false;
    pid_t last = 0;
    while (!seen && Clock::now() < until && Alive(controller)) {
      const pid_t worker = WorkerOn(controller, dir_, target);
      if (worker != 0 && worker != last) {
        ::kill(worker, c.signal);
        last = worker;
      }
      for (const QJsonObject& loop : Events(LogLines(log), "loop")) seen = seen || loop["outcome"] == c.outcome;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Result result = Finish(controller);
    ASSERT_TRUE(seen) << "no worker on CPU " << target << " to signal";
    EXPECT_EQ(result.status, c.status) << result.err;
    const QJsonObject report = Json(result.out);
    int told = 0;
    for (const QJsonValue& value : report["cpus"].toArray()) {
      const QJsonObject cpu = value.toObject();
      SCOPED_TRACE(cpu["cpu"].toInt());
      EXPECT_GE(cpu["loops"].toInt(), 3);  // goes on after the signal
      for (const char* kind : {"errors", "environment_stops"}) {
        for (const QJsonValue& ended : cpu[kind].toArray()) {
          EXPECT_EQ(cpu["cpu"].toInt(), target);
          EXPECT_EQ(std::string(kind), c.kind);
          EXPECT_EQ(ended["kind"].toString().toStdString(), c.outcome);
          EXPECT_EQ(ended["detail"].toString().toStdString(), c.detail);
          if (*c.stop != '\0') {
            EXPECT_EQ(ended["stop"].toString().toStdString(), c.stop);
          }
          ++told;
        }
      }
      if (cpu["cpu"].toInt() != target) {
        EXPECT_EQ(cpu["passed"].toInt(), cpu["loops"].toInt());
      }
      if (*c.stop != '\0') {
        EXPECT_EQ(cpu["error_counts"]["crash"].toInt(), 0);
        EXPECT_EQ(cpu["error_counts"]["run_error"].toInt(), 0);
        EXPECT_EQ(cpu["error_counts"]["environment_stop"].toInt(), cpu["environment_stops"].toArray().size());
      }
    }
    EXPECT_GE(told, 1);
    EXPECT_EQ(report["verdict"]["machine_error"].toBool(), c.status == 4);
    EXPECT_EQ(report["verdict"]["environment_stop"].toBool(), *c.stop != '\0');
    const std::string verdict = report["verdict"]["text"].toString().toStdString();
    EXPECT_NE(verdict.find(c.verdict), std::string::npos) << verdict;
    EXPECT_TRUE(Empty(dir_));
  }
}

// ---------------------------------------------------------------------------
// Environment stops

// Ctrl-C reaches the terminal's foreground process group: the controller
// alone (its workers have groups of their own).  It stops them, prints the
// report, removes its folders and exits 0 when every CPU finished a loop
// without error.
TEST_F(StabilityTest, StopSignalEndsWithTheReportAndNoFolderLeft) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string log = Path("stop.jsonl");
    fs::remove(log);
    const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
    const bool looped = WaitForEveryCpu(log, 120);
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

// Stopped before a CPU finished any loop: that CPU was not tested, and the
// test cannot pass.
TEST_F(StabilityTest, CpusWithoutAFinishedLoopAreNotTested) {
  const std::string log = Path("untested.jsonl");
  // The reference loop (or the first loop of one CPU) at the largest choice
  // takes seconds; the stop comes as soon as the test has started.
  const pid_t controller = Start(NOXEL_EXE, {"--stress", "--choice", "4", "--log", log, "--dir", Dir()});
  const bool started = WaitForLines(log, "start", 1, 60);
  ::kill(controller, SIGINT);
  const Result result = Finish(controller);
  ASSERT_TRUE(started);
  EXPECT_EQ(result.status, 3) << result.err << result.out;
  const std::string all = cpus_.size() == 1 ? std::to_string(cpus_[0])
                                            : std::to_string(cpus_[0]) + (cpus_.size() == 2 ? " and " : ", ");
  EXPECT_NE(result.out.find("verdict: no errors in 0 loops on 0 CPUs; not tested: CPU " + all), std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("not tested: CPU "), std::string::npos) << result.err;
  EXPECT_TRUE(Empty(dir_));
}

// Out-of-memory kills are told by the kernel's count of them: here a fake
// cgroup tree whose memory.events the stand-in raises before it dies by
// SIGKILL, as the killer would.
TEST_F(StabilityTest, OutOfMemoryKillIsNamedAsSuch) {
  const std::string cgroup = UnifiedCgroup();
  if (cgroup.empty()) GTEST_SKIP() << "no cgroup v2 path";
  const fs::path events = fs::current_path() / "sys/fs/cgroup" / fs::path(cgroup).relative_path() / "memory.events";
  WriteTree("sys", {{(fs::path("fs/cgroup") / fs::path(cgroup).relative_path() / "memory.events").string(),
                     "low 0\nhigh 0\nmax 3\noom 1\noom_kill 0"}});
  const std::string worker = Path("oom.sh");
  std::ofstream(worker) << "#!/bin/sh\nprintf 'low 0\\nhigh 0\\nmax 4\\noom 2\\noom_kill 1\\n' > '" << events.string()
                        << "'\nkill -KILL $$\n";
  fs::permissions(worker, fs::perms::owner_all);
  stability::SetSysfsRoot((fs::current_path() / "sys").string());
  stability::StabilitySettings settings;
  ASSERT_FALSE(stability::ParseStabilityOption(settings, "cpus", std::to_string(cpus_[0])));
  settings.loopsPerCpu = 1;
  settings.choice = 0;
  settings.parentDir = Dir();
  stability::StabilityTest test(apps::NoxelProgram(), settings, worker);
  ASSERT_FALSE(test.Start());
  while (test.Poll(100)) {
  }
  stability::SetSysfsRoot("");
  ASSERT_EQ(test.Loops().size(), 1u);
  EXPECT_EQ(test.Loops()[0].outcome, stability::LoopOutcome::kEnvironmentStop);
  EXPECT_EQ(test.Loops()[0].stopCause, stability::StopCause::kOutOfMemory);
  EXPECT_EQ(stability::DescribeError(test.Loops()[0]), "killed by the out-of-memory killer");
  EXPECT_EQ(test.Verdict().ExitStatus(), 3);
  EXPECT_FALSE(test.Verdict().machineError);
}

// The memory check reads the cgroup's limit beside MemAvailable: a fake
// cgroup with 30 MiB left refuses two Noxel-2M workers (56 MiB each).
TEST_F(StabilityTest, MemoryLimitOfTheCgroupIsCheckedAtStart) {
  const std::string cgroup = UnifiedCgroup();
  if (cgroup.empty()) GTEST_SKIP() << "no cgroup v2 path";
  const fs::path own = fs::path("fs/cgroup") / fs::path(cgroup).relative_path();
  WriteTree("sys", {{(own / "memory.max").string(), "41943040"}, {(own / "memory.current").string(), "10485760"}});
  const Result result = RunToEnd(NOXEL2M_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1", "--dir",
                                               Dir()},
                                 {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Noxel-2M: not enough memory: 1 worker needs 56 MiB, 30 MiB left under the memory limit of cgroup " +
                            cgroup + " (memory.max 40 MiB).\n");
  EXPECT_TRUE(Empty(dir_));
}

// ---------------------------------------------------------------------------
// Bounds (stand-in workers, in process)

class StabilityControllerTest : public StabilityTest {
 protected:
  // Runs the controller in process on `cpus` with the stand-in as worker
  // and the plan in the environment; returns once the test has ended.
  std::unique_ptr<stability::StabilityTest> Run(const std::vector<int>& cpus, const std::map<std::string, std::string>& plan,
                                                int loops, const std::string& log = {},
                                                const std::function<void(stability::StabilityTest&)>& during = nullptr,
                                                const stability::LoopBounds& bounds = {}) {
    for (const auto& [name, value] : plan) ::setenv(name.c_str(), value.c_str(), 1);
    stability::StabilitySettings settings;
    settings.mode = stability::StabilityMode::kList;
    settings.cpus = cpus;
    settings.loopsPerCpu = loops;
    settings.choice = 0;
    settings.parentDir = Dir();
    settings.logPath = log;
    auto test = std::make_unique<stability::StabilityTest>(apps::NoxelProgram(), settings, STAND_IN_EXE);
    test->SetBounds(bounds);
    EXPECT_FALSE(test->Start());
    while (test->Poll(100)) {
      if (during) during(*test);
    }
    for (const auto& [name, value] : plan) ::unsetenv(name.c_str());
    EXPECT_TRUE(Empty(dir_));
    return test;
  }
};

// The busy mark says that other work took the CPU: a loop that waited for
// it; not one that slept or read files (start-up, I/O).
TEST_F(StabilityControllerTest, BusyMeansOtherWorkTookTheCpu) {
  const int cpu = cpus_.back();
  {
    // Sleeps a second: its time is its own.
    const std::string script = Path("sleeper.sh");
    std::ofstream(script) << "#!/bin/sh\nsleep 1\n";
    fs::permissions(script, fs::perms::owner_all);
    stability::StabilitySettings settings;
    ASSERT_FALSE(stability::ParseStabilityOption(settings, "cpus", std::to_string(cpu)));
    settings.loopsPerCpu = 1;
    settings.choice = 0;
    settings.parentDir = Dir();
    stability::StabilityTest test(apps::NoxelProgram(), settings, script);
    ASSERT_FALSE(test.Start());
    while (test.Poll(100)) {
    }
    ASSERT_EQ(test.Loops().size(), 1u);
    const stability::LoopRecord& loop = test.Loops()[0];
    if (loop.waitSeconds < 0) GTEST_SKIP() << "no /proc/PID/schedstat";
    EXPECT_LT(loop.CpuRatio(), 0.5);
    EXPECT_FALSE(loop.Busy()) << loop.waitSeconds << " s waited of " << loop.wallSeconds;
    EXPECT_FALSE(test.Cpus()[0].Busy());
  }
  {
    // Spins in the idle class beside processes that spin at the ordinary
    // priority on the same CPU: it gets a few percent of it.
    const Competitors competitors(cpu);
    const auto test = Run({cpu}, {{"STAND_IN_PLAN", "nice-spin"}}, 1, {}, [](stability::StabilityTest& running) {
      const stability::CpuStats& stats = running.Cpus()[0];
      if (stats.busyNow) running.Stop();
      if (running.ElapsedSeconds() > 30) running.Stop();
    });
    EXPECT_LT(test->ElapsedSeconds(), 30) << "never marked busy";
  }
}

// A crash on one CPU and a run error on another: the machine error decides
// the exit status; every kind of end keeps its name.
TEST_F(StabilityControllerTest, StandInWorkersShowEveryOutcome) {
  const int cpu = cpus_[0];
  const std::string c = std::to_string(cpu);
  struct Case {
    const char* name;
    const char* plan;
    stability::LoopOutcome outcome;
    std::string detail;
    int loops;  // the CPU goes on after an error, except when its worker cannot start
    int exitStatus;
  } cases[] = {
      {"run error with the engine's message", "exit=3", stability::LoopOutcome::kRunError, "stand-in exit 3", 2, 3},
      {"unexpected exit status", "exit=9", stability::LoopOutcome::kRunError, "exit status 9: stand-in exit 9", 2, 3},
      {"worker cannot start", "exit=127", stability::LoopOutcome::kRunError, "exit status 127: stand-in exit 127", 1, 3},
      {"segmentation fault", "signal=11", stability::LoopOutcome::kCrash, "SIGSEGV", 2, 4},
      {"illegal instruction", "signal=4", stability::LoopOutcome::kCrash, "SIGILL", 2, 4},
      {"bus error", "signal=7", stability::LoopOutcome::kCrash, "SIGBUS", 2, 4},
      {"floating-point exception", "signal=8", stability::LoopOutcome::kCrash, "SIGFPE", 2, 4},
      {"abort", "signal=6", stability::LoopOutcome::kCrash, "SIGABRT", 2, 4},
      {"trap", "signal=5", stability::LoopOutcome::kCrash, "SIGTRAP", 2, 4},
      {"bad system call", "signal=31", stability::LoopOutcome::kCrash, "SIGSYS", 2, 4},
      {"killed", "signal=9", stability::LoopOutcome::kEnvironmentStop, "killed from outside (SIGKILL)", 2, 3},
      {"terminated", "signal=15", stability::LoopOutcome::kEnvironmentStop, "killed from outside (SIGTERM)", 2, 3},
      {"interrupted", "signal=2", stability::LoopOutcome::kEnvironmentStop, "killed from outside (SIGINT)", 2, 3},
      {"hung up", "signal=1", stability::LoopOutcome::kEnvironmentStop, "killed from outside (SIGHUP)", 2, 3},
      {"quit", "signal=3", stability::LoopOutcome::kEnvironmentStop, "killed from outside (SIGQUIT)", 2, 3},
      // The program's own clean-up after SIGTERM: exit status 128 + 15.
      {"cleaned up after SIGTERM", "exit=143", stability::LoopOutcome::kEnvironmentStop,
       "killed from outside (SIGTERM)", 2, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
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
    } recorder;
    ::setenv("STAND_IN_PLAN", k.plan, 1);
    stability::StabilitySettings settings;
    ASSERT_FALSE(stability::ParseStabilityOption(settings, "cpus", c));
    settings.loopsPerCpu = 2;
    settings.choice = 0;
    settings.parentDir = Dir();
    stability::StabilityTest test(apps::NoxelProgram(), settings, STAND_IN_EXE);
    test.SetObserver(&recorder);
    ASSERT_FALSE(test.Start());
    while (test.Poll(100)) {
    }
    ::unsetenv("STAND_IN_PLAN");
    ASSERT_EQ(test.Loops().size(), static_cast<std::size_t>(k.loops));
    for (const stability::LoopRecord& loop : test.Loops()) {
      EXPECT_EQ(loop.outcome, k.outcome);
      EXPECT_EQ(loop.detail, k.detail);
    }
    const stability::StabilityVerdict verdict = test.Verdict();
    EXPECT_EQ(verdict.ExitStatus(), k.exitStatus);
    const std::string first = stability::DescribeError(test.Loops().front());
    if (k.outcome == stability::LoopOutcome::kEnvironmentStop) {
      EXPECT_EQ(verdict.text.rfind("no errors in 0 loops on 0 CPUs; environment stops on CPU " + c + " (" + first +
                                       ", loop 1); not tested: CPU " + c + " (no loop finished in ",
                                   0),
                0u)
          << verdict.text;
      EXPECT_EQ(test.Cpus()[0].ErrorCount(), 0);
    } else {
      EXPECT_EQ(verdict.text, "errors on CPU " + c + " (" + first + ", loop 1)");
    }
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

  // Two CPUs, two kinds: a crash is a machine error, whatever else happened.
  if (cpus_.size() >= 2) {
    const auto test = Run({cpus_[0], cpus_[1]},
                          {{"STAND_IN_PLAN_cpu" + std::to_string(cpus_[0]), "pass,signal=11"},
                           {"STAND_IN_PLAN_cpu" + std::to_string(cpus_[1]), "exit=3"}},
                          1);
    const stability::StabilityVerdict verdict = test->Verdict();
    EXPECT_TRUE(verdict.machineError);
    EXPECT_TRUE(verdict.runError);
    EXPECT_EQ(verdict.ExitStatus(), 4);
  }
}

// A log that cannot be written costs one warning; the test goes on and
// gives its verdict.  Here the file size limit stops the log after a few
// lines (SIGXFSZ ignored, as the program's caller may leave it).
TEST_F(StabilityControllerTest, FailingLogWritesWarnOnceAndTheTestGoesOn) {
  const std::string log = Path("limited.jsonl");
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen("child.err", "w", stderr) == nullptr) ::_exit(102);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1500, 1500};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::setenv("STAND_IN_PLAN", "pass", 1);
    stability::StabilitySettings settings;
    stability::ParseStabilityOption(settings, "cpus", std::to_string(cpus_[0]));
    settings.loopsPerCpu = 8;
    settings.choice = 0;
    settings.parentDir = Dir();
    settings.logPath = log;
    stability::StabilityTest test(apps::NoxelProgram(), settings, STAND_IN_EXE);
    if (test.Start()) ::_exit(100);
    while (test.Poll(100)) {
    }
    ::_exit(test.Verdict().loops == 8 ? test.Verdict().ExitStatus() : 101);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = ReadText("child.err");
  EXPECT_EQ(err, "Noxel: --log " + log + ": File too large; the test goes on.\n");
  EXPECT_LE(fs::file_size(log), 1500u);
}

// The log is a regular file or /dev/null: a FIFO (with or without a
// reader), a directory or a device is refused at once, before anything
// starts; /dev/null takes the lines without a word.
TEST_F(StabilityTest, LogIsARegularFileOrDevNull) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_directory("folder");
  struct Case {
    const char* name;
    std::string path;
    bool reader;  // a process holds the FIFO open for reading
    int status;
    std::string err;
  } cases[] = {
      {"FIFO without a reader", Path("fifo"), false, 2,
       "Noxel: --log " + Path("fifo") + ": a FIFO; the log is a regular file or /dev/null.\n"},
      {"FIFO with a reader", Path("fifo"), true, 2,
       "Noxel: --log " + Path("fifo") + ": a FIFO; the log is a regular file or /dev/null.\n"},
      {"directory", Path("folder"), false, 2,
       "Noxel: --log " + Path("folder") + ": a directory; the log is a regular file or /dev/null.\n"},
      {"device", "/dev/zero", false, 2, "Noxel: --log /dev/zero: a device; the log is a regular file or /dev/null.\n"},
      {"null", "/dev/null", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reader = -1;
    if (c.reader) reader = ::open("fifo", O_RDONLY | O_NONBLOCK);
    const auto started = Clock::now();
    const Result result = RunToEnd(NOXEL_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1",
                                               "--choice", "0", "--log", c.path, "--dir", Dir()});
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 2) {
      EXPECT_EQ(result.err, c.err + "Try 'Noxel --help' for more information.\n");
      EXPECT_EQ(result.out, "");
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(Empty(dir_));
  }
}

// Private folders whose controller is gone are removed by the next test in
// the same parent; one whose lock is held, or one without a lock file, stays.
TEST_F(StabilityTest, StaleFoldersOfKilledControllersAreRemoved) {
  const fs::path stale = dir_ / "noxel-stability.AbC123";
  const fs::path held = dir_ / "noxel-stability.XyZ789";
  const fs::path foreign = dir_ / "noxel-stability.NoLock";
  for (const fs::path& folder : {stale, held, foreign}) fs::create_directories(folder / "cpu0");
  std::ofstream(stale / "cpu0/noxel.dat") << "3.14";
  std::ofstream(stale / "lock");
  std::ofstream(held / "lock");
  // As a live controller holds its lock.
  const int lock = ::open((held / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const Result result = RunToEnd(NOXEL_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1",
                                             "--choice", "0", "--dir", Dir()});
  ::close(lock);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("note: removed 1 private folder left in " + Dir() + " by earlier tests.\n"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(foreign));

  // And a real one: a controller killed outright leaves its folder, which
  // the next test removes.
  fs::remove_all(held);
  fs::remove_all(foreign);
  const std::string log = Path("killed.jsonl");
  const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
  const bool looped = WaitForLines(log, "loop", 1, 120);
  ::kill(controller, SIGKILL);
  Finish(controller);
  ASSERT_TRUE(looped);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(Empty(dir_));
  const Result next = RunToEnd(NOXEL_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1",
                                           "--choice", "0", "--json", "--dir", Dir()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(Empty(dir_));
}

// Damaged sensor files (a FIFO, a device, numbers out of range) neither
// stall nor grow the controller: the test runs and shows n/a.
TEST_F(StabilityTest, DamagedSensorFilesAreNotAvailable) {
  WriteTree("sys", {{"class/hwmon/hwmon0/name", "k10temp"},
                    {"class/hwmon/hwmon0/temp1_label", "Tctl"},
                    {"class/hwmon/hwmon0/temp2_label", "Tccd1"},
                    {"class/hwmon/hwmon0/temp2_input", "99999999999999999999"}});
  ASSERT_EQ(::mkfifo("sys/class/hwmon/hwmon0/temp1_input", 0600), 0);
  for (int cpu : cpus_) {
    const fs::path freq = fs::path("sys/devices/system/cpu") / ("cpu" + std::to_string(cpu)) / "cpufreq";
    fs::create_directories(freq);
    fs::create_symlink("/dev/zero", freq / "scaling_cur_freq");
  }
  const Result result = RunToEnd(NOXEL_EXE, {"--stress", "--loops", "2", "--choice", "0", "--json", "--dir", Dir()},
                                 {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}});
  EXPECT_EQ(result.status, 0) << result.err;
  const QJsonObject report = Json(result.out);
  for (const QJsonValue& cpu : report["cpus"].toArray()) {
    EXPECT_TRUE(cpu["temperature_c"]["peak"].isNull());
    EXPECT_TRUE(cpu["frequency_khz"]["peak"].isNull());
  }
}

// The log is synced at every loop end; a controller killed outright leaves a
// whole line for every loop it saw end, and its workers die with it.
TEST_F(StabilityTest, LogHoldsEveryLoopWhenTheControllerIsKilled) {
  const std::string log = Path("killed.jsonl");
  const pid_t controller = Start(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
  const bool looped = WaitForLines(log, "loop", 3, 120);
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
  // Past the CPUs this process may use, named as ranges.
  std::vector<int> outside;
  for (int cpu = 0; cpu < 1024; ++cpu) {
    if (!std::binary_search(cpus_.begin(), cpus_.end(), cpu)) outside.push_back(cpu);
  }
  const std::string allowed = stability::CpuRanges(cpus_);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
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

// The report as a person reads it: the header names the CPUs of the machine
// the test leaves out (here by the affinity taskset would set), one loop is
// "1 loop", and the summary's columns line up whatever their cells hold
// ("°C" is one column, a busy mark does not run into the median).
TEST_F(StabilityTest, ReportNamesWhatIsLeftOutAndItsColumnsLineUp) {
  NeedTwoCpus();
  if (stability::OnlineCpus().size() < 2) GTEST_SKIP() << "the machine's online CPUs are unknown";
  WriteFakeSysfs("sys");
  WriteTree("sys", {{"devices/system/cpu/online", stability::CpuRanges(stability::OnlineCpus(), false)}});
  const int kept = cpus_[0];
  const Result result = RunToEnd(
      NOXEL_EXE, {"--stress", "--loops", "1", "--choice", "0", "--dir", Dir()},
      {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}}, [kept] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(kept, &set);
        ::sched_setaffinity(0, sizeof set, &set);
      });
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<int> left;
  for (int cpu : stability::OnlineCpus()) {
    if (cpu != kept) left.push_back(cpu);
  }
  EXPECT_EQ(result.out.rfind("Noxel stability test, choice 0: CPU " + std::to_string(kept) +
                                 " all at once, 1 loop per CPU\nnote: CPU " + stability::CpuRanges(left) +
                                 " of this machine " + (left.size() == 1 ? "is" : "are") +
                                 " left out: this process may not run there (taskset, cgroup).\n",
                             0),
            0u)
      << result.out;
  // The table: a heading and one row, the same width in columns, each
  // column ending where its heading does.
  const std::size_t head = result.out.find("\nCPU    loops");
  ASSERT_NE(head, std::string::npos) << result.out;
  const std::size_t headEnd = result.out.find('\n', head + 1);
  const std::string heading = result.out.substr(head + 1, headEnd - head - 1);
  const std::string row = result.out.substr(headEnd + 1, result.out.find('\n', headEnd + 1) - headEnd - 1);
  const auto columns = [](const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
  };
  EXPECT_EQ(columns(row), columns(heading)) << heading << "\n" << row;
  EXPECT_NE(row.find("65.2 °C"), std::string::npos) << row;
  EXPECT_EQ(row.find("sbusy"), std::string::npos) << row;
}

// Signals ignored when the program started (nohup, a shell's background
// job) stay ignored: SIGHUP does not stop such a test; SIGINT still does.
TEST_F(StabilityTest, SignalsIgnoredAtStartStayIgnored) {
  const std::string log = Path("nohup.jsonl");
  const pid_t controller = testing_support::StartProgram(
      NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()}, {}, [] { ::signal(SIGHUP, SIG_IGN); });
  const bool looped = WaitForEveryCpu(log, 120);
  ::kill(controller, SIGHUP);
  const std::size_t before = Events(LogLines(log), "loop").size();
  const bool goesOn = WaitForLines(log, "loop", before + 2, 120);
  EXPECT_TRUE(Alive(controller));
  ::kill(controller, SIGINT);
  const Result result = Finish(controller);
  ASSERT_TRUE(looped);
  EXPECT_TRUE(goesOn);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\nverdict: no errors in "), std::string::npos) << result.out;
}

TEST_F(StabilityTest, HelpListsTheTestsOptions) {
  for (const char* exe : {NOXEL_EXE, NOXEL2M_EXE}) {
    SCOPED_TRACE(exe);
    const Result help = RunToEnd(exe, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--stress", "--cpus <CPUS>", "--order <ORDER>", "--per-cpu <S>", "--loops <K>",
                               "--minutes <M>", "--pause <S>", "--stop-on-error", "--retest <N>", "--dir <D>",
                               "--log <FILE>", "--resume", "--resume-retry"}) {
      EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
  }
}

// The sensors are read once a second while a loop runs, not only at its
// end; the live lines say what a CPU does, also once the test is over.
TEST_F(StabilityControllerTest, SensorsFollowTheRunningLoopAndTheLiveLinesItsEnd) {
  WriteTree("sys", {{"class/hwmon/hwmon0/name", "coretemp"},
                    {"class/hwmon/hwmon0/temp1_label", "Package id 0"},
                    {"class/hwmon/hwmon0/temp1_input", "50000"}});
  stability::SetSysfsRoot((fs::current_path() / "sys").string());
  const std::string script = Path("slow.sh");
  std::ofstream(script) << "#!/bin/sh\nsleep 4\n";
  fs::permissions(script, fs::perms::owner_all);
  stability::StabilitySettings settings;
  settings.mode = stability::StabilityMode::kList;
  settings.cpus = {cpus_[0]};
  settings.loopsPerCpu = 1;
  settings.choice = 0;
  settings.parentDir = Dir();
  stability::StabilityTest test(apps::NoxelProgram(), settings, script);
  std::FILE* screen = std::tmpfile();
  stability::StabilityConsole console(test, screen, true);
  ASSERT_FALSE(test.Start());
  console.Header();
  test.SetObserver(&console);
  bool changed = false, seen = false;
  const auto started = Clock::now();
  while (test.Poll(100)) {
    if (!changed && Clock::now() - started > std::chrono::milliseconds(500)) {
      std::ofstream("sys/class/hwmon/hwmon0/temp1_input") << "71500\n";
      changed = true;
    }
    const stability::CpuStats& stats = test.Cpus()[0];
    seen = seen || (stats.running && stats.lastTemperatureC == 71.5);
  }
  stability::SetSysfsRoot("");
  EXPECT_TRUE(seen) << "the temperature was not read while the loop ran";
  std::rewind(screen);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, screen)) text.append(buffer, n);
  std::fclose(screen);
  EXPECT_EQ(text.rfind("Noxel stability test, choice 0: CPU " + std::to_string(cpus_[0]) + " all at once, 1 loop per CPU\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("loop 1 running"), std::string::npos) << text;
  EXPECT_NE(text.find("71.5 °C"), std::string::npos) << text;
  // The last drawing: the CPU is done, not "waiting".
  const std::string last = text.substr(text.rfind("\r\033[K"));
  EXPECT_NE(last.find(" done "), std::string::npos) << last;
}

// The controller's memory stays within its bound however many loops end:
// the recent loops, the kept errors, the statistics' samples.
TEST_F(StabilityControllerTest, WhatATestKeepsIsBounded) {
  const int loops = 600;
  const auto test = Run({cpus_[0]}, {{"STAND_IN_PLAN", "pass,pass,exit=3,pass"}}, loops);
  const stability::CpuStats& stats = test->Cpus()[0];
  EXPECT_EQ(stats.loops, loops);
  EXPECT_EQ(stats.ErrorCount(), 1);
  EXPECT_EQ(test->Loops().size(), stability::StabilityTest::kRecentLoops);
  EXPECT_EQ(test->Loops().back().loop, loops);
  EXPECT_EQ(stats.loopSeconds.Count(), loops - 1);
}

// ---------------------------------------------------------------------------
// Bounds: the controller's own, set small (SetBounds), so that each case
// takes seconds; their real values are tested in bounds_test.cpp.

// A loop that spins on is a hang once it has had the processor-time bound;
// one that sleeps though nothing else wants its CPU makes no progress, a
// hang too; one starved by other work on its CPU, or stopped from outside,
// is an environment stop and no hang; the very first loop, with nothing to
// compare with, may run longer than the floor.  The CPU goes on after each.
TEST_F(StabilityControllerTest, BoundsTellAHangFromAStarvedOrStoppedWorker) {
  const int cpu = cpus_.back();
  const std::string c = std::to_string(cpu);
  stability::LoopBounds bounds;
  bounds.floorSeconds = 2;
  bounds.firstLoopHangSeconds = 5;
  bounds.firstLoopStarveSeconds = 10;
  struct Case {
    const char* name;
    const char* plan;
    int loops;
    bool competitors;  // three processes spin on the CPU at this priority
    std::size_t index;  // the loop the case is about
    stability::LoopOutcome outcome;
    stability::StopCause stop;
    std::string detail;  // "" : checked apart (the starved share)
    double leastSeconds;  // of processor time (a hang, a long first loop) or wall time (a stop)
    int exitStatus;
  } cases[] = {
      {"spins on", "pass,spin,pass", 3, false, 1, stability::LoopOutcome::kHang, stability::StopCause::kNone,
       "no end after 2 s of processor time; killed", 2, 4},
      {"sleeps on a free CPU", "pass,sleep", 2, false, 1, stability::LoopOutcome::kHang, stability::StopCause::kNone,
       "no progress for 2 s although CPU " + c + " was free; killed", 0, 4},
      {"starved", "pass,nice-spin,pass", 3, true, 1, stability::LoopOutcome::kEnvironmentStop,
       stability::StopCause::kStarved, "", 0, 3},
      {"stopped from outside", "pass,signal=19,pass", 3, false, 1, stability::LoopOutcome::kEnvironmentStop,
       stability::StopCause::kStopped, "stopped from outside (SIGSTOP)", 0, 3},
      {"first loop longer than the floor", "spin-cpu=3,pass", 2, false, 0, stability::LoopOutcome::kPassed,
       stability::StopCause::kNone, "", 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<stability::StabilityTest> test;
    {
      std::unique_ptr<Competitors> competitors;
      if (k.competitors) competitors = std::make_unique<Competitors>(cpu);
      test = Run({cpu}, {{"STAND_IN_PLAN", k.plan}}, k.loops, {}, nullptr, bounds);
    }
    std::vector<stability::LoopRecord> loops(test->Loops().begin(), test->Loops().end());
    ASSERT_EQ(loops.size(), static_cast<std::size_t>(k.loops));
    const stability::LoopRecord& loop = loops[k.index];
    if (k.outcome == stability::LoopOutcome::kHang && loop.hangCause == stability::HangCause::kNoProgress &&
        loop.waitSeconds < 0) {
      GTEST_SKIP() << "no /proc/PID/schedstat";
    }
    EXPECT_EQ(loop.outcome, k.outcome) << loop.detail;
    EXPECT_EQ(loop.stopCause, k.stop);
    if (k.stop == stability::StopCause::kStarved) {
      EXPECT_LT(loop.percent, 10);
      EXPECT_EQ(loop.detail, "starved (got " + std::to_string(loop.percent) + "% of CPU " + c + ")");
    } else {
      EXPECT_EQ(loop.detail, k.detail);
    }
    if (k.outcome == stability::LoopOutcome::kEnvironmentStop) {
      EXPECT_GE(loop.wallSeconds, 2.0);
    } else {
      EXPECT_GE(loop.cpuSeconds, k.leastSeconds);
    }
    // The CPU went on: every later loop passed.
    for (std::size_t i = k.index + 1; i < loops.size(); ++i) EXPECT_EQ(loops[i].outcome, stability::LoopOutcome::kPassed);
    EXPECT_EQ(test->Cpus()[0].MachineErrorCount(), k.exitStatus == 4 ? 1 : 0);
    EXPECT_EQ(test->Verdict().ExitStatus(), k.exitStatus);
  }
}

// ---------------------------------------------------------------------------
// Resume after a freeze or reboot: a controller killed outright (SIGKILL,
// its worker stopped first so that its loop is surely running) stands in
// for a machine that froze; a changed boot id in a fake /proc for a
// restart.  Each test's state files are in its own folder (.state, see
// tests/support/child_process.h).

constexpr const char* kBootA = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
constexpr const char* kBootB = "9a8b7c6d-5e4f-4031-8293-a4b5c6d7e8f9";

class StabilityResumeTest : public StabilityTest {
 protected:
  void SetUp() override {
    StabilityTest::SetUp();
    env_ = {{"NOXEL_PROC_ROOT", (fs::current_path() / "proc").string()},
            {"XDG_DATA_HOME", (fs::current_path() / "data").string()}};
    WriteBootId(kBootA);
  }
  static void WriteBootId(const char* id) { WriteTree("proc", {{"sys/kernel/random/boot_id", id}}); }
  static std::string StateFolder() { return (fs::current_path() / ".state/noxel").string(); }
  static std::vector<std::string> StateFiles() {
    std::vector<std::string> names;
    if (!fs::exists(StateFolder())) return names;
    for (const auto& entry : fs::directory_iterator(StateFolder())) names.push_back(entry.path().filename().string());
    return names;
  }
  // The name the program gives a CPU (its place in the machine's topology).
  static std::string Name(int cpu) { return stability::Topology::Read(stability::RootsFromEnvironment()).Name(cpu); }

  Result Run(const char* exe, const std::vector<std::string>& args) const { return RunToEnd(exe, args, env_); }
  pid_t Begin(const char* exe, const std::vector<std::string>& args) const { return Start(exe, args, env_); }

  // Starts the test and kills it outright while a loop runs on `cpu`: the
  // worker stopped, the controller killed, the worker ended by its parent's
  // death.  Returns the test's state as the next start reads it.
  stability::TestState KillDuringALoop(const char* exe, const std::vector<std::string>& args, int cpu) {
    const pid_t controller = Begin(exe, args);
    pid_t worker = 0;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while ((worker = WorkerOn(controller, dir_, cpu)) == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (worker != 0) ::kill(worker, SIGSTOP);
    ::kill(controller, SIGKILL);
    Finish(controller);
    const auto gone = Clock::now() + std::chrono::seconds(10);
    while (!Processes(0, dir_).empty() && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(worker, 0) << "no loop ran on CPU " << cpu;
    const stability::Unfinished found = stability::FindUnfinished(StateFolder());
    EXPECT_EQ(found.tests.size(), 1u);
    return found.tests.empty() ? stability::TestState{} : found.tests.front();
  }

  // The results file's records of interrupted tests.
  std::vector<QJsonObject> InterruptedRecords() const {
    std::vector<QJsonObject> records;
    for (const QJsonObject& record : LogLines((fs::current_path() / "data/noxel/results.jsonl").string()))
      if (record.contains("ended_by")) records.push_back(record);
    return records;
  }

  testing_support::Environment env_;
};

// A test killed during a loop of a cycle: the next start tells it (once in
// the results file), and --resume goes on with the next CPU; after a
// restart the loop is a machine error (exit 4), and --resume-retry tests
// that CPU again first.
TEST_F(StabilityResumeTest, TestKilledDuringALoopIsToldOnceAndContinued) {
  NeedTwoCpus();
  struct Case {
    const char* name;
    const char* bootAfter;
    const char* option;
    int status;
    std::string told;     // of the sentence
    const char* endedBy;  // in the results file
    std::string verdict;
    bool retried;
  };
  const std::string first = std::to_string(cpus_[0]);
  const Case cases[] = {
      {"program killed", kBootA, "--resume", 3, "the program was stopped during " + Name(cpus_[0]) + ", loop 1",
       "program stopped", "environment stops on CPU " + first + " (the program was stopped during the loop, loop 1)",
       false},
      {"machine restarted", kBootB, "--resume", 4, "the machine stopped during " + Name(cpus_[0]) + ", loop 1",
       "machine stop", "errors on CPU " + first + " (machine stopped during the loop, loop 1)", false},
      {"machine restarted, retried", kBootB, "--resume-retry", 4,
       "the machine stopped during " + Name(cpus_[0]) + ", loop 1", "machine stop",
       "errors on CPU " + first + " (machine stopped during the loop, loop 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(".state");
    fs::remove_all("data");
    WriteBootId(kBootA);
    const std::string log = Path("resume.jsonl");
    fs::remove(log);
    const stability::TestState state = KillDuringALoop(
        NOXEL2M_EXE, {"--stress", "--cpus", "cycle", "--loops", "1", "--choice", "-1", "--dir", Dir(), "--log", log},
        cpus_[0]);
    ASSERT_EQ(state.running.size(), 1u);
    EXPECT_EQ(state.running.begin()->first, cpus_[0]);
    EXPECT_EQ(state.running.begin()->second.loop, 1);
    WriteBootId(c.bootAfter);

    // Told at every look at the history, recorded once.
    for (int look = 0; look < 2; ++look) {
      const Result history = Run(NOXEL2M_EXE, {"--history"});
      EXPECT_EQ(history.status, 0) << history.err;
      EXPECT_NE(history.err.find(" did not end: " + c.told + "\n"), std::string::npos) << history.err;
      EXPECT_NE(history.err.find("Noxel-2M --stress --resume continues it, --stress --discard drops it."), std::string::npos) << history.err;
    }
    const std::vector<QJsonObject> records = InterruptedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["ended_by"].toString().toStdString(), c.endedBy);
    EXPECT_EQ(records[0]["interrupted_cpus"].toArray(), QJsonArray{cpus_[0]});
    EXPECT_EQ(records[0]["exit_status"].toInt(), c.status);
    EXPECT_NE(records[0]["verdict"].toString().toStdString().find(c.told), std::string::npos);

    const std::size_t before = LogLines(log).size();
    const Result resumed = Run(NOXEL2M_EXE, {"--stress", c.option});
    EXPECT_EQ(resumed.status, c.status) << resumed.out << resumed.err;
    EXPECT_EQ(resumed.err.find("did not end"), std::string::npos) << "told again: " << resumed.err;
    EXPECT_NE(resumed.out.find("note: continues the interrupted test"), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.err.find(c.verdict), std::string::npos) << resumed.err;
    // The loops of the resumed test, in the same log: the interrupted CPU
    // again first when retried, then the CPUs after it, each once.
    std::vector<std::pair<int, int>> expected;
    if (c.retried) expected.emplace_back(cpus_[0], 2);
    for (std::size_t i = 1; i < cpus_.size(); ++i) expected.emplace_back(cpus_[i], 1);
    const std::vector<QJsonObject> lines = LogLines(log);
    std::vector<std::pair<int, int>> ran;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i]["event"].toString() == "loop") ran.emplace_back(lines[i]["cpu"].toInt(), lines[i]["loop"].toInt());
    }
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(InterruptedRecords().size(), 1u);

    // Resumed and ended: nothing left to resume.
    EXPECT_TRUE(StateFiles().empty());
    const Result again = Run(NOXEL2M_EXE, {"--stress", "--resume"});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("Noxel-2M: --resume: no interrupted test of Noxel-2M to continue."), std::string::npos)
        << again.err;
  }
}

// A retest is where a faulty core most often freezes the machine: it is on
// disk before it starts, named at the next start, counted as a failed
// retest after a restart, and the retests left run first when resumed.
TEST_F(StabilityResumeTest, MachineStoppedDuringARetestNamesItsCpuAndTheRetestsGoOn) {
  const int cpu = cpus_[0];
  const std::string log = Path("retest.jsonl");
  testing_support::Environment faulty = env_;
  faulty["NOXEL_TEST_FAULT"] = std::to_string(cpu) + ":1:1";
  const pid_t controller = Start(NOXEL2M_EXE,
                                 {"--stress", "--cpus", "cycle", "--loops", "1", "--choice", "-1", "--retest", "2",
                                  "--dir", Dir(), "--log", log},
                                 faulty);
  // Loop 1 failed; the worker on its CPU now is retest 1's.
  const bool failed = WaitForLines(log, "loop", 1, 120);
  pid_t worker = 0;
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (failed && (worker = WorkerOn(controller, dir_, cpu)) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (worker != 0) ::kill(worker, SIGSTOP);
  ::kill(controller, SIGKILL);
  Finish(controller);
  ASSERT_TRUE(failed);
  ASSERT_NE(worker, 0) << "no retest ran";
  const auto gone = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const stability::Unfinished found = stability::FindUnfinished(StateFolder());
  ASSERT_EQ(found.tests.size(), 1u);
  ASSERT_EQ(found.tests[0].running.count(cpu), 1u);
  EXPECT_EQ(found.tests[0].running.at(cpu).retest, 1);
  EXPECT_EQ(found.tests[0].counts.at(cpu).errors, 1);
  WriteBootId(kBootB);

  const Result history = Run(NOXEL2M_EXE, {"--history"});
  EXPECT_NE(history.err.find(" did not end: the machine stopped during " + Name(cpu) + ", retest 1 of loop 1\n"),
            std::string::npos)
      << history.err;
  const std::vector<QJsonObject> records = InterruptedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["interrupted_cpus"].toArray(), QJsonArray{cpu});
  EXPECT_EQ(records[0]["exit_status"].toInt(), 4);

  // Resumed without the fault: the stopped retest failed, the second passes.
  const std::size_t before = LogLines(log).size();
  const Result resumed = Run(NOXEL2M_EXE, {"--stress", "--resume", "--json"});
  EXPECT_EQ(resumed.status, 4) << resumed.err;
  EXPECT_NE(resumed.err.find("errors on CPU " + std::to_string(cpu) + " (wrong digits"), std::string::npos)
      << resumed.err;
  EXPECT_NE(resumed.err.find("intermittent (failed 1 of 2 retests)"), std::string::npos) << resumed.err;
  const QJsonObject report = Json(resumed.out);
  const QJsonObject retests = report["cpus"][0]["retests"].toObject();
  EXPECT_EQ(retests["run"].toInt(), 2);
  EXPECT_EQ(retests["failed"].toInt(), 1);
  // The report says what it continues.
  EXPECT_EQ(report["resumed"]["ended_by"].toString(), "machine stop");
  EXPECT_EQ(report["resumed"]["interrupted_cpus"].toArray(), QJsonArray{cpu});
  EXPECT_NE(report["resumed"]["text"].toString().toStdString().find("retest 1 of loop 1"), std::string::npos);
  EXPECT_EQ(report["resumed"]["started"].toString(), records[0]["started"].toString());
  // Retest 2 first, alone; then the other CPUs' loops.
  const std::vector<QJsonObject> lines = LogLines(log);
  std::vector<std::string> ran;
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (lines[i]["event"].toString() != "loop") continue;
    ran.push_back(std::to_string(lines[i]["cpu"].toInt()) + ":" + std::to_string(lines[i]["loop"].toInt()) +
                  (lines[i].contains("retest") ? " retest " + std::to_string(lines[i]["retest"].toInt()) : ""));
  }
  std::vector<std::string> expected{std::to_string(cpu) + ":1 retest 2"};
  for (std::size_t i = 1; i < cpus_.size(); ++i) expected.push_back(std::to_string(cpus_[i]) + ":1");
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(StateFiles().empty());
}

// All CPUs at once: the resumed test starts again (a reference loop
// first) with every CPU's loops so far carried over, the loop numbers
// going on from there.
TEST_F(StabilityResumeTest, AllCpusStartAgainWithTheirCountsCarriedOver) {
  const std::string log = Path("all.jsonl");
  const pid_t controller = Begin(NOXEL2M_EXE, {"--stress", "--loops", "12", "--choice", "-1", "--dir", Dir(), "--log", log});
  const bool looped = WaitForEveryCpu(log, 120);
  ::kill(controller, SIGKILL);
  Finish(controller);
  ASSERT_TRUE(looped);
  const auto gone = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const stability::Unfinished found = stability::FindUnfinished(StateFolder());
  ASSERT_EQ(found.tests.size(), 1u);
  const auto carried = stability::CarriedCounts(found.tests[0], stability::InterruptionCause::kProgramStopped);

  const std::size_t before = LogLines(log).size();
  const Result resumed = Run(NOXEL2M_EXE, {"--stress", "--resume", "--json"});
  EXPECT_EQ(resumed.status, found.tests[0].running.empty() ? 0 : 3) << resumed.err;
  const std::vector<QJsonObject> lines = LogLines(log);
  std::map<int, int> firstNew, newPassed;
  bool reference = false;
  for (std::size_t i = before; i < lines.size(); ++i) {
    reference = reference || lines[i]["event"].toString() == "reference";
    if (lines[i]["event"].toString() != "loop") continue;
    const int cpu = lines[i]["cpu"].toInt();
    if (firstNew.count(cpu) == 0) firstNew[cpu] = lines[i]["loop"].toInt();
    newPassed[cpu] += lines[i]["outcome"].toString() == "passed";
  }
  EXPECT_EQ(reference, cpus_.size() > 1);
  for (const QJsonValue& value : Json(resumed.out)["cpus"].toArray()) {
    const int cpu = value["cpu"].toInt();
    SCOPED_TRACE("CPU " + std::to_string(cpu));
    const stability::CpuCounts counts = carried.count(cpu) != 0 ? carried.at(cpu) : stability::CpuCounts{};
    const long long carriedLoops = counts.passed + counts.errors + counts.stops;
    EXPECT_GE(value["loops"].toInt(), 12);
    EXPECT_EQ(value["passed"].toInt(), counts.passed + newPassed[cpu]);
    EXPECT_EQ(firstNew[cpu], carriedLoops + 1);
  }
  EXPECT_TRUE(StateFiles().empty());
}

// A test that ends in a way it sees (its length, a stop signal) leaves
// nothing to resume.
TEST_F(StabilityResumeTest, EndedTestLeavesNothingToResume) {
  struct Case {
    const char* name;
    int signal;  // 0: runs to its end
  };
  for (const Case& c : {Case{"end", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(c.name);
    const std::string log = Path("ended.jsonl");
    fs::remove(log);
    std::vector<std::string> args{"--stress", "--choice", "-1", "--dir", Dir(), "--log", log};
    if (c.signal == 0) args.insert(args.end(), {"--loops", "1"});
    const pid_t controller = Begin(NOXEL2M_EXE, args);
    if (c.signal != 0) {
      EXPECT_TRUE(WaitForLines(log, "loop", 1, 120));
      ::kill(controller, c.signal);
    }
    const Result ended = Finish(controller);
    if (c.signal == 0) {
      EXPECT_EQ(ended.status, 0) << ended.err;  // stopped: 3 when a CPU had no loop yet
    }
    EXPECT_TRUE(StateFiles().empty());
    const Result resume = Run(NOXEL2M_EXE, {"--stress", "--resume"});
    EXPECT_EQ(resume.status, 2) << resume.err;
    EXPECT_EQ(resume.err.find("did not end"), std::string::npos) << resume.err;
  }
}

// State files that cannot be trusted are named at each start and left
// alone; one whose last record a crash cut is read up to the cut.
TEST_F(StabilityResumeTest, DamagedStateFilesAreToldAndNotTrusted) {
  fs::create_directories(StateFolder());
  const std::string head = std::string("test format=1 started=1797534027 boot_id=") + kBootA + " pid=1\n" +
                           "setting name=program value=Noxel-2M\nsetting name=cpus value=cycle\n";
  const std::map<std::string, std::string> files{
      {"stability-20261217-210400-1.state", head + "start cpu=0 loop=banana time=1\n"},
      {"stability-20261217-210400-2.state", "test format=1 start"},
      {"stability-20261217-210400-3.state", ""},
      {"stability-20261217-210400-4.state", head + "setting name=loops value=-3\nstart cpu=0 loop=1 time=1797534030\n"},
  };
  for (const auto& [name, text] : files) std::ofstream(StateFolder() + "/" + name) << text;
  std::ofstream(StateFolder() + "/stability-20261217-210400-5.state")
      << head << "setting name=choice value=-1\nsetting name=loops value=1\nsetting name=dir value=" << Dir()
      << "\nstart cpu=0 loop=2 time=1797534030\nend cpu=0 loop=2 ti";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--history"}, {"--stress", "--resume-retry"}}) {
    SCOPED_TRACE(args.back());
    const Result result = Run(NOXEL2M_EXE, args);
    EXPECT_EQ(result.status, args.size() == 1 ? 0 : 3) << result.err;
    for (const auto& [name, reason] : std::map<std::string, std::string>{
             {"stability-20261217-210400-1.state", "line 4: a start without its CPU, loop or time"},
             {"stability-20261217-210400-2.state", "empty"},
             {"stability-20261217-210400-3.state", "empty"},
             {"stability-20261217-210400-4.state", "damaged settings: --loops -3: "}}) {
      EXPECT_NE(result.err.find(StateFolder() + "/" + name + ": " + reason), std::string::npos) << name << "\n" << result.err;
    }
    // The cut one: told as far as it got, with what reading put aside, then
    // resumed.
    EXPECT_NE((result.out + result.err).find("the program was stopped during " + Name(0) + ", loop 2"), std::string::npos)
        << result.out << result.err;
    if (args.size() == 1) {
      EXPECT_NE(result.err.find("the last line was cut"), std::string::npos) << result.err;
    }
  }
  for (const auto& [name, text] : files) EXPECT_TRUE(fs::exists(StateFolder() + "/" + name)) << name;
}

// Two tests at once: neither tells or takes the other's state.
TEST_F(StabilityResumeTest, TwoTestsAtOnceKeepTheirOwnState) {
  const std::string log = Path("long.jsonl");
  const pid_t running = Begin(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--dir", Dir(), "--log", log});
  ASSERT_TRUE(WaitForLines(log, "loop", 1, 120));
  const std::vector<std::string> held = StateFiles();
  EXPECT_EQ(held.size(), 1u);
  const Result other = Run(NOXEL2M_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1", "--choice", "-1",
                                         "--dir", Dir()});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err.find("did not end"), std::string::npos) << other.err;
  const Result resume = Run(NOXEL2M_EXE, {"--stress", "--resume"});
  EXPECT_EQ(resume.status, 2) << resume.err;
  EXPECT_EQ(StateFiles(), held);
  ::kill(running, SIGTERM);
  EXPECT_EQ(Finish(running).status, 0);
  EXPECT_TRUE(StateFiles().empty());
}

// ---------------------------------------------------------------------------
// The machine the test runs on: where each CPU sits, its processor, its own
// error counters, and retests of a CPU that failed.

// A fake machine of two packages with four cores of two threads each (core
// ids 0, 1, 2, 4), numbered as Linux does: CPUs 0-7 the first threads
// (package 0, then 1), 8-15 the second; with an x86 cpuinfo.
void WriteTwoPackageMachine(const fs::path& sys, const fs::path& proc) {
  const int coreIds[] = {0, 1, 2, 4};
  std::map<std::string, std::string> files{{"devices/system/cpu/online", "0-15"}};
  std::string cpuinfo;
  for (int cpu = 0; cpu < 16; ++cpu) {
    const std::string folder = "devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    const int first = cpu % 8;
    files[folder + "physical_package_id"] = std::to_string(first / 4);
    files[folder + "core_id"] = std::to_string(coreIds[first % 4]);
    files[folder + "core_cpus_list"] = std::to_string(first) + "," + std::to_string(first + 8);
    cpuinfo += "processor\t: " + std::to_string(cpu) +
               "\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\nmodel name\t: Test 16-Core "
               "Processor\nstepping\t: 2\nmicrocode\t: 0xa201016\n\n";
  }
  WriteTree(sys, files);
  fs::create_directories(proc);
  std::ofstream(proc / "cpuinfo") << cpuinfo;
}

// The fake machine's name of a CPU below 16.
std::string TwoPackageName(int cpu) {
  const int coreIds[] = {0, 1, 2, 4};
  return "CPU " + std::to_string(cpu) + " (package " + std::to_string(cpu % 8 / 4) + ", core " +
         std::to_string(coreIds[cpu % 4]) + ", thread " + std::to_string(cpu / 8) + ")";
}

// A wrong loop on one CPU is named by package, core and thread in the
// verdict, the summary, the live lines, the JSON, the log and the results
// file, which also keep the processor's model, signature and microcode.
TEST_F(StabilityTest, CpusAreNamedByTheirCoreAndTheProcessorByItsMicrocode) {
  NeedTwoCpus();
  const int cpu = cpus_[1];
  if (cpu >= 16) GTEST_SKIP() << "the fake machine has CPUs 0-15";
  WriteTwoPackageMachine("fake/sys", "fake/proc");
  const std::string name = TwoPackageName(cpu);
  const std::string log = Path("named.jsonl");
  const testing_support::Environment env = {{"NOXEL_SYSFS_ROOT", Path("fake/sys")},
                                         {"NOXEL_PROC_ROOT", Path("fake/proc")},
                                         {"NOXEL_TEST_FAULT", std::to_string(cpu) + ":1"},
                                         {"XDG_DATA_HOME", Path("data")}};
  const std::vector<std::string> args = {"--stress", "--cpus", std::to_string(cpu), "--loops", "2",
                                         "--choice", "0", "--dir", Dir()};
  std::vector<std::string> withLog = args;
  withLog.insert(withLog.end(), {"--log", log});
  const Result text = RunToEnd(NOXEL_EXE, withLog, env);
  EXPECT_EQ(text.status, 4) << text.err;
  EXPECT_EQ(text.err, "Noxel: errors on " + name + " (wrong digits from decimal 5,012, loop 1)\n");
  EXPECT_NE(text.out.find("\n" + name + "  loop 1     wrong digits"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("error: " + name + " loop 1, "), std::string::npos) << text.out;
  // The summary's row ends with the core.
  const std::string place = name.substr(name.find('(') + 1, name.size() - name.find('(') - 2);
  EXPECT_NE(text.out.find("  " + place + "\n"), std::string::npos) << text.out;

  const std::vector<QJsonObject> lines = LogLines(log);
  ASSERT_FALSE(lines.empty());
  const QJsonObject start = lines.front();
  EXPECT_EQ(start["cpuinfo"]["microcode"].toString(), "0xa201016");
  EXPECT_EQ(start["cpuinfo"]["signature"].toString(), "family 25, model 33, stepping 2");
  ASSERT_EQ(start["topology"].toArray().size(), 1);
  EXPECT_EQ(start["topology"][0]["package"].toInt(), cpu % 8 / 4);
  EXPECT_EQ(start["topology"][0]["thread"].toInt(), cpu / 8);
  for (const QJsonObject& loop : Events(lines, "loop")) EXPECT_EQ(loop["cpu_name"].toString().toStdString(), name);
  ASSERT_EQ(Events(lines, "located").size(), 1u);
  EXPECT_EQ(Events(lines, "located")[0]["cpu_name"].toString().toStdString(), name);

  std::vector<std::string> withJson = args;
  withJson.push_back("--json");
  const Result json = RunToEnd(NOXEL_EXE, withJson, env);
  EXPECT_EQ(json.status, 4) << json.err;
  const QJsonObject report = Json(json.out);
  EXPECT_EQ(report["cpuinfo"]["model_name"].toString(), "Test 16-Core Processor");
  EXPECT_EQ(report["cpuinfo"]["family"].toInt(), 25);
  EXPECT_EQ(report["cpuinfo"]["model"].toInt(), 33);
  EXPECT_EQ(report["cpuinfo"]["stepping"].toInt(), 2);
  const QJsonObject cpuJson = report["cpus"][0].toObject();
  EXPECT_EQ(cpuJson["name"].toString().toStdString(), name);
  EXPECT_EQ(cpuJson["package"].toInt(), cpu % 8 / 4);
  const int coreIds[] = {0, 1, 2, 4};
  EXPECT_EQ(cpuJson["core"].toInt(), coreIds[cpu % 4]);
  EXPECT_EQ(cpuJson["thread"].toInt(), cpu / 8);
  EXPECT_TRUE(cpuJson["corrected_hardware_errors"].isNull());  // no counters on this machine
  EXPECT_EQ(report["verdict"]["text"].toString().toStdString(), text.err.substr(7, text.err.size() - 8));

  // Both tests in the results file, each with its CPUs' names and firmware.
  std::vector<QJsonObject> records = LogLines(Path("data/noxel/results.jsonl"));
  ASSERT_EQ(records.size(), 2u);
  for (const QJsonObject& record : records) {
    EXPECT_EQ(record["cpu_names"].toArray(), QJsonArray({QString::fromStdString(name)}));
    EXPECT_EQ(record["processor"].toString(), "Test 16-Core Processor");
    EXPECT_EQ(record["processor_signature"].toString(), "family 25, model 33, stepping 2");
    EXPECT_EQ(record["microcode"].toString(), "0xa201016");
  }
}

// interrupts of a machine with CPUs 0..last, each machine-check row given
// per CPU ("MCE" -> counts); the other rows as a kernel writes them.
std::string Interrupts(int last, const std::map<std::string, std::map<int, long long>>& rows) {
  std::string text = "     ";
  for (int cpu = 0; cpu <= last; ++cpu) text += "      CPU" + std::to_string(cpu);
  text += "\nNMI: ";
  for (int cpu = 0; cpu <= last; ++cpu) text += "          0";
  text += "   Non-maskable interrupts\n";
  for (const char* row : {"MCE", "MCP", "THR", "DFR"}) {
    text += std::string(row) + ": ";
    for (int cpu = 0; cpu <= last; ++cpu) {
      const auto found = rows.find(row);
      const long long count = found == rows.end() || !found->second.count(cpu) ? 0 : found->second.at(cpu);
      text += "          " + std::to_string(count);
    }
    text += "   Machine check\n";
  }
  return text;
}

// Corrected errors that rise while every digit is right: per CPU in the
// interrupts rows (MCP, the kernel's polling, is no error) and machine-wide
// in EDAC's memory controllers.  A machine error (exit 4), named on its CPU
// in the verdict, the summary, the JSON, the log and the metrics.
TEST_F(StabilityTest, CorrectedHardwareErrorsDuringARealTestAreAMachineError) {
  NeedTwoCpus();
  const int quiet = cpus_[0], failing = cpus_[1];
  const int last = *std::max_element(cpus_.begin(), cpus_.end());
  const fs::path proc = fs::current_path() / "machine/proc";
  const fs::path edac = fs::current_path() / "machine/sys/devices/system/edac/mc/mc0";
  std::ofstream(proc / "interrupts") << Interrupts(last, {{"MCE", {{failing, 1}}}, {"MCP", {{quiet, 7}}}});
  WriteTree(edac, {{"ce_count", "4"}, {"ue_count", "0"}});
  stability::StabilitySettings settings;
  ASSERT_FALSE(stability::ParseStabilityOption(
      settings, "cpus", std::to_string(quiet) + "," + std::to_string(failing)));
  settings.loopsPerCpu = 2;
  settings.choice = 0;
  settings.parentDir = Dir();
  settings.logPath = Path("hardware.jsonl");
  stability::StabilityTest test(apps::NoxelProgram(), settings, NOXEL_EXE);
  ASSERT_FALSE(test.Start());
  bool rose = false;
  while (test.Poll(100)) {
    if (!rose && !test.Loops().empty()) {
      // During the test: THR and DFR on the failing CPU, more polling on
      // the quiet one, a corrected memory error.
      std::ofstream(proc / "interrupts")
          << Interrupts(last, {{"MCE", {{failing, 1}}}, {"THR", {{failing, 2}}}, {"DFR", {{failing, 1}}},
                               {"MCP", {{quiet, 90}}}});
      WriteTree(edac, {{"ce_count", "6"}});
      rose = true;
    }
  }
  ASSERT_TRUE(rose);
  const std::string cpuName = "CPU " + std::to_string(failing);
  const stability::StabilityVerdict verdict = test.Verdict();
  EXPECT_EQ(verdict.ExitStatus(), 4);
  // (A CPU done with its loops goes on looping until the other is done.)
  EXPECT_GE(verdict.loops, 4);
  EXPECT_EQ(verdict.text, "machine error: corrected hardware errors: 3 on " + cpuName +
                              ", 2 in memory (machine-wide), although all " + std::to_string(verdict.loops) +
                              " loops on 2 CPUs were right");
  EXPECT_EQ(test.Cpus()[0].correctedErrors, 0);
  EXPECT_EQ(test.Cpus()[1].correctedErrors, 3);
  EXPECT_NE(stability::StabilitySummary(test).find("\nhardware: corrected hardware errors: 3 on " + cpuName),
            std::string::npos);

  const QJsonObject report = Json(stability::StabilityJson(test, "1"));
  EXPECT_EQ(report["cpus"][0]["corrected_hardware_errors"].toInt(), 0);
  EXPECT_EQ(report["cpus"][1]["corrected_hardware_errors"].toInt(), 3);
  EXPECT_EQ(report["hardware_errors"]["memory_corrected"].toInt(), 2);
  EXPECT_EQ(report["hardware_errors"]["corrected_per_cpu"][0]["cpu"].toInt(), failing);
  EXPECT_TRUE(report["verdict"]["machine_error"].toBool());
  const std::vector<QJsonObject> rises = Events(LogLines(Path("hardware.jsonl")), "hardware_errors");
  ASSERT_FALSE(rises.empty());
  EXPECT_EQ(rises.back()["text"].toString().toStdString(),
            "corrected hardware errors: 3 on " + cpuName + ", 2 in memory (machine-wide)");

  const stability::StabilityMetrics metrics = stability::StabilityMetricsOf(test, "1");
  EXPECT_EQ(metrics.cpus[0].correctedErrors, 0);
  EXPECT_EQ(metrics.cpus[1].correctedErrors, 3);
  EXPECT_EQ(metrics.verdict, run::kVerdictMachineError);
  EXPECT_TRUE(Empty(dir_));
}

// --retest N after an injected wrong loop: the CPU runs N loops alone (no
// other CPU's loop overlaps them), and the verdict says whether the fault
// stayed, as injected for the retests too (NOXEL_TEST_FAULT=CPU:LOOP:R).
TEST_F(StabilityTest, RetestsTellAPersistentFaultFromAnIntermittentOne) {
  NeedTwoCpus();
  const int cpu = cpus_[1];
  const std::string number = std::to_string(cpu);
  const struct Case {
    const char* fault;  // after "CPU:"
    int failed;
    const char* result;
  } cases[] = {
      {"1:2", 2, "persistent (failed 2 of 2 retests)"},
      {"1", 0, "intermittent (passed 2 retests)"},
      {"1:1", 1, "intermittent (failed 1 of 2 retests)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string log = Path("retest.jsonl");
    fs::remove(log);
    const Result result = RunToEnd(NOXEL_EXE,
                                   {"--stress", "--cpus", std::to_string(cpus_[0]) + "," + number, "--loops", "2",
                                    "--choice", "0", "--retest", "2", "--dir", Dir(), "--log", log, "--json"},
                                   {{"NOXEL_TEST_FAULT", number + ":" + c.fault}});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_EQ(result.err, "Noxel: errors on CPU " + number + " (wrong digits from decimal 5,012, loop 1): " +
                              c.result + "\n");
    const QJsonObject report = Json(result.out);
    EXPECT_EQ(report["settings"]["retest"].toInt(), 2);
    EXPECT_TRUE(report["resumed"].isNull());  // a test of its own
    const QJsonObject retests = report["cpus"][1]["retests"].toObject();
    EXPECT_EQ(retests["asked"].toInt(), 2);
    EXPECT_EQ(retests["run"].toInt(), 2);
    EXPECT_EQ(retests["failed"].toInt(), c.failed);
    EXPECT_EQ(retests["text"].toString().toStdString(), c.result);
    EXPECT_EQ(retests["result"].toString(), c.failed == 2 ? "persistent" : "intermittent");
    EXPECT_TRUE(report["cpus"][0]["retests"]["result"].isNull());
    // Retests are not loops of the test: loop 1 failed, the others passed.
    EXPECT_EQ(report["cpus"][1]["error_counts"]["wrong_digits"].toInt(), 1);

    // Alone: no loop of another CPU ran during a retest.
    std::vector<std::pair<double, double>> retestSpans, otherSpans;
    int retestsFailed = 0;
    for (const QJsonObject& loop : Events(LogLines(log), "loop")) {
      const double end = loop["test_seconds"].toDouble();
      const std::pair<double, double> span{end - loop["wall_seconds"].toDouble(), end};
      if (loop.contains("retest")) {
        EXPECT_EQ(loop["cpu"].toInt(), cpu);
        EXPECT_EQ(loop["loop"].toInt(), 1);
        retestSpans.push_back(span);
        retestsFailed += loop["outcome"].toString() != "passed";
      } else if (loop["cpu"].toInt() != cpu) {
        otherSpans.push_back(span);
      }
    }
    EXPECT_EQ(retestSpans.size(), 2u);
    EXPECT_EQ(retestsFailed, c.failed);
    for (const auto& retest : retestSpans) {
      for (const auto& other : otherSpans) {
        // 5 ms: the log's times are rounded to milliseconds.
        EXPECT_TRUE(other.second <= retest.first + 0.005 || other.first >= retest.second - 0.005)
            << "retest " << retest.first << "-" << retest.second << ", other " << other.first << "-" << other.second;
      }
    }
  }
}

}  // namespace
