// What a loop ended with, a CPU's bounded statistics and the verdict over
// hand-made CPU statistics: no worker needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stability/outcome.h"

namespace {

using stability::LoopOutcome;

// Bounded statistics: exact while they fit, a fixed size however many.
TEST(BoundedSampleTest, ExactUpToItsCapacityThenAFixedSize) {
  stability::BoundedSample sample;
  // An empty sample gives a median of 0.
  EXPECT_EQ(sample.Median(), 0);
  std::vector<double> all;
  // This fills exactly kCapacity values in a scrambled order. For example, i=1 gives 7919 % 1000 =
  // 919, which is 91.9; i=0 gives 0.0, the minimum checked below.
  for (int i = 0; i < static_cast<int>(stability::BoundedSample::kCapacity); ++i) {
    const double value = (i * 7919) % 1000 / 10.0;
    sample.Add(value);
    all.push_back(value);
  }
  // While the values fit, the median is the exact median of every value added.
  EXPECT_DOUBLE_EQ(sample.Median(), stability::Median(all));
  // Beyond capacity, Count keeps the total, and Min and Max stay exact over every value added, at
  // 0.0 and 1002.0.
  for (int i = 0; i < 100'000; ++i) sample.Add(1000.0 + i % 3);
  EXPECT_EQ(sample.Count(), static_cast<long long>(stability::BoundedSample::kCapacity) + 100'000);
  EXPECT_DOUBLE_EQ(sample.Min(), 0.0);
  EXPECT_DOUBLE_EQ(sample.Max(), 1002.0);
  // Nearly all values are 1000 .. 1002 now: so is the sample's median.
  EXPECT_GE(sample.Median(), 1000.0);
  EXPECT_LE(sample.Median(), 1002.0);
}

stability::LoopRecord Loop(int cpu, int loop, LoopOutcome outcome, const std::string& detail = {}) {
  stability::LoopRecord record;
  record.cpu = cpu;
  record.loop = loop;
  record.outcome = outcome;
  record.detail = detail;
  // Environment stops get kKilled, the stop cause that ClassifyLoopEnd gives to a worker killed
  // from outside.
  if (outcome == LoopOutcome::kEnvironmentStop) record.stopCause = stability::StopCause::kKilled;
  return record;
}

stability::CpuStats Cpu(int cpu, int passed, std::vector<stability::LoopRecord> others) {
  stability::CpuStats stats;
  stats.cpu = cpu;
  // The loops are the passed ones plus the given records, less each record whose Reference()
  // holds. So in the "hang in the reference loop" case, Cpu(2, 2, {loop 0 hang}) has 2 loops.
  stats.loops = passed + static_cast<int>(others.size());
  stats.passed = passed;
  for (const stability::LoopRecord& record : others) {
    if (record.Reference()) stats.loops -= 1;
    // The errors are indexed by the outcome's enum value. Environment stops go to stopLoops and
    // every other record to errorLoops.
    stats.errors[static_cast<int>(record.outcome)] += 1;
    (record.outcome == LoopOutcome::kEnvironmentStop ? stats.stopLoops : stats.errorLoops).push_back(record);
  }
  return stats;
}

// The verdict over every mix of ends: machine errors decide (4); run
// errors, environment stops and CPUs not tested keep it from passing (3).
TEST(StabilityVerdictTest, ExitStatusAndTextForEveryKindOfEnd) {
  struct Case {
    const char* name;
    std::vector<stability::CpuStats> cpus;
    int exitStatus;
    std::string text;
  } cases[] = {
      {"all passed", {Cpu(2, 3, {}), Cpu(3, 3, {})}, 0, "no errors in 6 loops on 2 CPUs"},
      {"one loop", {Cpu(2, 1, {})}, 0, "no errors in 1 loop on 1 CPU"},
      {"wrong digits", {Cpu(2, 2, {Loop(2, 3, LoopOutcome::kWrongDigits, "x")}), Cpu(3, 3, {})}, 4,
       "errors on CPU 2 (wrong digits (x), loop 3)"},
      {"crash and run error", {Cpu(2, 2, {Loop(2, 1, LoopOutcome::kCrash, "SIGSEGV")}),
                               Cpu(3, 2, {Loop(3, 2, LoopOutcome::kRunError, "disk full")})},
       4, "errors on CPU 2 (crash (SIGSEGV), loop 1), CPU 3 (run error (disk full), loop 2)"},
      {"run error alone", {Cpu(2, 2, {Loop(2, 1, LoopOutcome::kRunError, "disk full")})}, 3,
       "errors on CPU 2 (run error (disk full), loop 1)"},
      {"hang in the reference loop", {Cpu(2, 2, {Loop(2, 0, LoopOutcome::kHang, "h")}), Cpu(3, 2, {})}, 4,
       "errors on CPU 2 (hang (h), reference loop)"},
      {"environment stop", {Cpu(2, 2, {Loop(2, 2, LoopOutcome::kEnvironmentStop, "killed from outside (SIGKILL)")}),
                            Cpu(3, 3, {})},
       3, "no errors in 5 loops on 2 CPUs; environment stops on CPU 2 (killed from outside (SIGKILL), loop 2)"},
      {"not tested", {Cpu(2, 1, {}), Cpu(3, 0, {})}, 3, "no errors in 1 loop on 1 CPU; not tested: CPU 3 (no loop finished in 0.6 s)"},
      {"machine error beats the rest",
       {Cpu(2, 0, {Loop(2, 1, LoopOutcome::kWrongDigits, "x")}), Cpu(3, 0, {Loop(3, 1, LoopOutcome::kEnvironmentStop, "s")}),
        Cpu(4, 0, {})},
       4, "errors on CPU 2 (wrong digits (x), loop 1); environment stops on CPU 3 (s, loop 1); not tested: CPU 3 and 4 "
          "(no loop finished in 0.6 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0.6 seconds shows up in the not-tested text, "no loop finished in 0.6 s".
    const stability::StabilityVerdict verdict = stability::MakeVerdict(c.cpus, 0.6, false);
    // The loop count in the text is the sum of passed loops. In the "environment stop" case that
    // is 2 + 3 = 5, and the stopped loop is left out. A CPU with no passed loop and no error loop
    // is listed as not tested, as CPU 3 and CPU 4 are in the last case.
    EXPECT_EQ(verdict.ExitStatus(), c.exitStatus);
    EXPECT_EQ(verdict.text, c.text);
  }
}

// Retests after the first error say whether the fault stays; the hardware's
// own error counts make a machine error of a test whose digits were all
// right; CPUs go by the names the context gives them.
TEST(StabilityVerdictTest, RetestsHardwareErrorsAndCpuNames) {
  const auto retested = [](int run, int failed) {
    // This is CPU 1 with 2 passed loops and a crash at loop 1. Only the retest counts differ
    // between cases.
    stability::CpuStats stats = Cpu(1, 2, {Loop(1, 1, LoopOutcome::kCrash, "SIGSEGV")});
    stats.retestsRun = run;
    stats.retestsFailed = failed;
    return stats;
  };
  // One rise of 3 errors is tied to CPU 1, and another of 2 corrected memory errors is
  // machine-wide.
  stability::MachineCheckRise cpu1;
  cpu1.perCpu[1] = 3;
  stability::MachineCheckRise memory;
  memory.memoryCorrected = 2;
  // The namer replaces "CPU n" wherever the text names a CPU, including inside the hardware error
  // text.
  const stability::CpuNamer named = [](int cpu) { return "CPU " + std::to_string(cpu) + " (core 7)"; };
  struct Case {
    const char* name;
    std::vector<stability::CpuStats> cpus;
    stability::VerdictContext context;
    int exitStatus;
    std::string text;
  } cases[] = {
      {"persistent", {retested(3, 3)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1): persistent (failed 3 of 3 retests)"},
      {"intermittent", {retested(3, 0)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1): intermittent (passed 3 retests)"},
      {"partly", {retested(3, 1)}, {}, 4,
       "errors on CPU 1 (crash (SIGSEGV), loop 1): intermittent (failed 1 of 3 retests)"},
      {"one retest", {retested(1, 0)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1): intermittent (passed 1 retest)"},
      {"not retested", {retested(0, 0)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1)"},
      {"named", {retested(2, 2), Cpu(2, 2, {})}, {named, {}}, 4,
       "errors on CPU 1 (core 7) (crash (SIGSEGV), loop 1): persistent (failed 2 of 2 retests)"},
      {"hardware errors, every digit right", {Cpu(1, 3, {}), Cpu(2, 3, {})}, {named, cpu1}, 4,
       "machine error: corrected hardware errors: 3 on CPU 1 (core 7), although all 6 loops on 2 CPUs were right"},
      {"hardware errors in memory, one loop", {Cpu(1, 1, {})}, {{}, memory}, 4,
       "machine error: corrected hardware errors: 2 in memory (machine-wide), although the 1 loop on 1 CPU was right"},
      {"hardware errors beside a loop error", {retested(0, 0)}, {{}, cpu1}, 4,
       "errors on CPU 1 (crash (SIGSEGV), loop 1); corrected hardware errors: 3 on CPU 1"},
      {"nothing rose", {Cpu(1, 3, {})}, {named, {}}, 0, "no errors in 3 loops on 1 CPU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The context carries the namer and the hardware error rise. The default context gives plain
    // names and no rise.
    const stability::StabilityVerdict verdict = stability::MakeVerdict(c.cpus, 0.6, false, c.context);
    EXPECT_EQ(verdict.ExitStatus(), c.exitStatus);
    EXPECT_EQ(verdict.text, c.text);
    // The verdict's hardwareErrors text is empty exactly when the context's rise has nothing in
    // it.
    EXPECT_EQ(verdict.hardwareErrors.empty(), !c.context.hardwareErrors.Any());
  }
}

}  // namespace
