// Which loop starts when: the reference loop, the all-at-once and the cycle
// modes, the deadline and each CPU's share, pauses, and the retests.
#include <algorithm>

#include "platform/clock.h"
#include "stability/controller_impl.h"

namespace stability {

using platform::MonotonicSeconds;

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

}  // namespace stability
