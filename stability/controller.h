// The stability test: the program's own run (`--choice N`, the same handler,
// steps, files and verification) repeated on every selected logical CPU, each
// loop checked, the failing CPU named.
//
// A worker loop is one process (stability/worker.h): this program's
// executable run as `<exe> --choice N --json` in the CPU's own folder, pinned
// to that CPU.  Processes, not threads: the engines keep their numbers in
// static storage, and a worker that crashes must not take the others down.
//
// Schedule.  The all-at-once modes (every CPU, a list) first run one
// reference loop alone on the first CPU (with two CPUs or more): it gives
// the one-CPU loop time and does not count as a loop of its CPU.  Then every
// CPU starts together and stays loaded until the test ends: a CPU that has
// done its share (--loops K, or the loop it was running at the --minutes
// deadline) goes on looping, and those loops count, until the last CPU has
// done its share; loops still running then are ended and do not count.  The
// cycle modes run one CPU at a time in turns; at the deadline the running
// loop finishes, and every CPU gets at least one loop.
//
// Retests (--retest N): after a CPU's first machine error, N loops of that
// CPU alone: the other CPUs start nothing (their running loops end first)
// until they are over; they count apart from its loops, and the verdict says
// "persistent" or "intermittent".
//
// The machine (stability/topology.h, stability/machine_checks.h): at Start
// the topology names every CPU ("CPU 5 (core 2, thread 1)") and cpuinfo
// gives the processor; the hardware error counters are sampled at Start,
// with the sensors once a second and at the end, and a rise is a machine
// error.
//
// Bounds (stability/bounds.h), checked once a second from /proc/PID/stat and
// schedstat:
//   - hang (a machine error): 4× the median processor time of its CPU's loops
//     (of the test's while its CPU has none; 300 s for the very first loop),
//     at least 60 s, of processor time without an end; or no processor time
//     at all for as long (4× the median wall time, at least 60 s) while
//     nothing else kept it from its CPU;
//   - stopped from outside (an environment stop): as long as a hang without
//     progress;
//   - starved (an environment stop): a loop that got less than 90% of its
//     CPU is marked busy and waits; one that got less than 10% of it for 20×
//     the median wall time (at least 60 s; 1,200 s for the very first loop)
//     is ended.  With more than 10% a hung loop reaches its processor-time
//     bound first.
//
// The controller (StabilityTest) has no threads and installs no SIGCHLD
// handler: whoever drives it calls Poll, from a terminal loop or a Qt timer.
// Poll waits on pidfds of the running workers (and on the stop pipe,
// stability/stop_signals.h), reaps ended loops with wait4 and tells how each
// ended (stability/loop_end.h), starts the next ones, and once a second
// reads the sensors and the workers' processor times.  Its start, deadline
// and stop are one object (stability/test_time.h).  Observers are called
// from Poll, Start and Stop only.
//
// Folders: a private folder (stability/private_folder.h) under the
// settings' parent (or $TMPDIR, or /tmp) holds one folder per CPU ("cpu3"),
// the workers' captured streams, the reference digit file and wrong digit
// files held for comparison (stability/wrong_digits.h).  It is removed
// however the test ends.
//
// Log: --log FILE (stability/log.h), a line synced per event.  What the
// test tells its other readers is stability/report.h's.
//
// State: with KeepState (the command line, the window) the test keeps its
// state file (stability/state_recording.h, stability/state_file.h), a record
// synced before each loop starts and after it ends, marked finished however the test ends; a test
// the machine did not live through is continued with ResumeFrom
// (stability/resume.h).
//
// Memory: the statistics, the kept errors and the recent loops are bounded
// (stability/outcome.h), whatever the length of the test.
//
// Files: controller.cpp (start, poll, sampling, the end, the state file and
// the machine's files), controller_schedule.cpp (which loop starts when;
// retests), controller_reap.cpp (ended loops told and counted; the bounds
// of running ones), controller_impl.h (what they share).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/program.h"
#include "stability/bounds.h"
#include "stability/machine_checks.h"
#include "stability/outcome.h"
#include "stability/resume.h"
#include "stability/settings.h"
#include "stability/topology.h"

