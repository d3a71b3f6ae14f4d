// What a fleet reads of a machine without running a test: --health-check's
// line and exit status from the results and state files, a freeze during a
// test failing the next run with --metrics until it is resumed or
// discarded, and --discard.  The programs run for real (choice 0); a test
// the machine did not live through is planted as the controller leaves it
// (a state file with a loop started and never ended) and the boot id
// changed under a fake /proc.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "apps/programs.h"
#include "stability/resume.h"
#include "stability/state_file.h"
#include "tests/support/child_process.h"
#include "tests/support/stability_env.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Result;

constexpr const char* kBootA = "5f1c3a0e-0000-4000-8000-00000000000a";
constexpr const char* kBootB = "5f1c3a0e-0000-4000-8000-00000000000b";

using testing_support::FirstAllowedCpu;

class Fleet : public testing_support::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    cpu_ = std::to_string(FirstAllowedCpu());
    SetBootId(kBootA);
    env_ = {{"NOXEL_PROC_ROOT", (fs::current_path() / "proc").string()},
            {"XDG_DATA_HOME", (fs::current_path() / "data").string()}};
  }

 public:
  static void SetBootId(const char* id) {
    fs::create_directories("proc/sys/kernel/random");
    std::ofstream("proc/sys/kernel/random/boot_id") << id << "\n";
  }
  Result Run(const std::vector<std::string>& args, testing_support::Environment extra = {}) const {
    testing_support::Environment env = env_;
    env.merge(extra);
    return testing_support::RunProgram(NOXEL_EXE, args, env);
  }
  // One loop on one CPU, passing or (with `fault`) wrong in its decimals.
  Result Test(bool fault, std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--stress", "--cpus", cpu_, "--loops", "1", "--choice", "0", "--dir", "."};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args, fault ? testing_support::Environment{{"NOXEL_TEST_FAULT", cpu_ + ":1"}} : testing_support::Environment{});
  }
  // A test of Noxel on this CPU that started in boot A and never ended: its
  // loop 3 was running.  The boot id is then `bootNow`.
  void PlantInterruptedTest(const char* bootNow) const {
    stability::StabilitySettings settings;
    settings.mode = stability::StabilityMode::kList;
    settings.cpus = {FirstAllowedCpu()};
    settings.choice = 0;
    const stability::StateSettings saved =
        stability::StateSettingsOf(apps::NoxelProgram(), settings, "command line", 1);
    {
      stability::StateFile state;
      std::string error;
      ASSERT_TRUE(state.Create((fs::current_path() / ".state/noxel").string(), saved, kBootA, 1765900000, &error))
          << error;
      state.LoopStarted(FirstAllowedCpu(), 3, 1765900100);
      ASSERT_TRUE(state.Commit(&error)) << error;
    }  // closed without Finish: as a freeze leaves it
    SetBootId(bootNow);
  }

 protected:
  std::string cpu_;
  testing_support::Environment env_;
};

