#include "stability/controller.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/clock.h"
#include "stability/bounds.h"
#include "stability/cgroup_memory.h"
#include "stability/log.h"
#include "stability/loop_end.h"
#include "stability/private_folder.h"
#include "stability/sensors.h"
#include "stability/state_recording.h"
#include "stability/stop_signals.h"
#include "stability/system_roots.h"
#include "stability/test_time.h"
#include "stability/worker.h"
#include "stability/wrong_digits.h"

namespace stability {

using platform::MonotonicSeconds;
using run::Program;
using run::kExitRunError;

namespace {

// Sensors and workers are read this often while a test runs.
constexpr double kSampleSeconds = 1.0;
// A stopped worker gets this long to end on SIGTERM before SIGKILL.
constexpr double kStopGraceSeconds = 1.0;

Refusal CannotRun(const std::string& message) { return {kExitRunError, message}; }

}  // namespace

// ---------------------------------------------------------------------------
// The controller

struct StabilityTest::Impl {
  explicit Impl(const char* programName) : state(programName) {}

  struct Worker {
    int slot = 0;
    int loop = 0;
    int retest = 0;  // LoopRecord::retest
    pid_t pid = -1;
    int pidfd = -1;  // -1 when pidfd_open is not available
    double started = 0;
    bool beforeDeadline = true;  // started before the --minutes deadline (or there is none)
    // Killed by the test for a bound: what the loop ends as.
    BoundRunOut bound;
    int percent = 0;
    // Samples: processor time and wait at the last progress.
    double cpuSeconds = 0;
    double waitSeconds = -1;
    double progressAt = 0;
    double waitAtProgress = 0;
    double stoppedSince = 0;  // 0: not stopped
    int stopSignal = SIGSTOP;
    OomKills oomBefore;
    // Fewest and most other workers running at any time during this loop.
    std::size_t fewestOthers = 0, mostOthers = 0;
  };
  static constexpr std::size_t kUnsetOthers = static_cast<std::size_t>(-1);
  LoopBounds bounds;
  std::vector<int> cpus;             // the test's CPUs, stats_ order
  std::vector<Worker> running;
  std::vector<double> notBefore;     // per slot: earliest start of its next loop (pause)
  TestTime time;                     // start, test proper, deadline, stop
  double nextSample = 0;             // monotonic
  bool referencePending = false;     // the reference loop has not ended yet
  std::vector<int> order;            // cycle modes: this round's slots
  std::size_t turn = 0;              // index into order
  double turnEnd = 0;                // monotonic end of the current CPU's turn
  bool turnOpen = false;
  int turnLoops = 0;                 // loops started in the current turn
  std::mt19937 random{std::random_device{}()};
  TestFault fault;                   // NOXEL_TEST_FAULT
  long long faultDecimal = 0;
  SystemRoots roots;                  // the machine's own files
  MachineCheckSample checksAtStart;   // hardware error counters at Start
  // --retest: CPUs (slot, failed loop) whose retests are due, in the order
  // of their errors; the front one runs alone.
  std::deque<std::pair<int, int>> retests;
  // Everything of the test's loops for the hang bounds while a CPU has none
  // of its own: the reference loop and every whole run.
  BoundedSample allSeconds, allProcessor;
  WrongDigitFiles wrongDigits;       // the reference and the held wrong files
  OomKills oom;                      // at the last sample
  stability::PrivateFolder folder;
  LogFile log;
  StateRecording state;
  int retrySlot = -1;  // cycle modes: the interrupted CPU's slot, tested again first

