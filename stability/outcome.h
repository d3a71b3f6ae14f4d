// What one loop of a stability test ended with, a CPU's statistics over its
// loops, and the verdict over the whole test.
//
// Machine errors are what only a faulty machine does: wrong digits, a crash
// by a signal the program raises itself when its computation goes wrong, a
// hang.  A run error (the run stopped on an error it names) is an error of
// its CPU too, but not a machine error by itself.  An environment stop is a
// loop ended by something outside the program (a signal the test did not
// send, the out-of-memory killer, a stop from outside, other work taking the
// CPU): it is counted apart and says nothing about the machine.
//
// Memory: everything kept per CPU and per test is bounded (statistics from a
// bounded sample, the first kKeptLoops errors and stops), so a test of any
// length on any number of CPUs stays within a fixed size.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "stability/machine_checks.h"

namespace stability {

enum class LoopOutcome {
  kPassed,           // digits agree with the shipped digest
  kWrongDigits,      // they do not: firstDifferingDecimal says where, once known
  kCrash,            // the worker died by a signal of its own (signal: SIGSEGV, ...)
  kHang,             // far more processor time than its CPU's loops need, or no progress; killed
  kRunError,         // the run stopped on an error (detail: the engine's message)
  kEnvironmentStop,  // ended from outside (stopCause)
};
constexpr int kLoopOutcomeCount = 6;

// Why a loop was a hang.
enum class HangCause {
  kNone,
  kProcessorTime,  // boundSeconds of processor time and still running
  kNoProgress,     // no processor time for boundSeconds although nothing kept it from its CPU
  kMachineStopped, // the machine stopped (froze, reset, rebooted) during the loop: seen at the next start
};

// What ended a loop from outside.
enum class StopCause {
  kNone,
  kKilled,       // a signal the test did not send (signal)
  kOutOfMemory,  // SIGKILL while the out-of-memory killer's count rose
  kStopped,      // stopped from outside (signal) for boundSeconds; then killed
  kStarved,      // other work took its CPU (it got `percent` of it) for boundSeconds; then killed
};

// "passed", "wrong digits", "crash", "hang", "run error", "environment stop".
const char* OutcomeName(LoopOutcome outcome);
// "passed", "wrong_digits", "crash", "hang", "run_error", "environment_stop" (JSON).
const char* OutcomeKey(LoopOutcome outcome);
// Machine errors: wrong digits, crash, hang.
bool IsMachineError(LoopOutcome outcome);

// The signals a computation that goes wrong raises by itself (SIGSEGV,
// SIGILL, SIGBUS, SIGFPE, SIGABRT, SIGTRAP, SIGSYS): a worker ended by one of
// them crashed; any other signal came from outside.
bool IsCrashSignal(int signal);

// "SIGSEGV", or "signal 77" for a number without a name.
std::string SignalName(int signal);

// Processor temperature not known.
constexpr double kNoTemperature = std::numeric_limits<double>::quiet_NaN();
inline bool KnownTemperature(double celsius) { return !std::isnan(celsius); }

// One ended loop.
struct LoopRecord {
  int cpu = 0;
  int loop = 0;                  // 1-based, per CPU; 0 = the reference loop before the test proper
  LoopOutcome outcome = LoopOutcome::kPassed;
  HangCause hangCause = HangCause::kNone;
  StopCause stopCause = StopCause::kNone;
  int signal = 0;                // kCrash; kKilled and kStopped: the signal
  double boundSeconds = 0;       // kHang, kStopped, kStarved: the bound that ran out
  int percent = 0;               // kStarved: share of its CPU the loop got
  std::string detail;            // signal name, engine message or "decimal 65,534" ("" when passed)
  // kWrongDigits: first decimal (1 = the first after the point) that differs
  // from the test's reference file; 0 while no passing loop has given a
  // reference, -1 when the test ended without one (unknown).
  long long firstDifferingDecimal = 0;
  double wallSeconds = 0;        // controller's monotonic clock, start to reap
  double cpuSeconds = 0;         // user + system time from wait4
  double waitSeconds = -1;       // time it waited for its CPU while others ran on it; < 0 = unknown
  double endSeconds = 0;         // end, in seconds since the test started
  bool solo = false;             // no other worker of the test ran at any time during the loop
  bool loaded = false;           // every other CPU of the test ran a loop all the time (2 CPUs or more)
  // A retest after the CPU's first machine error (--retest): its number,
  // 1..N, with `loop` the failed loop's; 0 for the test's own loops.
  // Retests run alone and count apart (CpuStats' retests), not as loops.
  int retest = 0;
  long frequencyKHz = -1;        // the CPU's frequency at the loop end (last sample); -1 = n/a
  double temperatureC = kNoTemperature;  // processor temperature at the loop end (last sample)
  // Carried over from an interrupted test (stability/resume.h): only its
  // outcome, CPU, loop and detail are known, and the detail is the whole
  // description ("wrong digits from decimal 65,534").
  bool carried = false;

