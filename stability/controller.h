// The stability test: the program's own run (`--choice N`, the same handler,
// steps, files and verification) repeated on every selected logical CPU, each
// loop checked, the failing CPU named.
//
// A worker loop is one process: this program's executable run as
// `<exe> --choice N --json` in the CPU's own folder, pinned to that CPU, in a
// process group of its own, killed with its controller (parent-death signal).
// Processes, not threads: the engines keep their numbers in static storage,
// and a worker that crashes must not take the others down.
//
// The controller (StabilityTest) has no threads and installs no SIGCHLD
// handler: whoever drives it calls Poll, from a terminal loop or a Qt timer.
// Poll waits on pidfds of the running workers (and on the stop pipe, see
// InstallStopSignals), reaps ended loops with wait4, starts the next ones and
// kills hung ones.  Observers are called from Poll, Start and Stop only.
//
// Folders: a private folder mkdtemp("noxel-stability.XXXXXX") under the
// settings' parent (or $TMPDIR, or /tmp) holds one folder per CPU ("cpu3"),
// the workers' captured streams, the reference digit file and wrong digit
// files held for comparison.  It is removed however the test ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/headless_run.h"

struct rusage;

namespace stability {

enum class StabilityMode {
  kAll,    // every allowed CPU at once
  kCycle,  // one CPU at a time, in turn
  kCores,  // as kCycle, one logical CPU per physical core
  kList,   // the listed CPUs at once
};

enum class StabilityOrder { kSequential, kRandom };

struct StabilitySettings {
  StabilityMode mode = StabilityMode::kAll;
  std::vector<int> cpus;  // kList: the CPUs named (ascending, no repeats); else unused
  StabilityOrder order = StabilityOrder::kSequential;  // kCycle and kCores
  int choice = 4;                // selector index -1..4, as --choice
  int loopsPerCpu = 0;           // loops each CPU runs; 0 = no limit
  double minutes = 0;            // length of the whole test; 0 = no limit
  double perCpuSeconds = 0;      // kCycle/kCores: one CPU's turn; 0 = the default (see CycleTurnSeconds)
  double pauseSeconds = 0;       // idle time of a CPU between two of its loops
  bool stopOnError = false;      // a CPU that made an error runs no further loop
  std::string parentDir;         // where the private folder goes; empty = $TMPDIR or /tmp
  std::string logPath;           // JSON Lines log, appended and synced at every loop end; empty = none
};

// A refusal before anything starts: exitStatus kExitUsage (a bad value,
// named in the message) or kExitRunError (the machine cannot run the test:
// no usable CPU, not enough memory or disk room, no private folder).
// exitStatus 0 = accepted.
struct Refusal {
  int exitStatus = 0;
  std::string message;
  explicit operator bool() const { return exitStatus != 0; }
};

// Sets the field for one command-line option from its text: "cpus"
// ("all", "cycle", "cores" or a list such as "0,2,5-7"), "order"
// ("sequential", "random"), "per-cpu", "loops", "minutes", "pause",
// "choice", "dir", "log".  Refuses (kExitUsage) text that is not a value of
// the option, with a message naming it ("--cpus 3-1: ...").
Refusal ParseStabilityOption(StabilitySettings& settings, const std::string& option, const std::string& text);

// Ranges of the values (kExitUsage), then the machine: CPUs allowed by
// sched_getaffinity (a listed CPU outside them: kExitUsage naming it), memory
// (selected CPUs × the program's per-worker need against /proc/meminfo
// MemAvailable) and room in the private folder's file system (kExitRunError).
// On success `cpus` is the test's CPUs in their first visiting order.
Refusal CheckStabilitySettings(const apps::Program& program, const StabilitySettings& settings, std::vector<int>* cpus);

// The CPUs this process may run on (sched_getaffinity), ascending.
std::vector<int> AllowedCpus();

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

class StabilityObserver {
 public:
  virtual ~StabilityObserver() = default;
  virtual void LoopStarted(int /*cpu*/, int /*loop*/) {}
  virtual void LoopEnded(const LoopRecord& /*record*/, const CpuStats& /*stats*/) {}
  // A wrong-digits loop held for comparison got its position.
  virtual void ErrorLocated(const LoopRecord& /*record*/) {}
  virtual void TestEnded(const StabilityVerdict& /*verdict*/) {}
};

class StabilityTest {
 public:
  // `executable`: the program to run as worker; empty = /proc/self/exe.
  // NOXEL_TEST_FAULT=CPU:LOOP in the environment (read here) makes that loop
  // of that CPU change one decimal before its check.
  StabilityTest(const apps::Program& program, StabilitySettings settings, std::string executable = {});
  ~StabilityTest();  // Stop(), without calling the observer
  StabilityTest(const StabilityTest&) = delete;
  StabilityTest& operator=(const StabilityTest&) = delete;