  std::string SlotFolder(int slot) const {
    return folder.Path() + "/cpu" + std::to_string(cpus[static_cast<std::size_t>(slot)]);
  }
};

StabilityTest::StabilityTest(const Program& program, StabilitySettings settings, std::string executable)
    : program_(program), settings_(std::move(settings)), executable_(std::move(executable)),
      impl_(std::make_unique<Impl>(program.name)) {}

StabilityTest::~StabilityTest() {
  // The observer may be gone already (a window closing around the test).
  observer_ = nullptr;
  Stop();
}

void StabilityTest::SetBounds(const LoopBounds& bounds) { impl_->bounds = bounds; }

const std::string& StabilityTest::PrivateFolder() const { return impl_->folder.Path(); }

double StabilityTest::StartTime() const { return impl_->time.StartEpoch(); }

double StabilityTest::EndTime() const { return impl_->time.EndEpoch(); }

double StabilityTest::ElapsedSeconds() const { return started_ ? impl_->time.ElapsedSeconds() : 0; }

double StabilityTest::TestSeconds() const { return started_ ? impl_->time.TestSeconds() : 0; }

StabilityVerdict StabilityTest::Verdict() const {
  VerdictContext context;
  context.cpuName = [this](int cpu) { return CpuName(cpu); };
  context.hardwareErrors = hardwareErrors_;
  return MakeVerdict(stats_, ElapsedSeconds(), impl_->time.Stopped(), context);
}

Refusal StabilityTest::Start() {
  if (started_) return CannotRun("the test has already started.");
  Impl& m = *impl_;
  if (const Refusal refusal = CheckStabilitySettings(program_, settings_, &m.cpus)) return refusal;

  if (const char* fault = std::getenv("NOXEL_TEST_FAULT"); fault != nullptr && *fault != '\0') {
    if (const Refusal refusal = ParseTestFault(fault, &m.fault)) return refusal;
    // The middle of the checked decimals.
    m.faultDecimal = std::max(1, program_.exactPrefix(settings_.choice).exactDecimals / 2);
  }

  if (!settings_.logPath.empty()) {
    if (const Refusal refusal = m.log.Open(settings_.logPath, program_.name)) return refusal;
  }
  const std::string parent = TempParent(settings_);
  staleRemoved_ = RemoveStaleFolders(parent);
  std::string error;
  const auto refuse = [&](const std::string& message) {
    m.folder.Remove();
    m.log.Close();
    return CannotRun(message + ".");
  };
  if (!m.folder.Make(parent, &error)) return refuse(error);
  m.wrongDigits.Open(m.folder.Path(), program_.digitFile, program_.exactPrefix(settings_.choice).exactDecimals);
  for (std::size_t slot = 0; slot < m.cpus.size(); ++slot) {
    const std::string cpuFolder = m.SlotFolder(static_cast<int>(slot));
    if (::mkdir(cpuFolder.c_str(), 0700) != 0) {
      const std::string reason = std::strerror(errno);
      stats_.clear();
      return refuse("no folder for the test: " + cpuFolder + ": " + reason);
    }
    CpuStats stats;
    stats.cpu = m.cpus[slot];
    stats_.push_back(stats);
  }
  argv0_ = executable_;
  if (argv0_.empty()) {
    std::error_code ignored;
    argv0_ = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
    if (argv0_.empty()) argv0_ = program_.name;
  }
  leftOut_ = stability::LeftOutCpus(AllowedCpus());
  if (const std::string taken = OpenState(); !taken.empty()) {
    stats_.clear();
    return refuse(taken);
  }
  ReadMachine();

  started_ = true;
  m.time.Start();
  m.notBefore.assign(m.cpus.size(), m.time.Started());
  m.referencePending = !settings_.Cycles() && m.cpus.size() > 1;
  if (settings_.Cycles()) {
    for (std::size_t slot = 0; slot < m.cpus.size(); ++slot) m.order.push_back(static_cast<int>(slot));
    if (settings_.order == StabilityOrder::kRandom) std::shuffle(m.order.begin(), m.order.end(), m.random);
    ResumeCycle();
  }
  if (!m.referencePending) m.time.BeginTestProper(settings_.minutes);
  Sample();
  WriteLog(StabilityLogStartLine(*this));
  Schedule();
  return {};
}

void StabilityTest::WriteLog(const std::string& line) { impl_->log.Write(line); }

bool StabilityTest::StartLoop(int slot, int loop, int retest) {
  Impl& m = *impl_;
  CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  const int cpu = stats.cpu;
  const std::string stem = m.folder.Path() + "/cpu" + std::to_string(cpu);

  WorkerLaunch launch;
  // The controller's own executable by default, even if its file has been
  // replaced since (an upgrade during a long test): /proc/self/exe in the
  // child is the same program.
  launch.executable = executable_.empty() ? "/proc/self/exe" : executable_;
  const bool faulty = m.fault.Hits(cpu, loop, retest);
  launch.args = run::WorkerArguments(argv0_, settings_.choice, faulty ? m.faultDecimal : 0);
  launch.cpu = cpu;
  launch.folder = m.SlotFolder(slot);
  launch.outPath = stem + ".out";
  launch.errPath = stem + ".err";
  const OomKills oomBefore = m.oom;
  // Before the fork: the controller may wait for a CPU after it, while the
  // worker already runs.
  const double started = MonotonicSeconds();
  const pid_t pid = StartWorker(launch);
  const int forkError = errno;
  if (pid < 0) {
    // No process: recorded as a run error of this CPU, which runs no more.
    LoopRecord record;
    record.cpu = cpu;
    record.loop = loop;
    record.retest = retest;
    record.outcome = LoopOutcome::kRunError;
    record.detail = std::string("cannot start a worker: ") + std::strerror(forkError);
    record.endSeconds = m.time.SinceStart(MonotonicSeconds());
    EndLoop(slot, record, true);
    return false;
  }
  Impl::Worker worker;
  worker.slot = slot;
  worker.loop = loop;
  worker.retest = retest;
  worker.pid = pid;
  worker.pidfd = PidfdOpen(pid);
  worker.started = started;
  worker.beforeDeadline = m.time.BeforeDeadline(started);
  worker.progressAt = started;
  worker.oomBefore = oomBefore;
  // Loops started in one scheduling pass count as started together: the
  // fewest others is taken at the end of the pass (Schedule).
  worker.fewestOthers = Impl::kUnsetOthers;
  worker.mostOthers = m.running.size();
  m.running.push_back(worker);
  stats.running = true;
  stats.currentLoop = loop;
  stats.currentRetest = retest;
  stats.busyNow = stats.stoppedNow = false;
  if (observer_ != nullptr) observer_->LoopStarted(cpu, loop);
  return true;
}

bool StabilityTest::SlotRunning(int slot) const {
  for (const Impl::Worker& worker : impl_->running)
    if (worker.slot == slot) return true;
  return false;
}

bool StabilityTest::DeadlinePassed() const { return impl_->time.DeadlinePassed(); }

// A CPU has done its share of the test: its loops (--loops), or the loop it
// was running at the deadline (--minutes) has ended, and at least one loop
// has (a test shorter than a loop tests every CPU once); a retired CPU has
// too.
bool StabilityTest::ShareDone(int slot) const {
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  if (stats.retired) return true;
  if (settings_.loopsPerCpu > 0 && stats.loops >= settings_.loopsPerCpu) return true;
  if (!DeadlinePassed() || stats.loops == 0) return false;
  for (const Impl::Worker& worker : impl_->running) {
    if (worker.slot == slot && worker.beforeDeadline) return false;
  }
  return true;
}

void StabilityTest::Schedule() {
  StartDue();
  // Others running now, after this pass's reaps and starts: a loop ended and
  // its next started in one pass is no gap in the load.
  const std::size_t others = impl_->running.empty() ? 0 : impl_->running.size() - 1;
  for (Impl::Worker& worker : impl_->running) {
    worker.fewestOthers = worker.fewestOthers == Impl::kUnsetOthers ? others : std::min(worker.fewestOthers, others);
    worker.mostOthers = std::max(worker.mostOthers, others);
  }
}

void StabilityTest::StartDue() {
  Impl& m = *impl_;
  if (ended_) return;
  // A CPU's retests run alone: nothing else starts meanwhile.
  if (StartRetest()) return;
  const double now = MonotonicSeconds();
  if (m.referencePending) {
    if (m.running.empty() && !stats_[0].retired) {
      RecordLoopStarts({{0, 0}});
      StartLoop(0, 0);
    }
    return;
  }
  if (settings_.Cycles()) {
    // One CPU at a time: its turn lasts until its time is up (a running loop
    // ends first) or it has no loops left; then the next CPU of the round.
    // Past the deadline only CPUs without any loop get a turn, of one loop.
    const bool late = DeadlinePassed();
    const auto skip = [&](int slot) {
      const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
      if (slot == m.retrySlot) return false;
      return stats.retired || (settings_.loopsPerCpu > 0 && stats.loops >= settings_.loopsPerCpu) ||
             (late && stats.loops > 0);
    };
    while (m.running.empty()) {
      if (m.turn < m.order.size() && m.turnOpen) {
        const int slot = m.order[m.turn];
        // Every turn runs at least one loop, however short the turn.
        const bool timed = settings_.loopsPerCpu == 0 || settings_.perCpuSeconds > 0;
        const bool timeUp = m.turnLoops > 0 && ((timed && now >= m.turnEnd) || late);
        if (!skip(slot) && !timeUp) break;
        m.turnOpen = false;
        ++m.turn;
      }
      if (m.turn >= m.order.size()) {
        bool any = false;
        for (std::size_t slot = 0; slot < stats_.size(); ++slot) any = any || !skip(static_cast<int>(slot));
        if (!any) break;
        m.turn = 0;
        if (settings_.order == StabilityOrder::kRandom) std::shuffle(m.order.begin(), m.order.end(), m.random);
      }
      const int slot = m.order[m.turn];
      if (skip(slot)) {
        ++m.turn;
        continue;
      }
      m.turnOpen = true;
      m.turnLoops = 0;
      m.turnEnd = now + CycleTurnSeconds(settings_, static_cast<int>(stats_.size()));
      m.notBefore[static_cast<std::size_t>(slot)] = std::max(m.notBefore[static_cast<std::size_t>(slot)], now);
    }
    if (m.running.empty() && m.turnOpen) {
      const int slot = m.order[m.turn];
      const int loop = stats_[static_cast<std::size_t>(slot)].loops + 1;
      if (now >= m.notBefore[static_cast<std::size_t>(slot)]) {
        RecordLoopStarts({{slot, loop}});
        if (StartLoop(slot, loop)) ++m.turnLoops;
        if (slot == m.retrySlot) m.retrySlot = -1;  // retested once; then as any CPU
      }
    }
    return;
  }
  // At once: every CPU after its pause, also those that have done their
  // share, so that each stays loaded until the last one is done.
  if (Finished()) return;
  std::vector<std::pair<int, int>> due;
  for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
    if (stats_[slot].retired || SlotRunning(static_cast<int>(slot)) || now < m.notBefore[slot]) continue;
    due.emplace_back(static_cast<int>(slot), stats_[slot].loops + 1);
  }
  // Loops that start together are synced to the state file together.
  if (!due.empty()) RecordLoopStarts(due);
  for (const auto& [slot, loop] : due) StartLoop(slot, loop);
}