struct rusage;

namespace stability {

class StabilityObserver {
 public:
  virtual ~StabilityObserver() = default;
  // `loop` 0 is the reference loop.
  virtual void LoopStarted(int /*cpu*/, int /*loop*/) {}
  virtual void LoopEnded(const LoopRecord& /*record*/, const CpuStats& /*stats*/) {}
  // A wrong-digits loop held for comparison got its position.
  virtual void ErrorLocated(const LoopRecord& /*record*/) {}
  // The sensors and the running workers were read (once a second).
  virtual void Sampled() {}
  // The machine's hardware error counters rose further (`rise`: since the
  // test started); called before Sampled.
  virtual void HardwareErrorsRose(const MachineCheckRise& /*rise*/) {}
  virtual void TestEnded(const StabilityVerdict& /*verdict*/) {}
};

class StabilityTest {
 public:
  // Loops kept for Loops(): the most recent ones.
  static constexpr std::size_t kRecentLoops = 256;

  // `executable`: the program to run as worker; empty = /proc/self/exe.
  // NOXEL_TEST_FAULT=CPU:LOOP in the environment (read at Start, see
  // TestFault in stability/settings.h) makes that loop of that CPU (0: the
  // reference loop) change one decimal before its check; CPU:LOOP:R also
  // the first R of its retests (--retest).
  StabilityTest(const run::Program& program, StabilitySettings settings, std::string executable = {});
  ~StabilityTest();  // Stop(), without calling the observer
  StabilityTest(const StabilityTest&) = delete;
  StabilityTest& operator=(const StabilityTest&) = delete;

  // The hang and starvation bounds; the defaults are the test's own.  For
  // the test harness only (stand-in workers and bounds of seconds): no
  // option or variable sets them.  Set before Start.
  void SetBounds(const LoopBounds& bounds);

  // Not owned; may be null.  Set before Start.  A callback must not destroy
  // the test.
  void SetObserver(StabilityObserver* observer) { observer_ = observer; }

  // The state file (stability/state_file.h) in StateFolder(), so that a
  // test the machine does not live through is told and can be resumed at
  // the next start; `source` ("command line", "window") goes into its
  // settings.  Set before Start.  A state that cannot be kept is a note
  // (StateProblem), not a refusal.
  void KeepState(std::string source);
  // Continues `interrupted` (whose settings this test was made with) in its
  // own state file: its loops carried over (CarryOver); the cycle modes go
  // on with the CPU after the one that was running, or with that one first
  // when `retry`.  Set before Start; Start refuses when another process
  // took the test over meanwhile.
  void ResumeFrom(InterruptedTest interrupted, bool retry);
  // Why the state is not kept ("" while it is).
  const std::string& StateProblem() const;
  // The test this one continues; null for a new test.
  const InterruptedTest* Resumed() const;

  // Checks the settings and the machine, removes private folders that
  // earlier tests left, opens the log (a regular file or /dev/null; anything
  // else is refused with kExitUsage), makes the private folder and starts
  // the first loop.  A refusal leaves nothing behind.
  Refusal Start();
  // Waits up to timeoutMs for a worker to end (0: only looks), reaps ended
  // loops, starts the next, samples and applies the bounds.  Returns false
  // once the test has ended (its length reached, Stop called, or a stop
  // signal arrived); the folders are gone by then and TestEnded has been
  // called.
  bool Poll(int timeoutMs);
  // Ends the test now: running workers are terminated (their loops do not
  // count), the folders removed, TestEnded called.  Idempotent.
  void Stop();

