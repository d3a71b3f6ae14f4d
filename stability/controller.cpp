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

#include "platform/files.h"
#include "platform/signals.h"
#include "stability/cgroup_memory.h"
#include "stability/private_folder.h"
#include "stability/report.h"
#include "stability/sensors.h"
#include "stability/state_file.h"
#include "stability/system_roots.h"
#include "stability/worker.h"

namespace stability {

using run::Program;
using run::kExitOk;
using run::kExitUsage;
using run::kExitRunError;
using run::kExitDigitsDiffer;

namespace {

// Hang bounds: max(kBoundFloorSeconds, kHangFactor × the median processor
// time (for no progress: wall time) of that CPU's loops, or of the test's
// while the CPU has none); the very first loop has nothing to compare with.
constexpr double kBoundFloorSeconds = 60;
constexpr double kHangFactor = 4;
constexpr double kFirstLoopHangSeconds = 300;
// Starved: less than kStarvedShare of its CPU for kStarveFactor × the median
// wall time, at least kBoundFloorSeconds; the very first loop
// kFirstLoopStarveSeconds.  Stopped from outside: as long as no progress.
constexpr double kStarvedShare = 0.1;
constexpr double kStarveFactor = 20;
constexpr double kFirstLoopStarveSeconds = 1200;
// A loop that has waited for its CPU less than this share of the time
// without processor time was not kept from it.
constexpr double kFreeWaitShare = 0.1;
// Sensors and workers are read this often while a test runs.
constexpr double kSampleSeconds = 1.0;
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

// "a FIFO", "a directory" ... for a refusal of --log.
const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Opens the log for appending, without blocking on anything: a regular file
// or /dev/null; *null tells the latter (nothing to sync).
Refusal OpenLog(const std::string& path, int* fd, bool* null) {
  const std::string named = "--log " + path + ": ";
  const std::string takes = "; the log is a regular file or /dev/null.";
  *fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (*fd < 0) {
    const int error = errno;
    struct stat info {};
    // A FIFO without a reader (ENXIO), a directory (EISDIR): say what it is.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Usage(named + FileKind(info.st_mode) + takes);
    return CannotRun(named + std::strerror(error) + ".");
  }
  struct stat info {}, devNull {};
  *null = ::fstat(*fd, &info) == 0 && S_ISCHR(info.st_mode) && ::stat("/dev/null", &devNull) == 0 &&
          S_ISCHR(devNull.st_mode) && info.st_rdev == devNull.st_rdev;
  if (::fstat(*fd, &info) != 0 || (!S_ISREG(info.st_mode) && !*null)) {
    const mode_t mode = info.st_mode;
    ::close(*fd);
    *fd = -1;
    return Usage(named + FileKind(mode) + takes);
  }
  return {};
}

// The median of a CPU's own loops, or of the test's while it has none.
double MedianOf(const BoundedSample& own, const BoundedSample& all) { return !own.Empty() ? own.Median() : all.Median(); }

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
    int slot = 0;
    int loop = 0;
    int retest = 0;  // LoopRecord::retest
    pid_t pid = -1;
    int pidfd = -1;  // -1 when pidfd_open is not available
    double started = 0;
    bool beforeDeadline = true;  // started before the --minutes deadline (or there is none)
    // Killed by the test for a bound: what the loop ends as.
    bool boundKilled = false;
    LoopOutcome boundOutcome = LoopOutcome::kHang;
    HangCause hangCause = HangCause::kNone;
    StopCause stopCause = StopCause::kNone;
    double bound = 0;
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
  std::vector<int> cpus;             // the test's CPUs, stats_ order
  std::vector<Worker> running;
  std::vector<double> notBefore;     // per slot: earliest start of its next loop (pause)
  double started = 0;                // monotonic
  double testStarted = 0;            // monotonic start of the test proper; 0 during the reference loop
  double deadline = 0;               // monotonic end of --minutes; 0 = none (yet)
  double nextSample = 0;             // monotonic
  bool referencePending = false;     // the reference loop has not ended yet
  std::vector<int> order;            // cycle modes: this round's slots
  std::size_t turn = 0;              // index into order
  double turnEnd = 0;                // monotonic end of the current CPU's turn
  bool turnOpen = false;
  int turnLoops = 0;                 // loops started in the current turn
  std::mt19937 random{std::random_device{}()};
  int faultCpu = -1, faultLoop = -1;  // NOXEL_TEST_FAULT
  int faultRetests = 0;               // its retests that fail too
  long long faultDecimal = 0;
  SystemRoots roots;                  // the machine's own files
  MachineCheckSample checksAtStart;   // hardware error counters at Start
  // --retest: CPUs (slot, failed loop) whose retests are due, in the order
  // of their errors; the front one runs alone.
  std::deque<std::pair<int, int>> retests;
  // Everything of the test's loops for the hang bounds while a CPU has none
  // of its own: the reference loop and every whole run.
  BoundedSample allSeconds, allProcessor;
  std::string reference;             // path of the first passing digit file; "" until then
  std::vector<LoopRecord> pending;   // wrong files waiting for a reference (at most kHeldWrongFiles)
  OomKills oom;                      // at the last sample
  stability::PrivateFolder folder;
  int logFd = -1;
  bool logNull = false;
  bool logFailed = false;
  // The state file: kept when asked for; a failed write is told once.
  bool keepState = false;
  std::string stateSource;
  StateFile state;
  std::string stateProblem;
  std::optional<InterruptedTest> resume;
  bool retry = false;
  int retrySlot = -1;  // cycle modes: the interrupted CPU's slot, tested again first