bool StabilityTest::Finished() const {
  const Impl& m = *impl_;
  if (RetestPending()) return false;
  if (m.referencePending) return stats_[0].retired && m.running.empty();
  if (settings_.Cycles()) {
    if (!m.running.empty()) return false;
    const bool late = DeadlinePassed();
    for (const CpuStats& stats : stats_) {
      const bool done = stats.retired || (settings_.loopsPerCpu > 0 && stats.loops >= settings_.loopsPerCpu) ||
                        (late && stats.loops > 0);
      if (!done) return false;
    }
    return true;
  }
  for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
    if (!ShareDone(static_cast<int>(slot))) return false;
  }
  return true;
}

double StabilityTest::CpuBound(int slot) const {
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  return ProcessorTimeBound(impl_->bounds, stats.processorSeconds, impl_->allProcessor);
}

double StabilityTest::StallBound(int slot) const {
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  return NoProgressBound(impl_->bounds, stats.loopSeconds, impl_->allSeconds);
}

double StabilityTest::StarveBound(int slot) const {
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  return stability::StarveBound(impl_->bounds, stats.loopSeconds, impl_->allSeconds);
}

// A held wrong file compared with the reference (or, at the end, with
// none): the record, the CPU's kept error and the recent loop get the
// position.
void StabilityTest::Locate(LoopRecord& record) {
  impl_->wrongDigits.Locate(&record);
  for (CpuStats& stats : stats_) {
    for (LoopRecord& error : stats.errorLoops) {
      if (error.cpu == record.cpu && error.loop == record.loop) error = record;
    }
  }
  for (LoopRecord& loop : loops_) {
    if (loop.cpu == record.cpu && loop.loop == record.loop && loop.retest == 0) loop = record;
  }
  if (reference_ && reference_->cpu == record.cpu && record.Reference()) reference_ = record;
  WriteLog(StabilityLogLocatedLine(record, CpuName(record.cpu)));
  if (observer_ != nullptr) observer_->ErrorLocated(record);
}