// The health check's answer after each kind of history: one line, its
// first word the exit status's meaning.
TEST_F(Fleet, HealthCheckTellsTheLastTestsVerdict) {
  struct Step {
    const char* what;
    std::function<void(Fleet&)> before;
    int status;
    const char* start;  // the line's beginning
    const char* words;  // somewhere in it
  };
  const Step steps[] = {
      {"nothing recorded", [](Fleet&) {}, 2, "unknown: ", "no stability test of Noxel recorded"},
      {"a passing test", [](Fleet& f) { EXPECT_EQ(f.Test(false).status, 0); }, 0, "healthy: ", "no errors in 1 loop"},
      {"a machine error", [](Fleet& f) { EXPECT_EQ(f.Test(true).status, 4); }, 1, "unhealthy: ", "wrong digits"},
      {"a test that could not test (its record as an environment stop leaves it)",
       [](Fleet&) {
         std::ofstream("data/noxel/results.jsonl", std::ios::app)
             << R"json({"kind":"stability","program":"Noxel","exit_status":3,"time":"2026-12-18T04:00:00+00:00",)json"
             << R"json("verdict":"environment stops on CPU 0 (killed from outside (SIGKILL))"})json" << "\n";
       },
       2, "unknown: the last test could not test: ", "killed from outside"},
      {"another program's machine error",
       [](Fleet&) {
         std::ofstream("data/noxel/results.jsonl", std::ios::app)
             << R"json({"kind":"stability","program":"Noxel-2M","exit_status":4,"verdict":"errors on CPU 1"})json"
             << "\n";
       },
       2, "unknown: ", "killed from outside"},
      {"a passing test again", [](Fleet& f) { EXPECT_EQ(f.Test(false).status, 0); }, 0, "healthy: ", "no errors"},
      {"a freeze during a test", [](Fleet& f) { f.PlantInterruptedTest(kBootB); }, 1, "unhealthy: ",
       "the machine stopped"},
      {"the freeze discarded",
       [](Fleet& f) {
         const Result discarded = f.Run({"--stress", "--discard"});
         EXPECT_EQ(discarded.status, 0) << discarded.err;
         EXPECT_NE(discarded.out.find("Discarded: "), std::string::npos) << discarded.out;
       },
       0, "healthy: ", "no errors"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before(*this);
    const Result health = Run({"--health-check"});
    EXPECT_EQ(health.status, step.status) << health.out << health.err;
    EXPECT_TRUE(health.out.starts_with(step.start)) << health.out;
    EXPECT_NE(health.out.find(step.words), std::string::npos) << health.out;
    EXPECT_EQ(std::count(health.out.begin(), health.out.end(), '\n'), 1) << health.out;
  }
}

TEST_F(Fleet, HealthCheckOfAnUnreadableResultsFileIsUnknown) {
  fs::create_directories("data/noxel/results.jsonl");  // a folder at the file's name
  const Result health = Run({"--health-check"});
  EXPECT_EQ(health.status, 2) << health.out;
  EXPECT_TRUE(health.out.starts_with("unknown: cannot read the results file")) << health.out;
  EXPECT_EQ(Run({"--health-check", "--json"}).status, 2);  // no other option
}

// The weekly service's case: a freeze during last week's test fails this
// week's, and its metrics name it, until it is discarded; a test without
// --metrics (a person at a terminal) is not failed by it.
TEST_F(Fleet, FreezeFailsEveryRunWithMetricsUntilDiscarded) {
  PlantInterruptedTest(kBootB);
  const Result plain = Test(false);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("--stress --discard drops it"), std::string::npos) << plain.err;

  for (int week = 1; week <= 2; ++week) {
    SCOPED_TRACE("week " + std::to_string(week));
    const Result weekly = Test(false, {"--metrics", "m.prom"});
    EXPECT_EQ(weekly.status, 4) << weekly.err;
    const std::string metrics = testing_support::ReadText("m.prom");
    EXPECT_NE(metrics.find("noxel_stability_problem{program=\"Noxel\",problem=\"interrupted_test\"} 1"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("noxel_stability_interrupted_start_timestamp_seconds{program=\"Noxel\",ended_by=\"machine_"
                           "stop\",cpu=\"" +
                           cpu_ + "\""),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("noxel_stability_exit_status{program=\"Noxel\"} 4"), std::string::npos) << metrics;
    // This week's own loops passed.
    EXPECT_NE(metrics.find("noxel_stability_verdict{program=\"Noxel\"} 0"), std::string::npos) << metrics;
  }

  EXPECT_EQ(Run({"--stress", "--discard"}).status, 0);
  const Result after = Test(false, {"--metrics", "m.prom"});
  EXPECT_EQ(after.status, 0) << after.err;
  const std::string metrics = testing_support::ReadText("m.prom");
  EXPECT_EQ(metrics.find("noxel_stability_interrupted_start_timestamp_seconds"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("noxel_stability_problem{program=\"Noxel\",problem=\"interrupted_test\"} 0"),
            std::string::npos);
  const Result nothing = Run({"--stress", "--discard"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "No interrupted test of Noxel to discard.\n");
}

TEST_F(Fleet, DiscardRunsNoTestAndTakesNoTestOption) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--stress", "--discard", "--loops", "1"},
           {"--stress", "--discard", "--resume"},
           {"--discard"},
       }) {
    const Result refused = Run(args);
    EXPECT_EQ(refused.status, 2) << args.back() << ": " << refused.err;
  }
}

}  // namespace