  std::string SlotFolder(int slot) const {
    return folder.Path() + "/cpu" + std::to_string(cpus[static_cast<std::size_t>(slot)]);
  }
  std::string WrongFile(const LoopRecord& record) const {
    return folder.Path() + "/wrong-cpu" + std::to_string(record.cpu) + "-loop" + std::to_string(record.loop);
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

const std::string& StabilityTest::PrivateFolder() const { return impl_->folder.Path(); }

double StabilityTest::ElapsedSeconds() const {
  if (!started_) return 0;
  return (ended_ ? endEpoch_ : EpochSeconds()) - startEpoch_;
}

double StabilityTest::TestSeconds() const {
  const Impl& m = *impl_;
  if (!started_ || m.testStarted == 0) return 0;
  const double end = ended_ ? m.started + (endEpoch_ - startEpoch_) : MonotonicSeconds();
  return std::max(0.0, end - m.testStarted);
}

StabilityVerdict StabilityTest::Verdict() const {
  VerdictContext context;
  context.cpuName = [this](int cpu) { return CpuName(cpu); };
  context.hardwareErrors = hardwareErrors_;
  return MakeVerdict(stats_, ElapsedSeconds(), stopped_, context);
}

Refusal StabilityTest::Start() {
  if (started_) return CannotRun("the test has already started.");
  Impl& m = *impl_;
  if (const Refusal refusal = CheckStabilitySettings(program_, settings_, &m.cpus)) return refusal;

  if (const char* fault = std::getenv("NOXEL_TEST_FAULT"); fault != nullptr && *fault != '\0') {
    const std::string text = fault;
    const std::size_t colon = text.find(':');
    const std::size_t second = colon == std::string::npos ? colon : text.find(':', colon + 1);
    long long cpu = 0, loop = 0, retests = 0;
    if (colon == std::string::npos || !ParseCount(text.substr(0, colon), &cpu) ||
        !ParseCount(text.substr(colon + 1, second == std::string::npos ? second : second - colon - 1), &loop) ||
        (second != std::string::npos && !ParseCount(text.substr(second + 1), &retests))) {
      return Usage("NOXEL_TEST_FAULT=" + text +
                   ": not CPU:LOOP or CPU:LOOP:RETESTS, such as 1:2 (loops count from 1; 0 is the reference loop).");
    }
    m.faultCpu = static_cast<int>(cpu);
    m.faultLoop = static_cast<int>(loop);
    m.faultRetests = static_cast<int>(retests);
    // The middle of the checked decimals.
    m.faultDecimal = std::max(1, program_.exactPrefix(settings_.choice).exactDecimals / 2);
  }

  if (!settings_.logPath.empty()) {
    if (const Refusal refusal = OpenLog(settings_.logPath, &m.logFd, &m.logNull)) return refusal;
  }
  const std::string parent = TempParent(settings_);
  staleRemoved_ = RemoveStaleFolders(parent);
  std::string error;
  const auto refuse = [&](const std::string& message) {
    m.folder.Remove();
    if (m.logFd >= 0) ::close(m.logFd), m.logFd = -1;
    return CannotRun(message + ".");
  };
  if (!m.folder.Make(parent, &error)) return refuse(error);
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
  startEpoch_ = EpochSeconds();
  m.started = MonotonicSeconds();
  m.notBefore.assign(m.cpus.size(), m.started);
  m.referencePending = !settings_.Cycles() && m.cpus.size() > 1;
  if (settings_.Cycles()) {
    for (std::size_t slot = 0; slot < m.cpus.size(); ++slot) m.order.push_back(static_cast<int>(slot));
    if (settings_.order == StabilityOrder::kRandom) std::shuffle(m.order.begin(), m.order.end(), m.random);
    ResumeCycle();
  }
  if (!m.referencePending) BeginTestProper();
  Sample();
  WriteLog(StabilityLogStartLine(*this));
  Schedule();
  return {};
}

void StabilityTest::BeginTestProper() {
  Impl& m = *impl_;
  m.testStarted = MonotonicSeconds();
  if (settings_.minutes > 0) m.deadline = m.testStarted + settings_.minutes * 60;
}

void StabilityTest::WriteLog(const std::string& line) {
  Impl& m = *impl_;
  if (m.logFd < 0) return;
  const std::string text = line + "\n";
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(m.logFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before the next loop: a machine that freezes or reboots still
  // leaves every ended loop in the log.
  if (error == 0 && !m.logNull && ::fdatasync(m.logFd) != 0) error = errno;
  if (error != 0 && !m.logFailed) {
    // Once: the test goes on without the lines it cannot write.
    std::fprintf(stderr, "%s: --log %s: %s; the test goes on.\n", program_.name, settings_.logPath.c_str(),
                 std::strerror(error));
    std::fflush(stderr);
    m.logFailed = true;
  }
}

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
  const bool faulty = cpu == m.faultCpu && (retest == 0 ? loop == m.faultLoop : retest <= m.faultRetests);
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
    record.endSeconds = MonotonicSeconds() - m.started;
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
  worker.beforeDeadline = m.deadline == 0 || started < m.deadline;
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

bool StabilityTest::DeadlinePassed() const {
  return impl_->deadline > 0 && MonotonicSeconds() >= impl_->deadline;
}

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
  const Impl& m = *impl_;
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  if (stats.processorSeconds.Empty() && m.allProcessor.Empty()) return kFirstLoopHangSeconds;
  return std::max(kBoundFloorSeconds, kHangFactor * MedianOf(stats.processorSeconds, m.allProcessor));
}

double StabilityTest::StallBound(int slot) const {
  const Impl& m = *impl_;
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  if (stats.loopSeconds.Empty() && m.allSeconds.Empty()) return kFirstLoopHangSeconds;
  return std::max(kBoundFloorSeconds, kHangFactor * MedianOf(stats.loopSeconds, m.allSeconds));
}

double StabilityTest::StarveBound(int slot) const {
  const Impl& m = *impl_;
  const CpuStats& stats = stats_[static_cast<std::size_t>(slot)];
  if (stats.loopSeconds.Empty() && m.allSeconds.Empty()) return kFirstLoopStarveSeconds;
  return std::max(kBoundFloorSeconds, kStarveFactor * MedianOf(stats.loopSeconds, m.allSeconds));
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

// A held wrong file compared with the reference (or, at the end, none):
// the record, the CPU's kept error and the recent loop get the position.
void StabilityTest::Locate(LoopRecord& record, bool final) {
  Impl& m = *impl_;
  const std::string path = m.WrongFile(record);
  if (!m.reference.empty()) {
    record.firstDifferingDecimal = FirstDifference(path);
  } else if (final) {
    record.firstDifferingDecimal = -1;
  } else {
    return;
  }
  ::unlink(path.c_str());
  record.detail = LocatedDetail(record.firstDifferingDecimal, !m.reference.empty());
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
  if (record.outcome == LoopOutcome::kPassed && m.reference.empty()) {
    const std::string reference = m.folder.Path() + "/reference-" + program_.digitFile;
    if (::rename(digits.c_str(), reference.c_str()) == 0) m.reference = reference;
  }
  // A wrong file is compared with the reference at once (and then removed),
  // or held until a passing loop gives one.
  bool held = false;
  if (record.outcome == LoopOutcome::kWrongDigits) {
    const std::string wrong = m.WrongFile(record);
    if (m.reference.empty() && m.pending.size() >= static_cast<std::size_t>(kHeldWrongFiles)) {
      record.firstDifferingDecimal = -1;
      record.detail = "position unknown: no loop passed to compare with";
    } else if (::rename((digits + platform::TextFile::kSetAsideSuffix).c_str(), wrong.c_str()) != 0) {
      record.firstDifferingDecimal = -1;
      record.detail = "position unknown: the digit file is gone";
    } else if (!m.reference.empty()) {
      record.firstDifferingDecimal = FirstDifference(wrong);
      record.detail = LocatedDetail(record.firstDifferingDecimal, true);
      ::unlink(wrong.c_str());
    } else {
      held = true;
      record.detail = "position not yet known";
    }
  }

  stats.running = false;
  stats.currentLoop = 0;
  stats.busyNow = stats.stoppedNow = false;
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

  if (record.Reference()) {
    reference_ = record;
    m.referencePending = false;
    BeginTestProper();
    // The test proper is shorter than one loop: every CPU runs one loop all
    // the same (a loop running at the deadline finishes and counts).
    shorterThanALoop_ = settings_.minutes > 0 && record.wallSeconds > settings_.minutes * 60;
  }
  RecordLoopEnd(record);
  loops_.push_back(record);
  if (loops_.size() > kRecentLoops) loops_.pop_front();
  WriteLog(record.Reference() ? StabilityLogReferenceLine(record, CpuName(record.cpu), shorterThanALoop_)
                              : StabilityLogLoopLine(record, CpuName(record.cpu)));
  if (observer_ != nullptr) observer_->LoopEnded(record, stats);

  if (held) m.pending.push_back(record);
  if (!m.reference.empty() && !m.pending.empty()) {
    std::vector<LoopRecord> pending;
    pending.swap(m.pending);
    for (LoopRecord& waiting : pending) Locate(waiting, false);
  }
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
  record.endSeconds = now - m.started;
  record.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  record.waitSeconds = waitSeconds;
  record.solo = worker.mostOthers == 0;
  record.loaded = m.cpus.size() > 1 && worker.fewestOthers != Impl::kUnsetOthers &&
                  worker.fewestOthers + 1 == m.cpus.size();
  bool retire = false;
  const std::string stem = m.folder.Path() + "/cpu" + std::to_string(record.cpu);
  const auto outside = [&](StopCause cause, int signal) {
    record.outcome = LoopOutcome::kEnvironmentStop;
    record.stopCause = cause;
    record.signal = signal;
    record.detail = StopDetail(cause, signal, 0, record.cpu);
  };
  // A worker that ended by itself just as its bound ran out keeps its own
  // outcome.
  if (worker.boundKilled && status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    record.outcome = worker.boundOutcome;
    record.hangCause = worker.hangCause;
    record.stopCause = worker.stopCause;
    record.boundSeconds = worker.bound;
    record.percent = worker.percent;
    record.signal = worker.stopCause == StopCause::kStopped ? worker.stopSignal : 0;
    record.detail = record.outcome == LoopOutcome::kHang
                        ? HangDetail(worker.hangCause, worker.bound, record.cpu)
                        : StopDetail(worker.stopCause, record.signal, worker.percent, record.cpu);
  } else if (status == -1) {
    record.outcome = LoopOutcome::kRunError;
    record.detail = "the worker's end was not seen (reaped elsewhere)";
  } else if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (IsCrashSignal(signal)) {
      record.outcome = LoopOutcome::kCrash;
      record.signal = signal;
      record.detail = SignalName(signal);
    } else if (signal == SIGKILL && ReadOomKills().RoseSince(worker.oomBefore)) {
      outside(StopCause::kOutOfMemory, signal);
    } else {
      outside(StopCause::kKilled, signal);
    }
  } else {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string message = WorkerMessage(ReadFile(stem + ".err"), program_.name);
    if (code == kExitOk) {
      record.outcome = LoopOutcome::kPassed;
    } else if (code == kExitDigitsDiffer) {
      record.outcome = LoopOutcome::kWrongDigits;
    } else if (code == 128 + SIGINT || code == 128 + SIGTERM || code == 128 + SIGHUP) {
      // The program's own clean-up after one of these signals (its files
      // removed), which the test sends only to loops it does not count.
      outside(StopCause::kKilled, code - 128);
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
        Reap(i, -1, usage, -1);
      }
      any = true;
      continue;
    }
    if (looked < 0 && errno == ECHILD) {
      // Reaped by someone else (SIGCHLD ignored in this process): the
      // outcome is lost, which is not the machine's error.
      rusage usage{};
      Reap(i, -1, usage, -1);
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
    if (worker.boundKilled) continue;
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

    const auto kill = [&](LoopOutcome outcome, HangCause hang, StopCause stop, double bound) {
      ::kill(worker.pid, SIGKILL);  // also ends a stopped worker
      worker.boundKilled = true;
      worker.boundOutcome = outcome;
      worker.hangCause = hang;
      worker.stopCause = stop;
      worker.bound = bound;
      worker.percent = static_cast<int>(std::lround(100 * sofar.CpuRatio()));
    };
    const double stall = now - worker.progressAt;
    const double stallWait = times.waitSeconds >= 0 ? times.waitSeconds - worker.waitAtProgress : -1;
    if (times.cpuSeconds >= CpuBound(worker.slot)) {
      kill(LoopOutcome::kHang, HangCause::kProcessorTime, StopCause::kNone, CpuBound(worker.slot));
    } else if (stopped && now - worker.stoppedSince >= StallBound(worker.slot)) {
      kill(LoopOutcome::kEnvironmentStop, HangCause::kNone, StopCause::kStopped, StallBound(worker.slot));
    } else if (!stopped && stallWait >= 0 && stall >= StallBound(worker.slot) && stallWait < kFreeWaitShare * stall) {
      kill(LoopOutcome::kHang, HangCause::kNoProgress, StopCause::kNone, StallBound(worker.slot));
    } else if (!stopped && wall >= StarveBound(worker.slot) && sofar.CpuRatio() < kStarvedShare &&
               !(stallWait >= 0 && stallWait < kFreeWaitShare * stall)) {
      // Not while its CPU was free since its last progress: a worker that
      // neither runs nor waits for its CPU is heading for the no-progress
      // hang (its stall starts after start-up, a little after its wall time).
      // A loop that gets more than that would reach its processor-time
      // bound if it hung; one that waits for its CPU for longer cannot be
      // told from a hang.
      kill(LoopOutcome::kEnvironmentStop, HangCause::kNone, StopCause::kStarved, StarveBound(worker.slot));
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
  double due = m.nextSample - now;
  if (m.deadline > 0 && now < m.deadline) due = std::min(due, m.deadline - now);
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
  stopped_ = stopped;
  TerminateWorkers();
  std::vector<LoopRecord> pending;
  pending.swap(m.pending);
  for (LoopRecord& waiting : pending) Locate(waiting, true);
  m.folder.Remove();
  SampleHardwareErrors();  // what rose up to the end counts
  ended_ = true;
  endEpoch_ = EpochSeconds();
  for (CpuStats& stats : stats_) stats.running = false;
  FinishState(stopped);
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

// ---------------------------------------------------------------------------
// The state file: a record synced before each loop starts and after it
// ends, so that the next start can tell a test the machine did not live
// through (stability/resume.h).

void StabilityTest::KeepState(std::string source) {
  impl_->keepState = true;
  impl_->stateSource = std::move(source);
}

void StabilityTest::ResumeFrom(InterruptedTest interrupted, bool retry) {
  impl_->stateSource = interrupted.source;
  impl_->keepState = true;
  impl_->resume = std::move(interrupted);
  impl_->retry = retry;
}

const std::string& StabilityTest::StateProblem() const { return impl_->stateProblem; }

const InterruptedTest* StabilityTest::Resumed() const { return impl_->resume ? &*impl_->resume : nullptr; }

// Opens the state file (a new one, or the interrupted test's), seeds the
// random order and carries the interrupted test's loops over.  Returns why
// the test cannot resume ("" when it can, or keeps no state).
std::string StabilityTest::OpenState() {
  Impl& m = *impl_;
  unsigned seed = std::random_device{}();
  if (m.resume) seed = m.resume->seed;
  m.random.seed(seed);
  if (!m.keepState) return {};
  const std::string bootId = ReadBootId(RootsFromEnvironment());
  std::string error;
  if (m.resume) {
    if (!m.state.Resume(m.resume->state, bootId, &error)) return "cannot resume the test: " + error;
    CarryOver(*m.resume, stats_);
    for (std::size_t slot = 0; slot < stats_.size(); ++slot) {
      CpuStats& stats = stats_[slot];
      const bool retested = m.retry && stats.cpu == m.resume->Cpu();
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
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (!m.state.Create(StateFolder(), StateSettingsOf(program_, settings_, m.stateSource, seed), bootId, now, &error))
    m.stateProblem = error;
  return {};
}

// The cycle modes go on after the CPU whose loop was running, or with it.
void StabilityTest::ResumeCycle() {
  Impl& m = *impl_;
  if (!m.resume || m.resume->Cpu() < 0) return;
  for (std::size_t turn = 0; turn < m.order.size(); ++turn) {
    const int slot = m.order[turn];
    if (stats_[static_cast<std::size_t>(slot)].cpu != m.resume->Cpu()) continue;
    m.turn = turn + (m.retry ? 0 : 1);
    if (m.retry) m.retrySlot = slot;
  }
}

void StabilityTest::RecordLoopStarts(const std::vector<std::pair<int, int>>& slotLoops, int retest) {
  Impl& m = *impl_;
  if (!m.state.IsOpen()) return;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& [slot, loop] : slotLoops)
    m.state.LoopStarted(stats_[static_cast<std::size_t>(slot)].cpu, loop, now, retest);
  if (std::string error; !m.state.Commit(&error)) StateFailed(error);
}

void StabilityTest::RecordLoopEnd(const LoopRecord& record) {
  Impl& m = *impl_;
  if (!m.state.IsOpen()) return;
  RecordedOutcome outcome = RecordedOutcome::kPassed;
  if (record.Reference()) {
    outcome = RecordedOutcome::kCancelled;  // no loop of its CPU
  } else if (record.retest > 0 && record.outcome != LoopOutcome::kPassed && !IsMachineError(record.outcome)) {
    outcome = RecordedOutcome::kCancelled;  // a retest that says nothing of the fault, as EndRetest counts it
  } else if (record.outcome == LoopOutcome::kEnvironmentStop) {
    outcome = RecordedOutcome::kEnvironmentStop;
  } else if (record.outcome != LoopOutcome::kPassed) {
    outcome = RecordedOutcome::kMachineError;
  }
  m.state.LoopEnded(record.cpu, record.loop, outcome, outcome == RecordedOutcome::kPassed ? "" : DescribeError(record),
                    static_cast<std::int64_t>(std::time(nullptr)), record.retest);
  if (std::string error; !m.state.Commit(&error)) StateFailed(error);
}

void StabilityTest::FinishState(bool stopped) {
  Impl& m = *impl_;
  if (!m.state.IsOpen()) return;
  if (std::string error; !m.state.Finish(stopped ? "stopped" : "end", static_cast<std::int64_t>(std::time(nullptr)), &error))
    StateFailed(error);
}

void StabilityTest::StateFailed(const std::string& error) {
  Impl& m = *impl_;
  if (!m.stateProblem.empty()) return;
  // Once: the test goes on; a freeze from here on may not be told right.
  m.stateProblem = error;
  std::fprintf(stderr, "%s: the test's state file: %s; the test goes on.\n", program_.name, error.c_str());
  std::fflush(stderr);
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
  RecordLoopEnd(record);
  WriteLog(StabilityLogLoopLine(record, CpuName(record.cpu)));
  if (observer_ != nullptr) observer_->LoopEnded(record, stats);
}

void InstallStopSignals() {
  if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_NONBLOCK | O_CLOEXEC) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SIGPIPE too: a reader of the report that went away (`| head`) ends the
  // test like Ctrl-C, so the folders are still removed.
  // Each unless ignored at start (nohup, a shell's background job).
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) platform::CatchSignal(signal, action);
}

bool StopSignalArrived() { return gStopSignal != 0; }

}  // namespace stability