void StabilityTest::EndLoop(int slot, LoopRecord record, bool retire) {
  if (record.retest > 0) {
    EndRetest(slot, record);
    return;
  }
  Impl& m = *impl_;
  CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  record.frequencyKHz = stats.lastFrequencyKHz;
  record.temperatureC = temperatureC_;
  const std::string digits = m.SlotFolder(slot) + "/" + program_.digitFile;
  if (record.outcome == LoopOutcome::kPassed) m.wrongDigits.KeepReference(digits);
  // A wrong file is compared with the reference at once (and then removed),
  // or held until a passing loop gives one.
  const bool held = record.outcome == LoopOutcome::kWrongDigits && m.wrongDigits.Take(digits, &record);

  stats.running = false;
  stats.currentLoop = 0;
  stats.busyNow = stats.stoppedNow = false;
  CountLoop(slot, record, retire);

  if (record.Reference()) {
    reference_ = record;
    m.referencePending = false;
    m.time.BeginTestProper(settings_.minutes);
    // The test proper is shorter than one loop: every CPU runs one loop all
    // the same (a loop running at the deadline finishes and counts).
    shorterThanALoop_ = settings_.minutes > 0 && record.wallSeconds > settings_.minutes * 60;
  }
  m.state.LoopEnded(record);
  loops_.push_back(record);
  if (loops_.size() > kRecentLoops) loops_.pop_front();
  WriteLog(record.Reference() ? StabilityLogReferenceLine(record, CpuName(record.cpu), shorterThanALoop_)
                              : StabilityLogLoopLine(record, CpuName(record.cpu)));
  if (observer_ != nullptr) observer_->LoopEnded(record, stats);

  if (held) m.wrongDigits.Hold(record);
  for (LoopRecord& waiting : m.wrongDigits.Locatable(false)) Locate(waiting);
}