  bool Running() const { return started_ && !ended_; }
  bool Ended() const { return ended_; }
  const StabilitySettings& Settings() const { return settings_; }
  const std::vector<CpuStats>& Cpus() const { return stats_; }        // in the test's CPU order
  const std::deque<LoopRecord>& Loops() const { return loops_; }      // the last kRecentLoops ended loops
  // The reference loop, once ended; none in the cycle modes and with one CPU.
  const std::optional<LoopRecord>& ReferenceLoop() const { return reference_; }
  StabilityVerdict Verdict() const;
  // Median wall time of the passed loops that ran alone (the reference
  // loop, the cycle modes' loops, a one-CPU test's) and got at least
  // kBusyRatio of their CPU; 0 while there is none.
  double SingleCpuSeconds() const { return single_.Median(); }
  // Median wall time of the passed loops that ran with every other CPU of
  // the test loaded all the time; 0 while none has ended.
  double LoadedSeconds() const { return loaded_.Median(); }
  // The processor temperature of the last sample.
  double TemperatureC() const { return temperatureC_; }
  const char* ProgramName() const { return program_.name; }
  const std::string& PrivateFolder() const;  // "" when none
  double StartTime() const;  // seconds since 1970
  double EndTime() const;    // 0 while running
  double ElapsedSeconds() const;
  // Seconds since the test proper started (after the reference loop); 0
  // before.
  double TestSeconds() const;
  // Private folders of earlier tests removed at Start.
  int StaleFoldersRemoved() const { return staleRemoved_; }
  // Online CPUs of the machine this process may not use (not tested).
  const std::vector<int>& LeftOutCpus() const { return leftOut_; }
  // --minutes is shorter than the reference loop: every CPU runs one loop.
  bool ShorterThanALoop() const { return shorterThanALoop_; }

  // The machine as read at Start (stability/topology.h): where each CPU
  // sits, and the processor's model and microcode.
  const Topology& CpuTopology() const { return topology_; }
  const ProcessorIdentity& Processor() const { return processor_; }
  // "CPU 5 (core 2, thread 1)"; "CPU 5" where the topology is unknown.
  std::string CpuName(int cpu) const { return topology_.Name(cpu); }
  // Hardware error counters (stability/machine_checks.h): their rise since
  // Start, sampled once a second and at the end.
  const MachineCheckRise& HardwareErrors() const { return hardwareErrors_; }

 private:
  struct Impl;

  void Schedule();
  void StartDue();
  bool StartLoop(int slot, int loop, int retest = 0);
  bool ShareDone(int slot) const;
  bool SlotRunning(int slot) const;
  bool Finished() const;
  bool DeadlinePassed() const;
  double CpuBound(int slot) const;
  double StallBound(int slot) const;
  double StarveBound(int slot) const;
  double NextDue() const;
  void Sample();
  void CheckWorkers(double now);
  bool ReapEnded();
  void Reap(std::size_t index, int status, const ::rusage& usage, double waitSeconds);
  void EndLoop(int slot, LoopRecord record, bool retire);
  void CountLoop(int slot, const LoopRecord& record, bool retire);
  void Locate(LoopRecord& record);
  void TerminateWorkers();
  void EndTest(bool stopped);
  void WriteLog(const std::string& line);
  // The state file's part of the test (stability/state_recording.h).
  std::string OpenState();
  void ResumeCycle();
  // (slot, loop) pairs starting together; `retest` >= 1 for a retest.
  void RecordLoopStarts(const std::vector<std::pair<int, int>>& slotLoops, int retest = 0);
  // The machine's own files: topology, processor, hardware error counters.
  void ReadMachine();
  void SampleHardwareErrors();
  // --retest: a CPU's retests after its first machine error.
  void AskRetest(int slot, const LoopRecord& failed);
  bool StartRetest();
  bool RetestPending() const;
  void EndRetest(int slot, const LoopRecord& record);

  const run::Program& program_;
  StabilitySettings settings_;
  std::string executable_;
  std::string argv0_;
  StabilityObserver* observer_ = nullptr;
  std::vector<CpuStats> stats_;
  std::deque<LoopRecord> loops_;
  std::optional<LoopRecord> reference_;
  BoundedSample single_, loaded_;
  double temperatureC_ = kNoTemperature;
  bool started_ = false, ended_ = false;
  int staleRemoved_ = 0;
  std::vector<int> leftOut_;
  bool shorterThanALoop_ = false;
  Topology topology_;
  ProcessorIdentity processor_;
  MachineCheckRise hardwareErrors_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace stability
