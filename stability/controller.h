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

#include <memory>
#include <string>
#include <vector>

#include "apps/headless_run.h"
#include "stability/outcome.h"
#include "stability/settings.h"

struct rusage;

namespace stability {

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

}  // namespace stability