// The loop's part in its CPU's statistics, the test's bounds and loop
// times, its kept errors, retests and retirement, and its CPU's pause.
void StabilityTest::CountLoop(int slot, const LoopRecord& record, bool retire) {
  Impl& m = *impl_;
  CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  const bool stop = record.outcome == LoopOutcome::kEnvironmentStop;
  // Loop times are those of whole runs: a crash, hang, run error or stop
  // ended its run early (or late) and would bend the statistics and bounds.
  const bool whole = record.outcome == LoopOutcome::kPassed || record.outcome == LoopOutcome::kWrongDigits;
  if (whole) {
    m.allSeconds.Add(record.wallSeconds);
    m.allProcessor.Add(record.cpuSeconds);
  }
  if (!record.Reference()) {
    stats.loops += 1;
    if (whole) {
      stats.loopSeconds.Add(record.wallSeconds);
      stats.processorSeconds.Add(record.cpuSeconds);
      stats.lastLoopSeconds = record.wallSeconds;
    }
    if (record.wallSeconds > 0 && !stop) {
      if (record.Busy()) stats.busyLoops += 1;
      stats.lowestShare = std::min(stats.lowestShare, record.CpuShare());
    }
  }
  if (record.outcome == LoopOutcome::kPassed) {
    if (!record.Reference()) stats.passed += 1;
    if (record.solo && !record.Busy()) single_.Add(record.wallSeconds);
    if (record.loaded) loaded_.Add(record.wallSeconds);
  } else {
    stats.errors[static_cast<int>(record.outcome)] += 1;
    std::vector<LoopRecord>& kept = stop ? stats.stopLoops : stats.errorLoops;
    if (kept.size() < static_cast<std::size_t>(kKeptLoops)) kept.push_back(record);
    if (settings_.stopOnError && !stop) retire = true;
    if (IsMachineError(record.outcome)) AskRetest(slot, record);
  }
  if (retire) stats.retired = true;
  m.notBefore[static_cast<std::size_t>(slot)] = MonotonicSeconds() + settings_.pauseSeconds;
}

void StabilityTest::Reap(std::size_t index, int status, const ::rusage& usage, double waitSeconds) {
  Impl& m = *impl_;
  const Impl::Worker worker = m.running[index];
  m.running.erase(m.running.begin() + static_cast<std::ptrdiff_t>(index));
  if (worker.pidfd >= 0) ::close(worker.pidfd);

  LoopRecord record;
  record.cpu = m.cpus[static_cast<std::size_t>(worker.slot)];
  record.loop = worker.loop;
  record.retest = worker.retest;
  const double now = MonotonicSeconds();
  record.wallSeconds = now - worker.started;
  record.endSeconds = m.time.SinceStart(now);
  record.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  record.waitSeconds = waitSeconds;
  record.solo = worker.mostOthers == 0;
  record.loaded = m.cpus.size() > 1 && worker.fewestOthers != Impl::kUnsetOthers &&
                  worker.fewestOthers + 1 == m.cpus.size();

  WorkerEnd end;
  end.cpu = record.cpu;
  end.status = status;
  end.bound = worker.bound;
  end.percent = worker.percent;
  end.stopSignal = worker.stopSignal;
  // Read only where they can decide: a worker killed outright, one that
  // exited (its message).
  const bool killed = status != kEndNotSeen && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  end.outOfMemoryRose = killed && !worker.bound.RanOut() && ReadOomKills().RoseSince(worker.oomBefore);
  if (status != kEndNotSeen && !WIFSIGNALED(status)) {
    end.message = WorkerMessage(ReadFile(m.folder.Path() + "/cpu" + std::to_string(record.cpu) + ".err"), program_.name);
  }
  const LoopEndOutcome outcome = ClassifyLoopEnd(end);
  ApplyLoopEnd(outcome, &record);
  EndLoop(worker.slot, record, outcome.retire);
}

bool StabilityTest::ReapEnded() {
  Impl& m = *impl_;
  bool any = false;
  for (std::size_t i = 0; i < m.running.size();) {
    const pid_t pid = m.running[i].pid;
    siginfo_t info{};
    const int looked = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == pid) {
      // Ended, not yet reaped: its wait for the CPU is still readable.
      ProcessTimes times;
      const double waitSeconds = ReadProcessTimes(pid, &times) ? times.waitSeconds : -1;
      int status = 0;
      rusage usage{};
      if (::wait4(pid, &status, 0, &usage) == pid) {
        Reap(i, status, usage, waitSeconds);
      } else {
        Reap(i, kEndNotSeen, usage, -1);
      }
      any = true;
      continue;
    }
    if (looked < 0 && errno == ECHILD) {
      // Reaped by someone else (SIGCHLD ignored in this process): the
      // outcome is lost, which is not the machine's error.
      rusage usage{};
      Reap(i, kEndNotSeen, usage, -1);
      any = true;
      continue;
    }
    ++i;
  }
  return any;
}

