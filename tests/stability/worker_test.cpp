// The stability test's workers: how a worker's end is told (its exit
// status, a signal from outside, the out-of-memory killer) and what its
// times say (the busy mark), with the real programs and with the stand-in
// (tests/stability/stand_in.cpp) for what a healthy program never does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/programs.h"
#include "stability/controller.h"
#include "stability/outcome.h"
#include "stability/sensors.h"
#include "tests/stability/controller_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/stability_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// The fixtures, the programs' runs and the log's readers.
using namespace testing_support;

// A worker ended by a signal from outside its program, the crash signals
// SIGSEGV and SIGABRT among them: an environment stop (exit 3) and no error
// of its CPU, which a crash its processor raised would be (worker's own
// faults: tests/platform/fault_signals_test.cpp and a stand-in's crash).
// Either way the CPU goes on with its loops.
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
      {SIGSEGV, "environment_stop", "environment_stops", "killed from outside (SIGSEGV)", "killed",
       "; environment stops on CPU " + t + " (killed from outside (SIGSEGV), loop ", 3},
      {SIGABRT, "environment_stop", "environment_stops", "killed from outside (SIGABRT)", "killed",
       "; environment stops on CPU " + t + " (killed from outside (SIGABRT), loop ", 3},
      {SIGKILL, "environment_stop", "environment_stops", "killed from outside (SIGKILL)", "killed",
       "; environment stops on CPU " + t + " (killed from outside (SIGKILL), loop ", 3},
      {SIGTERM, "environment_stop", "environment_stops", "killed from outside (SIGTERM)", "killed",
       "; environment stops on CPU " + t + " (killed from outside (SIGTERM), loop ", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const std::string log = Path("signalled.jsonl");
    fs::remove(log);
    const pid_t controller = StartProgram(NOXEL2M_EXE, {"--stress", "--loops", "3", "--choice", "0", "--json", "--log", log,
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
    const Result result = FinishProgram(controller);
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

}  // namespace