  bool Reference() const { return loop == 0; }
  double CpuRatio() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 1.0; }
  // Share of its CPU the loop got: 1 - waitSeconds / wallSeconds where the
  // kernel tells the wait (/proc/PID/schedstat), else CpuRatio().  Start-up,
  // reading and writing files do not lower it; other work on the CPU does.
  double CpuShare() const;
  bool Busy() const;  // CpuShare() < kBusyRatio
};

// "wrong digits from decimal 65,534", "crash (SIGSEGV)", "hang (no end after
// 240 s of processor time; killed)", "run error (the engine's message)",
// "killed from outside (SIGKILL)", "killed by the out-of-memory killer",
// "stopped from outside (SIGSTOP)", "starved (got 3% of CPU 1)", "passed";
// a carried loop's detail as it is ("machine stopped during the loop").
std::string DescribeError(const LoopRecord& record);

// The detail of a hang: "no end after 240 s of processor time; killed" or
// "no progress for 60 s although CPU 1 was free; killed".
std::string HangDetail(HangCause cause, double boundSeconds, int cpu);
// The detail of an environment stop: "killed from outside (SIGKILL)",
// "killed by the out-of-memory killer", "stopped from outside (SIGSTOP)",
// "starved (got 3% of CPU 1)".
std::string StopDetail(StopCause cause, int signal, int percent, int cpu);

// Below this share of its CPU a loop shared the CPU with other work: it is
// busy, and its time is not comparable.
constexpr double kBusyRatio = 0.9;

// Errors and environment stops kept per CPU with all their details; beyond
// them only counted.
constexpr int kKeptLoops = 16;

// Values of one kind (loop times) with their count, least and greatest, and
// a median: exact up to kCapacity values, beyond that the median of a
// uniform sample of kCapacity of them (fixed seed: the same loops give the
// same figure).  Its size never grows past kCapacity values.
class BoundedSample {
 public:
  static constexpr std::size_t kCapacity = 512;
  void Add(double value);
  long long Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  double Min() const { return count_ > 0 ? min_ : 0; }
  double Max() const { return count_ > 0 ? max_ : 0; }
  double Median() const;  // 0 when empty

 private:
  std::vector<double> values_;
  long long count_ = 0;
  double min_ = 0, max_ = 0;
  std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
  mutable double median_ = 0;
  mutable bool medianKnown_ = true;
};

struct CpuStats {
  int cpu = 0;
  int loops = 0;                            // ended loops of the test proper, of every outcome
  int passed = 0;
  int errors[kLoopOutcomeCount] = {};       // by LoopOutcome, the reference loop's included (kPassed stays 0)
  std::vector<LoopRecord> errorLoops;       // the first kKeptLoops errors (machine and run errors), in order
  std::vector<LoopRecord> stopLoops;        // the first kKeptLoops environment stops, in order
  BoundedSample loopSeconds;                // wall time of every whole run (passed or wrong digits)
  BoundedSample processorSeconds;           // their processor time
  int busyLoops = 0;                        // loops with Busy()
  double lowestShare = 1.0;                 // least CpuShare() of its loops
  double lastLoopSeconds = 0;               // of the last whole run
  long lastFrequencyKHz = -1, peakFrequencyKHz = -1;                // -1 = n/a
  double lastTemperatureC = kNoTemperature, peakTemperatureC = kNoTemperature;
  bool running = false;                     // a loop is running now
  int currentLoop = 0;                      // its number, while running (0: the reference loop)
  bool busyNow = false;                     // the running loop gets less than kBusyRatio of its CPU
  bool stoppedNow = false;                  // the running loop's worker is stopped from outside
  bool retired = false;                     // no further loop (stop-on-error, a worker that cannot start)
  // --retest: retests run and failed after the CPU's first machine error
  // (their outcomes apart from the loops above); the one running now.
  int retestsRun = 0, retestsFailed = 0;
  int currentRetest = 0;
  // Corrected hardware errors counted on this CPU since the test started
  // (machine-check rows of interrupts); -1 where the machine counts none.
  long long correctedErrors = -1;