// The bounds of the running workers, from their processor time and wait.
void StabilityTest::CheckWorkers(double now) {
  Impl& m = *impl_;
  for (Impl::Worker& worker : m.running) {
    if (worker.bound.RanOut()) continue;
    CpuStats& stats = stats_[static_cast<std::size_t>(worker.slot)];
    ProcessTimes times;
    if (!ReadProcessTimes(worker.pid, &times) || times.state == 'Z') continue;
    const double wall = now - worker.started;
    // Which signal stopped it, as its parent is told.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(worker.pid), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == worker.pid &&
        info.si_code == CLD_STOPPED) {
      worker.stopSignal = info.si_status;
    }
    const bool stopped = times.state == 'T' || times.state == 't';
    if (stopped && worker.stoppedSince == 0) worker.stoppedSince = now;
    if (!stopped) worker.stoppedSince = 0;
    stats.stoppedNow = stopped;
    if (times.cpuSeconds > worker.cpuSeconds || stopped) {
      worker.progressAt = now;
      worker.waitAtProgress = std::max(times.waitSeconds, 0.0);
    }
    worker.cpuSeconds = times.cpuSeconds;
    worker.waitSeconds = times.waitSeconds;
    // Busy: it got less than its share of the CPU so far.
    LoopRecord sofar;
    sofar.wallSeconds = wall;
    sofar.cpuSeconds = times.cpuSeconds;
    sofar.waitSeconds = times.waitSeconds;
    stats.busyNow = wall >= kSampleSeconds && sofar.Busy();

    RunningSample sample;
    sample.wallSeconds = wall;
    sample.cpuSeconds = times.cpuSeconds;
    sample.cpuRatio = sofar.CpuRatio();
    sample.stopped = stopped;
    sample.stoppedSeconds = stopped ? now - worker.stoppedSince : 0;
    sample.stallSeconds = now - worker.progressAt;
    sample.stallWaitSeconds = times.waitSeconds >= 0 ? times.waitSeconds - worker.waitAtProgress : -1;
    sample.processorBound = CpuBound(worker.slot);
    sample.noProgressBound = StallBound(worker.slot);
    sample.starveBound = StarveBound(worker.slot);
    const BoundRunOut ranOut = CheckBounds(m.bounds, sample);
    if (ranOut.RanOut()) {
      ::kill(worker.pid, SIGKILL);  // also ends a stopped worker
      worker.bound = ranOut;
      worker.percent = static_cast<int>(std::lround(100 * sofar.CpuRatio()));
    }
  }
}

// Once a second: sensors, out-of-memory counts, the running workers.
void StabilityTest::Sample() {
  Impl& m = *impl_;
  const double now = MonotonicSeconds();
  m.nextSample = now + kSampleSeconds;
  temperatureC_ = ProcessorTemperatureC();
  for (CpuStats& stats : stats_) {
    stats.lastFrequencyKHz = CpuFrequencyKHz(stats.cpu);
    stats.peakFrequencyKHz = std::max(stats.peakFrequencyKHz, stats.lastFrequencyKHz);
    stats.lastTemperatureC = temperatureC_;
    if (KnownTemperature(temperatureC_) &&
        (!KnownTemperature(stats.peakTemperatureC) || temperatureC_ > stats.peakTemperatureC)) {
      stats.peakTemperatureC = temperatureC_;
    }
  }
  m.oom = ReadOomKills();
  SampleHardwareErrors();
  CheckWorkers(now);
}

// Seconds until something is due without a worker ending: a sample, the
// end of a pause or of the test's length.
double StabilityTest::NextDue() const {
  const Impl& m = *impl_;
  const double now = MonotonicSeconds();
  double due = m.time.UntilDeadline(now, m.nextSample - now);
  for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
    if (stats_[slot].retired || SlotRunning(static_cast<int>(slot))) continue;
    if (settings_.Cycles() && (!m.turnOpen || m.order[m.turn] != static_cast<int>(slot))) continue;
    due = std::min(due, m.notBefore[slot] - now);
  }
  return std::max(due, 0.0);
}

