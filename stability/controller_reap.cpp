// Ended loops: reaped, told how they ended (stability/loop_end.h), counted,
// their wrong digit files located; and the bounds of the running ones.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/clock.h"
#include "platform/files.h"
#include "stability/controller_impl.h"
#include "stability/loop_end.h"
#include "stability/worker.h"

namespace stability {

using platform::MonotonicSeconds;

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
  // A wrong file (set aside by the run beside its digit file, which it left
  // as it was) is compared with the reference at once (and then removed), or
  // held until a passing loop gives one.
  const bool held = record.outcome == LoopOutcome::kWrongDigits &&
                    m.wrongDigits.Take(digits + platform::TextFile::kSetAsideSuffix, &record);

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
      worker.keptSinceProgress = false;
    } else if (times.state == 'R' || times.state == 'D') {
      // Runnable for a whole sample without processor time: others had its
      // CPU (the kernel adds a wait to schedstat only once the task runs, so
      // a task that never gets the CPU shows none); in the kernel: not the
      // CPU's doing either.
      worker.keptSinceProgress = true;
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
    sample.keptFromCpu = worker.keptSinceProgress;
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