  // Not owned; may be null.  Set before Start.  A callback must not destroy
  // the test.
  void SetObserver(StabilityObserver* observer) { observer_ = observer; }

  // Checks the settings and the machine, makes the private folder and starts
  // the first loops.  A refusal leaves nothing behind.
  Refusal Start();
  // Waits up to timeoutMs for a worker to end (0: only looks), reaps ended
  // loops, starts the next, kills hung workers.  Returns false once the test
  // has ended (its length reached, Stop called, or a stop signal arrived);
  // the folders are gone by then and TestEnded has been called.
  bool Poll(int timeoutMs);
  // Ends the test now: running workers are terminated (their loops do not
  // count), the folders removed, TestEnded called.  Idempotent.
  void Stop();

  bool Running() const { return started_ && !ended_; }
  const StabilitySettings& Settings() const { return settings_; }
  const std::vector<CpuStats>& Cpus() const { return stats_; }       // in the test's CPU order
  const std::vector<LoopRecord>& Loops() const { return loops_; }    // every ended loop, in order
  StabilityVerdict Verdict() const;
  // Median wall time of the passed loops that ran while no other CPU of the
  // test was loaded (the cycle modes' loops, or the first loop of an all-CPU
  // test, which runs alone); 0 while none has ended.
  double SingleCpuSeconds() const;
  // Median wall time of the passed loops that ran with every other CPU of
  // the test loaded all the time; 0 while none has ended.
  double LoadedSeconds() const;
  const char* ProgramName() const { return program_.name; }
  const std::string& PrivateFolder() const { return folder_; }  // "" when none
  double StartTime() const { return startEpoch_; }  // seconds since 1970
  double EndTime() const { return endEpoch_; }
  double ElapsedSeconds() const;

 private:
  struct Impl;

  void Schedule();
  void StartDue();
  bool StartLoop(int slot);
  bool SlotDone(int slot) const;
  bool SlotRunning(int slot) const;
  bool Finished() const;
  double HangBound(int slot) const;
  double NextDue() const;
  bool ReapEnded();
  void Reap(std::size_t index, int status, const ::rusage& usage);
  void EndLoop(int slot, LoopRecord record, bool retire);
  void Locate(std::size_t index, bool final);
  long long FirstDifference(const std::string& path) const;
  void KillHung();
  void TerminateWorkers();
  void EndTest(bool stopped);
  void WriteLog(const std::string& line);

  const apps::Program& program_;
  StabilitySettings settings_;
  std::string executable_;
  std::string argv0_;
  StabilityObserver* observer_ = nullptr;
  std::vector<CpuStats> stats_;
  std::vector<LoopRecord> loops_;
  std::string folder_;
  double startEpoch_ = 0, endEpoch_ = 0;
  bool started_ = false, ended_ = false, stopped_ = false;
  std::unique_ptr<Impl> impl_;
};

// The ended (or running) test as one JSON object: program, version,
// settings, processor, kernel (uname), start and end time, single-CPU loop
// time, per CPU (loops, errors with kind, loop, time and detail, loop time
// statistics, busy mark, sensor peaks) and the verdict.  --json prints it.
std::string StabilityJson(const StabilityTest& test, const char* version);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE end a running test through its next Poll (a
// flag and a self-pipe; the workers are in their own process groups, so a
// terminal's Ctrl-C reaches only the controller).  For the command line.
void InstallStopSignals();
// True once one of those signals has arrived.
bool StopSignalArrived();

// The turn of one CPU in the cycle modes: perCpuSeconds when set; else, with
// --minutes, the minutes shared out over the CPUs; else 60 s.
double CycleTurnSeconds(const StabilitySettings& settings, int cpuCount);

}  // namespace stability