bool StabilityTest::Poll(int timeoutMs) {
  if (!started_ || ended_) return false;
  Impl& m = *impl_;
  if (m.time.StopDue()) {
    EndTest(true);
    return false;
  }
  double wait = std::min(static_cast<double>(std::max(timeoutMs, 0)) / 1000.0, NextDue());
  std::vector<pollfd> fds;
  bool blind = false;  // a worker without pidfd: look again soon
  for (const Impl::Worker& worker : m.running) {
    if (worker.pidfd >= 0) {
      fds.push_back({worker.pidfd, POLLIN, 0});
    } else {
      blind = true;
    }
  }
  if (StopSignalFd() >= 0) fds.push_back({StopSignalFd(), POLLIN, 0});
  if (blind) wait = std::min(wait, 0.05);
  const int ms = static_cast<int>(std::ceil(wait * 1000));
  if (ms > 0 || !fds.empty()) {
    const int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready < 0 && errno != EINTR) {
      timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  DrainStopSignals();
  if (m.time.StopDue()) {
    EndTest(true);
    return false;
  }

  ReapEnded();
  if (MonotonicSeconds() >= m.nextSample) {
    Sample();
    if (observer_ != nullptr) observer_->Sampled();
  }
  Schedule();
  if (Finished()) {
    EndTest(false);
    return false;
  }
  return true;
}

void StabilityTest::TerminateWorkers() {
  Impl& m = *impl_;
  if (m.running.empty()) return;
  for (const Impl::Worker& worker : m.running) {
    ::kill(worker.pid, SIGTERM);
    ::kill(worker.pid, SIGCONT);  // a stopped worker could not act on SIGTERM
  }
  const double until = MonotonicSeconds() + kStopGraceSeconds;
  while (!m.running.empty()) {
    for (std::size_t i = 0; i < m.running.size();) {
      int status = 0;
      if (::waitpid(m.running[i].pid, &status, WNOHANG) == m.running[i].pid) {
        if (m.running[i].pidfd >= 0) ::close(m.running[i].pidfd);
        CpuStats& stats = stats_[static_cast<std::size_t>(m.running[i].slot)];
        stats.running = false;
        stats.currentLoop = stats.currentRetest = 0;
        stats.busyNow = stats.stoppedNow = false;
        m.running.erase(m.running.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    if (m.running.empty()) break;
    if (MonotonicSeconds() >= until) {
      for (const Impl::Worker& worker : m.running) ::kill(worker.pid, SIGKILL);
    }
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

void StabilityTest::EndTest(bool stopped) {
  if (ended_) return;
  Impl& m = *impl_;
  m.time.Ending(stopped);
  TerminateWorkers();
  for (LoopRecord& waiting : m.wrongDigits.Locatable(true)) Locate(waiting);
  m.folder.Remove();
  SampleHardwareErrors();  // what rose up to the end counts
  ended_ = true;
  m.time.End();
  for (CpuStats& stats : stats_) stats.running = false;
  m.state.Finish(stopped);
  WriteLog(StabilityLogEndLine(*this));
  m.log.Close();
  if (observer_ != nullptr) observer_->TestEnded(Verdict());
}

void StabilityTest::Stop() {
  if (!started_ || ended_) return;
  EndTest(true);
}

// ---------------------------------------------------------------------------
// The state file (stability/state_recording.h)

void StabilityTest::KeepState(std::string source) { impl_->state.Keep(std::move(source)); }

void StabilityTest::ResumeFrom(InterruptedTest interrupted, bool retry) {
  impl_->state.ResumeFrom(std::move(interrupted), retry);
}

const std::string& StabilityTest::StateProblem() const { return impl_->state.Problem(); }

const InterruptedTest* StabilityTest::Resumed() const {
  return impl_->state.Resumed() ? &*impl_->state.Resumed() : nullptr;
}

// Opens the state file (a new one, or the interrupted test's), seeds the
// random order and carries the interrupted test's loops over.  Returns why
// the test cannot resume ("" when it can, or keeps no state).
std::string StabilityTest::OpenState() {
  Impl& m = *impl_;
  const unsigned seed = m.state.Seed(std::random_device{}());
  m.random.seed(seed);
  if (const std::string error = m.state.Open(program_, settings_, seed); !error.empty()) return error;
  const InterruptedTest* resume = Resumed();
  if (resume == nullptr) return {};
  CarryOver(*resume, stats_);
  for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
    CpuStats& stats = stats_[slot];
    const bool retested = m.state.Retry() && stats.cpu == resume->Cpu();
    if (settings_.stopOnError && !stats.errorLoops.empty() && !retested) stats.retired = true;
    // Retests the interruption cut short (or kept from starting) come
    // first, as they would have.
    if (settings_.retests <= 0 || stats.retestsRun >= settings_.retests) continue;
    const auto failed = std::find_if(stats.errorLoops.begin(), stats.errorLoops.end(),
                                     [](const LoopRecord& error) { return IsMachineError(error.outcome); });
    if (failed != stats.errorLoops.end()) m.retests.emplace_back(static_cast<int>(slot), failed->loop);
  }
  return {};
}

// The cycle modes go on after the CPU whose loop was running, or with it.
void StabilityTest::ResumeCycle() {
  Impl& m = *impl_;
  const InterruptedTest* resume = Resumed();
  if (resume == nullptr || resume->Cpu() < 0) return;
  for (std::size_t turn = 0; turn < m.order.size(); ++turn) {
    const int slot = m.order[turn];
    if (stats_[static_cast<std::size_t>(slot)].cpu != resume->Cpu()) continue;
    m.turn = turn + (m.state.Retry() ? 0 : 1);
    if (m.state.Retry()) m.retrySlot = slot;
  }
}

void StabilityTest::RecordLoopStarts(const std::vector<std::pair<int, int>>& slotLoops, int retest) {
  std::vector<std::pair<int, int>> cpuLoops;
  for (const auto& [slot, loop] : slotLoops) cpuLoops.emplace_back(stats_[static_cast<std::size_t>(slot)].cpu, loop);
  impl_->state.LoopsStarting(cpuLoops, retest);
}

// ---------------------------------------------------------------------------
// The machine's own files: where each CPU sits, the processor, and the
// hardware's error counters (from Start to the end).

void StabilityTest::ReadMachine() {
  Impl& m = *impl_;
  m.roots = MachineRoots();
  topology_ = Topology::Read(m.roots);
  processor_ = ReadProcessorIdentity(m.roots);
  m.checksAtStart = SampleMachineChecks(m.roots);
  hardwareErrors_ = {};
  // A CPU is counted where interrupts has a machine-check column for it.
  for (CpuStats& stats : stats_) {
    for (const auto& [key, count] : m.checksAtStart.counts) {
      if (key.second == stats.cpu) stats.correctedErrors = 0;
    }
  }
}

void StabilityTest::SampleHardwareErrors() {
  Impl& m = *impl_;
  if (ended_ || m.checksAtStart.counts.empty()) return;
  MachineCheckRise rise = RiseBetween(m.checksAtStart, SampleMachineChecks(m.roots));
  // Counters only grow: a counter that seems to fall (a file cut short)
  // leaves what was seen.
  for (const auto& [cpu, count] : hardwareErrors_.perCpu) rise.perCpu[cpu] = std::max(rise.perCpu[cpu], count);
  rise.memoryCorrected = std::max(rise.memoryCorrected, hardwareErrors_.memoryCorrected);
  rise.memoryUncorrected = std::max(rise.memoryUncorrected, hardwareErrors_.memoryUncorrected);
  const bool rose = rise.perCpu != hardwareErrors_.perCpu || rise.memoryCorrected != hardwareErrors_.memoryCorrected ||
                    rise.memoryUncorrected != hardwareErrors_.memoryUncorrected;
  if (!rose) return;
  hardwareErrors_ = rise;
  for (CpuStats& stats : stats_) {
    const auto found = rise.perCpu.find(stats.cpu);
    if (found != rise.perCpu.end()) stats.correctedErrors = found->second;
  }
  WriteLog(StabilityLogHardwareLine(*this));
  if (observer_ != nullptr) observer_->HardwareErrorsRose(hardwareErrors_);
}

// ---------------------------------------------------------------------------
// --retest: after a CPU's first machine error, settings_.retests loops of it
// alone; the other CPUs start nothing until they are over.

void StabilityTest::AskRetest(int slot, const LoopRecord& failed) {
  Impl& m = *impl_;
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  if (settings_.retests <= 0 || stats.MachineErrorCount() != 1) return;
  m.retests.emplace_back(slot, failed.loop);
}

bool StabilityTest::RetestPending() const { return !impl_->retests.empty(); }

// Starts the next retest when its CPU can run alone; true while one is due
// (nothing else may start).
bool StabilityTest::StartRetest() {
  Impl& m = *impl_;
  while (!m.retests.empty()) {
    const auto [slot, loop] = m.retests.front();
    const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
    if (stats.currentRetest > 0 && stats.running) return true;
    if (stats.retestsRun >= settings_.retests) {
      m.retests.pop_front();
      continue;
    }
    // The loops running elsewhere end first (they are not cut short).
    if (!m.running.empty() || MonotonicSeconds() < m.notBefore[static_cast<std::size_t>(slot)]) return true;
    // On disk first, as any loop: a retest that freezes the machine is told
    // at the next start, naming its CPU.
    RecordLoopStarts({{slot, loop}}, stats.retestsRun + 1);
    StartLoop(slot, loop, stats.retestsRun + 1);
    return true;
  }
  return false;
}

void StabilityTest::EndRetest(int slot, const LoopRecord& ended) {
  Impl& m = *impl_;
  CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  LoopRecord record = ended;
  record.frequencyKHz = stats.lastFrequencyKHz;
  record.temperatureC = temperatureC_;
  // Its digit file is not compared: that it failed again is what counts.
  if (record.outcome == LoopOutcome::kWrongDigits) record.detail = "position not compared in a retest";
  stats.running = false;
  stats.currentLoop = stats.currentRetest = 0;
  stats.busyNow = stats.stoppedNow = false;
  m.notBefore[static_cast<std::size_t>(slot)] = MonotonicSeconds() + settings_.pauseSeconds;
  if (record.outcome == LoopOutcome::kPassed || IsMachineError(record.outcome)) {
    stats.retestsRun += 1;
    if (record.outcome != LoopOutcome::kPassed) stats.retestsFailed += 1;
  } else if (!m.retests.empty() && m.retests.front().first == slot) {
    // Stopped from outside or a run error: says nothing about the fault;
    // the retests end with what they found.
    m.retests.pop_front();
  }
  loops_.push_back(record);
  if (loops_.size() > kRecentLoops) loops_.pop_front();
  m.state.LoopEnded(record);
  WriteLog(StabilityLogLoopLine(record, CpuName(record.cpu)));
  if (observer_ != nullptr) observer_->LoopEnded(record, stats);
}

}  // namespace stability
