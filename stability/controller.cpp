#include "stability/controller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "stability/report.h"
#include "stability/sensors.h"
#include "stability/worker.h"

namespace stability {

using apps::Program;
using apps::kExitOk;
using apps::kExitUsage;
using apps::kExitRunError;
using apps::kExitDigitsDiffer;

namespace {

// Hang bound: max(kHangFloorSeconds, kHangFactor × the median loop time of
// that CPU, or of the whole test while the CPU has none); the very first loop
// of a test has nothing to compare with and gets kFirstLoopHangSeconds.
constexpr double kHangFloorSeconds = 60;
constexpr double kHangFactor = 4;
constexpr double kFirstLoopHangSeconds = 300;
// A stopped worker gets this long to end on SIGTERM before SIGKILL.
constexpr double kStopGraceSeconds = 1.0;

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double EpochSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The detail of a wrong-digits loop once its file has been compared (or the
// test ended without a reference).
std::string LocatedDetail(long long firstDifferingDecimal, bool haveReference) {
  if (firstDifferingDecimal > 0) return "decimal " + Grouped(firstDifferingDecimal);
  return haveReference ? "position unknown: no difference from the reference found"
                       : "position unknown: no loop passed to compare with";
}

Refusal Usage(const std::string& message) { return {kExitUsage, message}; }
Refusal CannotRun(const std::string& message) { return {kExitRunError, message}; }

// Stop signals: a flag and a self-pipe that Poll watches.
volatile sig_atomic_t gStopSignal = 0;
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  const int saved = errno;
  gStopSignal = signal;
  if (gStopPipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gStopPipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

// ---------------------------------------------------------------------------
// The controller

struct StabilityTest::Impl {
  struct Worker {
    int slot;
    int loop;
    pid_t pid;
    int pidfd;  // -1 when pidfd_open is not available
    double started;
    bool hangKilled = false;
    // Fewest and most other workers running at any time during this loop.
    std::size_t fewestOthers = 0, mostOthers = 0;
  };
  static constexpr std::size_t kUnsetOthers = static_cast<std::size_t>(-1);
  std::vector<int> cpus;             // the test's CPUs, stats_ order
  std::vector<Worker> running;
  std::vector<double> notBefore;     // per slot: earliest start of its next loop (pause)
  double started = 0;                // monotonic
  double deadline = 0;               // monotonic end of --minutes; 0 = none
  bool cycle = false;
  bool solo = false;                 // all-CPU test whose first loop runs alone
  std::vector<int> order;            // cycle modes: this round's slots
  std::size_t turn = 0;              // index into order
  double turnEnd = 0;                // monotonic end of the current CPU's turn
  bool turnOpen = false;
  int turnLoops = 0;                 // loops started in the current turn
  std::mt19937 random{std::random_device{}()};
  int faultCpu = -1, faultLoop = 0;  // NOXEL_TEST_FAULT
  long long faultDecimal = 0;
  std::string reference;             // path of the first passing digit file; "" until then
  std::vector<std::size_t> pending;  // loops_ indices of wrong files waiting for a reference
  int logFd = -1;
  bool logFailed = false;

  std::string SlotFolder(const std::string& folder, int slot) const {
    return folder + "/cpu" + std::to_string(cpus[static_cast<std::size_t>(slot)]);
  }
  std::string WrongFile(const std::string& folder, const LoopRecord& record) const {
    return folder + "/wrong-cpu" + std::to_string(record.cpu) + "-loop" + std::to_string(record.loop);
  }
};

StabilityTest::StabilityTest(const Program& program, StabilitySettings settings, std::string executable)
    : program_(program), settings_(std::move(settings)), executable_(std::move(executable)),
      impl_(std::make_unique<Impl>()) {}

StabilityTest::~StabilityTest() {
  // The observer may be gone already (a window closing around the test).
  observer_ = nullptr;
  Stop();
}

double StabilityTest::ElapsedSeconds() const {
  if (!started_) return 0;
  return (ended_ ? endEpoch_ : EpochSeconds()) - startEpoch_;
}

double StabilityTest::SingleCpuSeconds() const {
  std::vector<double> solo;
  for (const LoopRecord& record : loops_)
    if (record.solo && record.outcome == LoopOutcome::kPassed) solo.push_back(record.wallSeconds);
  return Median(solo);
}

double StabilityTest::LoadedSeconds() const {
  std::vector<double> loaded;
  for (const LoopRecord& record : loops_)
    if (record.loaded && record.outcome == LoopOutcome::kPassed) loaded.push_back(record.wallSeconds);
  return Median(loaded);
}

StabilityVerdict StabilityTest::Verdict() const {
  StabilityVerdict verdict;
  verdict.stopped = stopped_;
  verdict.cpus = static_cast<int>(stats_.size());
  std::string failed;
  for (const CpuStats& cpu : stats_) {
    verdict.loops += cpu.loops;
    if (cpu.errorLoops.empty()) continue;
    for (const LoopRecord& error : cpu.errorLoops) {
      (error.outcome == LoopOutcome::kRunError ? verdict.runError : verdict.machineError) = true;
    }
    failed += (failed.empty() ? "" : ", ") + std::string("CPU ") + std::to_string(cpu.cpu) + " (" +
              DescribeError(cpu.errorLoops.front()) + ", loop " + std::to_string(cpu.errorLoops.front().loop) + ")";
  }
  if (failed.empty()) {
    verdict.text = "no errors in " + std::to_string(verdict.loops) + (verdict.loops == 1 ? " loop" : " loops") +
                   " on " + std::to_string(verdict.cpus) + (verdict.cpus == 1 ? " CPU" : " CPUs");
  } else {
    verdict.text = "errors on " + failed;
  }
  return verdict;
}

Refusal StabilityTest::Start() {
  if (started_) return CannotRun("the test has already started.");
  Impl& m = *impl_;
  if (const Refusal refusal = CheckStabilitySettings(program_, settings_, &m.cpus)) return refusal;

  if (const char* fault = std::getenv("NOXEL_TEST_FAULT"); fault != nullptr && *fault != '\0') {
    const std::string text = fault;
    const std::size_t colon = text.find(':');
    long long cpu = 0, loop = 0;
    if (colon == std::string::npos || !ParseCount(text.substr(0, colon), &cpu) ||
        !ParseCount(text.substr(colon + 1), &loop) || loop < 1) {
      return Usage("NOXEL_TEST_FAULT=" + text + ": not CPU:LOOP, such as 1:2 (loops count from 1).");
    }
    m.faultCpu = static_cast<int>(cpu);
    m.faultLoop = static_cast<int>(loop);
    // The middle of the checked decimals.
    m.faultDecimal = std::max(1, program_.exactPrefix(settings_.choice).exactDecimals / 2);
  }

  if (!settings_.logPath.empty()) {
    m.logFd = ::open(settings_.logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m.logFd < 0) return CannotRun("--log " + settings_.logPath + ": " + std::strerror(errno) + ".");
  }

  std::string pattern = TempParent(settings_) + "/noxel-stability.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    const std::string reason = std::strerror(errno);
    if (m.logFd >= 0) ::close(m.logFd), m.logFd = -1;
    return CannotRun("no folder for the test in " + TempParent(settings_) + ": " + reason + ".");
  }
  folder_ = pattern;
  for (std::size_t slot = 0; slot < m.cpus.size(); ++slot) {
    const std::string cpuFolder = m.SlotFolder(folder_, static_cast<int>(slot));
    if (::mkdir(cpuFolder.c_str(), 0700) != 0) {
      const std::string reason = std::strerror(errno);
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
      if (m.logFd >= 0) ::close(m.logFd), m.logFd = -1;
      return CannotRun("no folder for the test: " + cpuFolder + ": " + reason + ".");
    }
    CpuStats stats;
    stats.cpu = m.cpus[slot];
    stats_.push_back(stats);
  }
  argv0_ = executable_;
  if (argv0_.empty()) {
    std::error_code error;
    argv0_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) argv0_ = program_.name;
  }

  started_ = true;
  startEpoch_ = EpochSeconds();
  m.started = MonotonicSeconds();
  if (settings_.minutes > 0) m.deadline = m.started + settings_.minutes * 60;
  m.notBefore.assign(m.cpus.size(), m.started);
  m.cycle = settings_.mode == StabilityMode::kCycle || settings_.mode == StabilityMode::kCores;
  m.solo = !m.cycle && m.cpus.size() > 1;
  if (m.cycle) {
    for (std::size_t slot = 0; slot < m.cpus.size(); ++slot) m.order.push_back(static_cast<int>(slot));
    if (settings_.order == StabilityOrder::kRandom) std::shuffle(m.order.begin(), m.order.end(), m.random);
  }
  WriteLog(StabilityLogStartLine(*this));
  Schedule();
  return {};
}

void StabilityTest::WriteLog(const std::string& line) {
  Impl& m = *impl_;
  if (m.logFd < 0) return;
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(m.logFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // On disk before the next loop: a machine that freezes or reboots still
  // leaves every ended loop in the log.
  if (done < text.size() || ::fdatasync(m.logFd) != 0) {
    if (!m.logFailed) {
      std::fprintf(stderr, "%s: --log %s: %s\n", program_.name, settings_.logPath.c_str(), std::strerror(errno));
    }
    m.logFailed = true;
  }
}

bool StabilityTest::StartLoop(int slot) {
  Impl& m = *impl_;
  CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  const int cpu = stats.cpu;
  const int loop = stats.loops + 1;
  const std::string cpuFolder = m.SlotFolder(folder_, slot);
  const std::string stem = folder_ + "/cpu" + std::to_string(cpu);

  WorkerLaunch launch;
  // The controller's own executable by default, even if its file has been
  // replaced since (an upgrade during a long test): /proc/self/exe in the
  // child is the same program.
  launch.executable = executable_.empty() ? "/proc/self/exe" : executable_;
  launch.args = {argv0_, "--choice", std::to_string(settings_.choice), "--json"};
  if (cpu == m.faultCpu && loop == m.faultLoop) {
    launch.args.push_back("--fault-decimal");
    launch.args.push_back(std::to_string(m.faultDecimal));
  }
  launch.cpu = cpu;
  launch.folder = cpuFolder;
  launch.outPath = stem + ".out";
  launch.errPath = stem + ".err";
  const pid_t pid = StartWorker(launch);
  const int forkError = errno;
  if (pid < 0) {
    // No process: recorded as a run error of this CPU, which runs no more.
    LoopRecord record;
    record.cpu = cpu;
    record.loop = loop;
    record.outcome = LoopOutcome::kRunError;
    record.detail = std::string("cannot start a worker: ") + std::strerror(forkError);
    record.endSeconds = MonotonicSeconds() - m.started;
    EndLoop(slot, record, true);
    return false;
  }
  Impl::Worker worker{slot, loop, pid, PidfdOpen(pid), MonotonicSeconds()};
  // Loops started in one scheduling pass count as started together: the
  // fewest others is taken at the end of the pass (Schedule).
  worker.fewestOthers = Impl::kUnsetOthers;
  worker.mostOthers = m.running.size();
  for (Impl::Worker& other : m.running) other.mostOthers = std::max(other.mostOthers, m.running.size());
  m.running.push_back(worker);
  stats.running = true;
  stats.currentLoop = loop;
  if (observer_ != nullptr) observer_->LoopStarted(cpu, loop);
  return true;
}

bool StabilityTest::SlotDone(int slot) const {
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  return stats.retired || (settings_.loopsPerCpu > 0 && stats.loops >= settings_.loopsPerCpu);
}

bool StabilityTest::SlotRunning(int slot) const {
  for (const Impl::Worker& worker : impl_->running)
    if (worker.slot == slot) return true;
  return false;
}

void StabilityTest::Schedule() {
  StartDue();
  for (Impl::Worker& worker : impl_->running) {
    if (worker.fewestOthers == Impl::kUnsetOthers) worker.fewestOthers = impl_->running.size() - 1;
  }
}

void StabilityTest::StartDue() {
  Impl& m = *impl_;
  const double now = MonotonicSeconds();
  for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
    if (SlotDone(static_cast<int>(slot))) stats_[slot].retired = true;
  }
  if (m.cycle) {
    // One CPU at a time: its turn lasts until its time is up (a running loop
    // ends first) or it has no loops left; then the next CPU of the round.
    while (m.running.empty()) {
      if (m.turn < m.order.size() && m.turnOpen) {
        const int slot = m.order[m.turn];
        // Every turn runs at least one loop, however short the turn.
        const bool timed = settings_.loopsPerCpu == 0 || settings_.perCpuSeconds > 0;
        const bool timeUp = timed && m.turnLoops > 0 && now >= m.turnEnd;
        if (!SlotDone(slot) && !timeUp) break;
        m.turnOpen = false;
        ++m.turn;
      }
      if (m.turn >= m.order.size()) {
        if (std::all_of(stats_.begin(), stats_.end(), [](const CpuStats& s) { return s.retired; })) break;
        m.turn = 0;
        if (settings_.order == StabilityOrder::kRandom) std::shuffle(m.order.begin(), m.order.end(), m.random);
      }
      const int slot = m.order[m.turn];
      if (SlotDone(slot)) {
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
      if (now >= m.notBefore[static_cast<std::size_t>(slot)] && StartLoop(slot)) ++m.turnLoops;
    }
    return;
  }
  // At once: every CPU with loops left, after its pause.  The first loop of
  // the test runs alone when there are several CPUs, for the one-CPU time.
  const bool soloRunning = m.solo && loops_.empty();
  for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
    if (soloRunning && slot > 0) break;
    if (stats_[slot].retired || SlotRunning(static_cast<int>(slot)) || now < m.notBefore[slot]) continue;
    StartLoop(static_cast<int>(slot));
  }
}

bool StabilityTest::Finished() const {
  if (!impl_->running.empty()) return false;
  return std::all_of(stats_.begin(), stats_.end(), [](const CpuStats& s) { return s.retired; });
}

double StabilityTest::HangBound(int slot) const {
  std::vector<double> own = stats_[static_cast<std::size_t>(slot)].loopSeconds;
  double median = Median(own);
  if (own.empty()) {
    std::vector<double> all;
    for (const CpuStats& stats : stats_) all.insert(all.end(), stats.loopSeconds.begin(), stats.loopSeconds.end());
    if (all.empty()) return kFirstLoopHangSeconds;
    median = Median(all);
  }
  return std::max(kHangFloorSeconds, kHangFactor * median);
}

// First decimal (1-based) where `path` differs from the reference within the
// checked decimals; -1 when the files cannot be compared, differ before the
// point, or agree there.
long long StabilityTest::FirstDifference(const std::string& path) const {
  const std::string wrong = ReadFile(path);
  const std::string reference = ReadFile(impl_->reference);
  const std::size_t checked = static_cast<std::size_t>(program_.exactPrefix(settings_.choice).exactDecimals) + 2;
  if (reference.size() < checked) return -1;
  for (std::size_t i = 0; i < checked; ++i) {
    if (i >= wrong.size()) return i < 2 ? -1 : static_cast<long long>(i) - 1;
    if (wrong[i] != reference[i]) return i < 2 ? -1 : static_cast<long long>(i) - 1;
  }
  return -1;
}

void StabilityTest::Locate(std::size_t index, bool final) {
  Impl& m = *impl_;
  LoopRecord& record = loops_[index];
  const std::string path = m.WrongFile(folder_, record);
  if (!m.reference.empty()) {
    record.firstDifferingDecimal = FirstDifference(path);
  } else if (final) {
    record.firstDifferingDecimal = -1;
  } else {
    return;
  }
  record.detail = LocatedDetail(record.firstDifferingDecimal, !m.reference.empty());
  for (CpuStats& stats : stats_) {
    for (LoopRecord& error : stats.errorLoops) {
      if (error.cpu == record.cpu && error.loop == record.loop) error = record;
    }
  }
  WriteLog(StabilityLogLocatedLine(record));
  if (observer_ != nullptr) observer_->ErrorLocated(record);
}

void StabilityTest::EndLoop(int slot, LoopRecord record, bool retire) {
  Impl& m = *impl_;
  CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  record.frequencyKHz = CpuFrequencyKHz(record.cpu);
  record.temperatureC = ProcessorTemperatureC();
  const std::string digits = m.SlotFolder(folder_, slot) + "/" + program_.digitFile;
  if (record.outcome == LoopOutcome::kPassed && m.reference.empty()) {
    const std::string reference = folder_ + "/reference-" + program_.digitFile;
    if (::rename(digits.c_str(), reference.c_str()) == 0) m.reference = reference;
  }
  // A wrong file is compared with the reference at once, or held until a
  // passing loop gives one.
  bool held = false;
  if (record.outcome == LoopOutcome::kWrongDigits) {
    const std::string wrong = m.WrongFile(folder_, record);
    if (::rename(digits.c_str(), wrong.c_str()) != 0) {
      record.firstDifferingDecimal = -1;
      record.detail = "position unknown: the digit file is gone";
    } else if (!m.reference.empty()) {
      record.firstDifferingDecimal = FirstDifference(wrong);
      record.detail = LocatedDetail(record.firstDifferingDecimal, true);
    } else {
      held = true;
      record.detail = "position not yet known";
    }
  }

  stats.running = false;
  stats.currentLoop = 0;
  stats.loops += 1;
  // Loop times are those of whole runs: a crash, hang or run error ended
  // its run early (or late) and would bend the statistics and the hang bound.
  const bool whole = record.outcome == LoopOutcome::kPassed || record.outcome == LoopOutcome::kWrongDigits;
  if (whole) {
    stats.loopSeconds.push_back(record.wallSeconds);
    stats.lastLoopSeconds = record.wallSeconds;
  }
  if (record.outcome == LoopOutcome::kPassed) {
    stats.passed += 1;
  } else {
    stats.errors[static_cast<int>(record.outcome)] += 1;
    stats.errorLoops.push_back(record);
    if (settings_.stopOnError) retire = true;
  }
  if (record.wallSeconds > 0 && record.CpuRatio() < kBusyRatio) stats.busyLoops += 1;
  stats.lowestRatio = std::min(stats.lowestRatio, record.CpuRatio());
  stats.lastFrequencyKHz = record.frequencyKHz;
  stats.peakFrequencyKHz = std::max(stats.peakFrequencyKHz, record.frequencyKHz);
  stats.lastTemperatureC = record.temperatureC;
  stats.peakTemperatureC = std::max(stats.peakTemperatureC, record.temperatureC);
  if (retire || SlotDone(slot)) stats.retired = true;
  m.notBefore[static_cast<std::size_t>(slot)] = MonotonicSeconds() + settings_.pauseSeconds;

  loops_.push_back(record);
  WriteLog(StabilityLogLoopLine(record));
  if (observer_ != nullptr) observer_->LoopEnded(record, stats);

  if (held) m.pending.push_back(loops_.size() - 1);
  if (!m.reference.empty() && !m.pending.empty()) {
    for (std::size_t index : m.pending) Locate(index, false);
    m.pending.clear();
  }
}

void StabilityTest::Reap(std::size_t index, int status, const ::rusage& usage) {
  Impl& m = *impl_;
  const Impl::Worker worker = m.running[index];
  m.running.erase(m.running.begin() + static_cast<std::ptrdiff_t>(index));
  if (worker.pidfd >= 0) ::close(worker.pidfd);
  for (Impl::Worker& other : m.running) other.fewestOthers = std::min(other.fewestOthers, m.running.size() - 1);

  LoopRecord record;
  record.cpu = m.cpus[static_cast<std::size_t>(worker.slot)];
  record.loop = worker.loop;
  const double now = MonotonicSeconds();
  record.wallSeconds = now - worker.started;
  record.endSeconds = now - m.started;
  record.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  record.solo = worker.mostOthers == 0;
  record.loaded = m.cpus.size() > 1 && worker.fewestOthers + 1 == m.cpus.size();
  bool retire = false;
  const std::string stem = folder_ + "/cpu" + std::to_string(record.cpu);
  // A worker that ended by itself just as its bound ran out keeps its own
  // outcome.
  if (worker.hangKilled && status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    record.outcome = LoopOutcome::kHang;
    record.detail = "no end within " + std::to_string(static_cast<long long>(std::lround(HangBound(worker.slot)))) +
                    " s; killed";
  } else if (status == -1) {
    record.outcome = LoopOutcome::kRunError;
    record.detail = "the worker's end was not seen (reaped elsewhere)";
  } else if (WIFSIGNALED(status)) {
    record.outcome = LoopOutcome::kCrash;
    record.detail = SignalName(WTERMSIG(status));
  } else {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string message = WorkerMessage(ReadFile(stem + ".err"), program_.name);
    if (code == kExitOk) {
      record.outcome = LoopOutcome::kPassed;
    } else if (code == kExitDigitsDiffer) {
      record.outcome = LoopOutcome::kWrongDigits;
    } else {
      record.outcome = LoopOutcome::kRunError;
      record.detail = code == kExitRunError && !message.empty()
                          ? message
                          : "exit status " + std::to_string(code) + (message.empty() ? "" : ": " + message);
      // A worker that cannot even start would fail the same way every time.
      retire = code == kWorkerStartFailed;
    }
  }
  EndLoop(worker.slot, record, retire);
}

bool StabilityTest::ReapEnded() {
  Impl& m = *impl_;
  bool any = false;
  for (std::size_t i = 0; i < m.running.size();) {
    int status = 0;
    rusage usage{};
    const pid_t done = ::wait4(m.running[i].pid, &status, WNOHANG, &usage);
    if (done == m.running[i].pid) {
      Reap(i, status, usage);
      any = true;
      continue;
    }
    if (done < 0 && errno == ECHILD) {
      // Reaped by someone else (SIGCHLD ignored in this process): the
      // outcome is lost, which is not the machine's error.
      Reap(i, -1, usage);
      any = true;
      continue;
    }
    ++i;
  }
  return any;
}

void StabilityTest::KillHung() {
  Impl& m = *impl_;
  const double now = MonotonicSeconds();
  for (Impl::Worker& worker : m.running) {
    if (worker.hangKilled || now - worker.started < HangBound(worker.slot)) continue;
    // SIGKILL also ends a stopped worker.
    ::kill(worker.pid, SIGKILL);
    worker.hangKilled = true;
  }
}

// Seconds until something is due without a worker ending: a hang bound, the
// end of a pause or of the test's length.
double StabilityTest::NextDue() const {
  const Impl& m = *impl_;
  const double now = MonotonicSeconds();
  double due = 3600;
  for (const Impl::Worker& worker : m.running) {
    if (!worker.hangKilled) due = std::min(due, worker.started + HangBound(worker.slot) - now);
  }
  if (m.deadline > 0) due = std::min(due, m.deadline - now);
  for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
    if (stats_[slot].retired || SlotRunning(static_cast<int>(slot))) continue;
    if (m.cycle && (!m.turnOpen || m.order[m.turn] != static_cast<int>(slot))) continue;
    due = std::min(due, m.notBefore[slot] - now);
  }
  return std::max(due, 0.0);
}

bool StabilityTest::Poll(int timeoutMs) {
  if (!started_ || ended_) return false;
  Impl& m = *impl_;
  if (StopSignalArrived()) {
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
  if (gStopPipe[0] >= 0) fds.push_back({gStopPipe[0], POLLIN, 0});
  if (blind) wait = std::min(wait, 0.05);
  const int ms = static_cast<int>(std::ceil(wait * 1000));
  if (ms > 0 || !fds.empty()) {
    const int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready < 0 && errno != EINTR) {
      timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (gStopPipe[0] >= 0) {
    char drain[16];
    while (::read(gStopPipe[0], drain, sizeof drain) > 0) {
    }
  }
  if (StopSignalArrived()) {
    EndTest(true);
    return false;
  }

  ReapEnded();
  if (m.deadline > 0 && MonotonicSeconds() >= m.deadline) {
    EndTest(false);
    return false;
  }
  KillHung();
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
        stats_[static_cast<std::size_t>(m.running[i].slot)].running = false;
        stats_[static_cast<std::size_t>(m.running[i].slot)].currentLoop = 0;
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
  stopped_ = stopped;
  TerminateWorkers();
  for (std::size_t index : m.pending) Locate(index, true);
  m.pending.clear();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ended_ = true;
  endEpoch_ = EpochSeconds();
  for (CpuStats& stats : stats_) stats.running = false;
  WriteLog(StabilityLogEndLine(*this));
  if (m.logFd >= 0) {
    ::close(m.logFd);
    m.logFd = -1;
  }
  if (observer_ != nullptr) observer_->TestEnded(Verdict());
}

void StabilityTest::Stop() {
  if (!started_ || ended_) return;
  EndTest(true);
}

void InstallStopSignals() {
  if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_NONBLOCK | O_CLOEXEC) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SIGPIPE too: a reader that went away (`| head`) ends the test like
  // Ctrl-C, so the folders are still removed.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &action, nullptr);
}

bool StopSignalArrived() { return gStopSignal != 0; }

}  // namespace stability
