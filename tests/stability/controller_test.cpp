// The stability test's controller as a user runs it: the real programs as
// controller and workers, real processes and signals, short choices; and in
// process with stand-in workers (tests/stability/stand_in.cpp) for what a
// healthy program never does.  Here the schedule (all at once, the cycle,
// the deadline, retests), what a reaped loop tells (wrong digits located, a
// CPU without a finished loop, corrected hardware errors), the bounds, and
// what a test leaves behind.  The worker, the report, resuming and the
// --stress command line have files of their own.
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

#include "stability/controller.h"
#include "stability/metrics.h"
#include "stability/outcome.h"
#include "stability/report.h"
#include "tests/stability/controller_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/stability_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// The fixtures, the programs' runs and the log's readers.
using namespace testing_support;

double Median(std::vector<double> values) { return stability::Median(std::move(values)); }

// ---------------------------------------------------------------------------
// Schedules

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
    const Result result = RunProgram(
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
    const Result result = RunProgram(NOXEL_EXE, args);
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
    const Result result = RunProgram(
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
        RunProgram(NOXEL_EXE, {"--stress", "--minutes", "0.0001", "--choice", "0", "--dir", Dir(), "--log", log});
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
    const Result result = RunProgram(NOXEL_EXE,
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

// ---------------------------------------------------------------------------
// Loops reaped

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
    const Result result = RunProgram(c.exe, args, {{"NOXEL_TEST_FAULT", c.fault}});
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
  const Result text = RunProgram(NOXEL_EXE, {"--stress", "--loops", "2", "--choice", "0", "--dir", Dir()},
                               {{"NOXEL_TEST_FAULT", "1:2"}});
  EXPECT_EQ(text.status, 4);
  EXPECT_NE(text.out.find("error: CPU 1 loop 2, "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("verdict: errors on CPU 1 (wrong digits from decimal 5,012, loop 2)\n"), std::string::npos)
      << text.out;
  EXPECT_EQ(text.err, "Noxel: errors on CPU 1 (wrong digits from decimal 5,012, loop 2)\n");
}

// Stopped before a CPU finished any loop: that CPU was not tested, and the
// test cannot pass.
TEST_F(StabilityTest, CpusWithoutAFinishedLoopAreNotTested) {
  const std::string log = Path("untested.jsonl");
  // The reference loop (or the first loop of one CPU) at the largest choice
  // takes seconds; the stop comes as soon as the test has started.
  const pid_t controller = StartProgram(NOXEL_EXE, {"--stress", "--choice", "4", "--log", log, "--dir", Dir()});
  const bool started = WaitForLines(log, "start", 1, 60);
  ::kill(controller, SIGINT);
  const Result result = FinishProgram(controller);
  ASSERT_TRUE(started);
  EXPECT_EQ(result.status, 3) << result.err << result.out;
  const std::string all = cpus_.size() == 1 ? std::to_string(cpus_[0])
                                            : std::to_string(cpus_[0]) + (cpus_.size() == 2 ? " and " : ", ");
  EXPECT_NE(result.out.find("verdict: no errors in 0 loops on 0 CPUs; not tested: CPU " + all), std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("not tested: CPU "), std::string::npos) << result.err;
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
  const Result result = RunProgram(NOXEL_EXE, {"--stress", "--loops", "2", "--choice", "0", "--json", "--dir", Dir()},
                                 {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}});
  EXPECT_EQ(result.status, 0) << result.err;
  const QJsonObject report = Json(result.out);
  for (const QJsonValue& cpu : report["cpus"].toArray()) {
    EXPECT_TRUE(cpu["temperature_c"]["peak"].isNull());
    EXPECT_TRUE(cpu["frequency_khz"]["peak"].isNull());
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
  const Result result = RunProgram(NOXEL_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1",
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
  const pid_t controller = StartProgram(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
  const bool looped = WaitForLines(log, "loop", 1, 120);
  ::kill(controller, SIGKILL);
  FinishProgram(controller);
  ASSERT_TRUE(looped);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(Empty(dir_));
  const Result next = RunProgram(NOXEL_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1",
                                           "--choice", "0", "--json", "--dir", Dir()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(Empty(dir_));
}

// ---------------------------------------------------------------------------
// Bounds: the controller's own, set small (SetBounds), so that each case
// takes seconds; their real values are tested in bounds_test.cpp.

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

}  // namespace
