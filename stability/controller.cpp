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
#include "stability/controller_impl.h"
#include "stability/sensors.h"
#include "stability/stop_signals.h"
#include "stability/worker.h"

namespace stability {

using platform::MonotonicSeconds;
using run::Program;
using run::kExitRunError;

namespace {

// A stopped worker gets this long to end on SIGTERM before SIGKILL.
constexpr double kStopGraceSeconds = 1.0;

Refusal CannotRun(const std::string& message) { return {kExitRunError, message}; }

}  // namespace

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

}  // namespace stability