  // Errors of the CPU: machine errors and run errors (not environment stops).
  int ErrorCount() const;
  int MachineErrorCount() const;
  int StopCount() const { return errors[static_cast<int>(LoopOutcome::kEnvironmentStop)]; }
  // Loops of the test proper that ended by themselves (not stopped from outside).
  int FinishedLoops() const { return loops - StopCount(); }
  // Finished a loop of the test proper: the CPU was tested.
  bool Tested() const { return FinishedLoops() > 0; }
  bool Busy() const { return busyLoops > 0; }
  double MinSeconds() const { return loopSeconds.Min(); }
  double MedianSeconds() const { return loopSeconds.Median(); }  // 0 without loops
  double MaxSeconds() const { return loopSeconds.Max(); }
};

// "persistent (failed 3 of 3 retests)", "intermittent (passed 3 retests)",
// "intermittent (failed 1 of 3 retests)"; "" when none ran.
std::string RetestText(const CpuStats& stats);

// Names a CPU for people ("CPU 5 (core 2, thread 1)"); empty: "CPU 5".
using CpuNamer = std::function<std::string(int cpu)>;
std::string NameOf(const CpuNamer& namer, int cpu);

// What the verdict knows beyond the CPUs' loops.
struct VerdictContext {
  CpuNamer cpuName;
  // Rise of the machine's hardware error counters since the test started:
  // any is a machine error, every digit right or not.
  MachineCheckRise hardwareErrors;
};

struct StabilityVerdict {
  bool machineError = false;     // any wrong digits, crash or hang, or hardware errors counted
  bool runError = false;         // any run error
  bool environmentStop = false;  // any loop ended from outside
  bool stopped = false;          // ended by Stop or a stop signal before its length
  int loops = 0;                 // finished loops on every CPU (environment stops left out)
  int cpus = 0;                  // CPUs of the test
  int testedCpus = 0;            // CPUs that finished a loop
  double seconds = 0;            // length of the test so far
  std::vector<LoopRecord> failed;   // per CPU with errors: its first error
  // Per entry of `failed`: its CPU's retests (--retest), run and failed.
  std::vector<std::pair<int, int>> retests;
  std::vector<LoopRecord> stops;    // per CPU with environment stops: its first
  std::vector<int> untested;        // CPUs that finished no loop
  // The hardware's own error counts ("corrected hardware errors: 3 on CPU
  // 2"); "" when none rose.
  std::string hardwareErrors;
  MachineCheckRise hardwareRise;  // the counts behind it
  // "no errors in 12 loops on 2 CPUs", or the failed CPUs with their first
  // error: "errors on CPU 1 (wrong digits from decimal 65,534, loop 2)",
  // then "; environment stops on CPU 0 (killed from outside (SIGKILL), loop
  // 3)" and "; not tested: CPU 1 (no loop finished in 0.6 s)".  A CPU
  // retested says how its retests went after its error ("CPU 1 (wrong
  // digits from decimal 65,534, loop 2): persistent (failed 3 of 3
  // retests)").  Hardware errors counted follow the errors; with no loop
  // error the text starts "machine error: corrected hardware errors: 3 on
  // CPU 2, although all 12 loops on 2 CPUs were right".
  std::string text;
  // kExitDigitsDiffer for a machine error; else kExitRunError for run
  // errors, environment stops or a CPU not tested; else kExitOk.
  int ExitStatus() const;
  bool Passed() const { return ExitStatus() == 0; }
};

// The verdict over `cpus` (the test's CPUs in its order).
StabilityVerdict MakeVerdict(const std::vector<CpuStats>& cpus, double testSeconds, bool stopped,
                             const VerdictContext& context = {});

// Median of `values`; 0 when there are none.
double Median(std::vector<double> values);

}  // namespace stability
