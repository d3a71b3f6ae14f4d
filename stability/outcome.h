// What one loop of a stability test ended with, a CPU's statistics over its
// loops, and the verdict over the whole test.
#pragma once

#include <string>
#include <vector>

namespace stability {

enum class LoopOutcome {
  kPassed,        // digits agree with the shipped digest
  kWrongDigits,   // they do not: firstDifferingDecimal says where, once known
  kCrash,         // the worker died by a signal (detail: "SIGSEGV", ...)
  kHang,          // no end within the CPU's bound; the worker was killed
  kRunError,      // the run stopped on an error (detail: the engine's message)
};
constexpr int kLoopOutcomeCount = 5;

// "passed", "wrong digits", "crash", "hang", "run error".
const char* OutcomeName(LoopOutcome outcome);
// "passed", "wrong_digits", "crash", "hang", "run_error" (JSON).
const char* OutcomeKey(LoopOutcome outcome);

// One ended loop.
struct LoopRecord {
  int cpu = 0;
  int loop = 0;                  // 1-based, per CPU
  LoopOutcome outcome = LoopOutcome::kPassed;
  std::string detail;            // signal name, engine message or "decimal 65,534" ("" when passed)
  // kWrongDigits: first decimal (1 = the first after the point) that differs
  // from the test's reference file; 0 while no passing loop has given a
  // reference, -1 when the test ended without one (unknown).
  long long firstDifferingDecimal = 0;
  double wallSeconds = 0;        // controller's monotonic clock, start to reap
  double cpuSeconds = 0;         // user + system time from wait4
  double endSeconds = 0;         // end, in seconds since the test started
  bool solo = false;             // no other worker of the test ran at any time during the loop
  bool loaded = false;           // every other CPU of the test ran a loop all the time (2 CPUs or more)
  long frequencyKHz = -1;        // the CPU's frequency at the loop end; -1 = n/a
  double temperatureC = -1;      // processor temperature at the loop end; < 0 = n/a
  double CpuRatio() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 1.0; }
};

// "wrong digits from decimal 65,534", "crash (SIGSEGV)", "hang (no end
// within 60 s; killed)", "run error (the engine's message)", "passed".
std::string DescribeError(const LoopRecord& record);

// Below this processor/wall ratio a loop shared its CPU with other work.
constexpr double kBusyRatio = 0.9;

struct CpuStats {
  int cpu = 0;
  int loops = 0;                            // ended loops of every outcome
  int passed = 0;
  int errors[kLoopOutcomeCount] = {};       // by LoopOutcome (kPassed stays 0)
  std::vector<LoopRecord> errorLoops;       // every error, in order
  std::vector<double> loopSeconds;          // wall time of every whole run (passed or wrong digits)
  int busyLoops = 0;                        // loops with CpuRatio() < kBusyRatio
  double lowestRatio = 1.0;
  double lastLoopSeconds = 0;               // of the last whole run
  long lastFrequencyKHz = -1, peakFrequencyKHz = -1;    // -1 = n/a
  double lastTemperatureC = -1, peakTemperatureC = -1;  // < 0 = n/a
  bool running = false;                     // a loop is running now
  int currentLoop = 0;                      // its number, while running
  bool retired = false;                     // no further loop (stop-on-error, or its loops done)

  int ErrorCount() const { return loops - passed; }
  bool Busy() const { return busyLoops > 0; }
  double MinSeconds() const;
  double MedianSeconds() const;  // 0 without loops
  double MaxSeconds() const;
};

struct StabilityVerdict {
  bool machineError = false;  // any wrong digits, crash or hang
  bool runError = false;      // any run error
  bool stopped = false;       // ended by Stop or a stop signal before its length
  int loops = 0;              // ended loops on every CPU
  int cpus = 0;               // CPUs of the test
  // "no errors in 12 loops on 2 CPUs", or the failed CPUs with their first
  // error: "errors on CPU 1 (loop 2: wrong digits from decimal 65,534)".
  std::string text;
  // kExitOk, kExitDigitsDiffer (machine error) or kExitRunError (run errors only).
  int ExitStatus() const;
};

// Median of `values`; 0 when there are none.
double Median(std::vector<double> values);

}  // namespace stability
