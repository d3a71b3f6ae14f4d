#include "stability/state_recording.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "stability/system_roots.h"

namespace stability {

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(platform::WallSeconds()); }

}  // namespace

RecordedOutcome RecordedOutcomeOf(const LoopRecord& record) {
  if (record.Reference()) return RecordedOutcome::kCancelled;  // no loop of its CPU
  // A retest that says nothing of the fault, as the controller counts it.
  if (record.retest > 0 && record.outcome != LoopOutcome::kPassed && !IsMachineError(record.outcome))
    return RecordedOutcome::kCancelled;
  if (record.outcome == LoopOutcome::kEnvironmentStop) return RecordedOutcome::kEnvironmentStop;
  if (record.outcome != LoopOutcome::kPassed) return RecordedOutcome::kMachineError;
  return RecordedOutcome::kPassed;
}

void StateRecording::Keep(std::string source) {
  keep_ = true;
  source_ = std::move(source);
}

void StateRecording::ResumeFrom(InterruptedTest interrupted, bool retry) {
  source_ = interrupted.source;
  keep_ = true;
  resume_ = std::move(interrupted);
  retry_ = retry;
}

std::string StateRecording::Open(const run::Program& program, const StabilitySettings& settings, unsigned seed) {
  if (!keep_) return {};
  const std::string bootId = ReadBootId(RootsFromEnvironment());
  std::string error;
  if (resume_) {
    if (!file_.Resume(resume_->state, bootId, &error)) return "cannot resume the test: " + error;
    return {};
  }
  // Only the program's own folders are made, under a base that exists: a
  // HOME pointing nowhere is not made, least of all as root.
  const std::string base = StateHomeToExist();
  struct stat info {};
  if (!base.empty() && (::stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    problem_ = base + ": no such folder";
  } else if (!file_.Create(StateFolder(), StateSettingsOf(program, settings, source_, seed), bootId, Now(), &error)) {
    problem_ = error;
  }
  return {};
}

void StateRecording::LoopsStarting(const std::vector<std::pair<int, int>>& cpuLoops, int retest) {
  if (!file_.IsOpen()) return;
  const std::int64_t now = Now();
  for (const auto& [cpu, loop] : cpuLoops) file_.LoopStarted(cpu, loop, now, retest);
  if (std::string error; !file_.Commit(&error)) Failed(error);
}

void StateRecording::LoopEnded(const LoopRecord& record) {
  if (!file_.IsOpen()) return;
  const RecordedOutcome outcome = RecordedOutcomeOf(record);
  file_.LoopEnded(record.cpu, record.loop, outcome, outcome == RecordedOutcome::kPassed ? "" : DescribeError(record),
                  Now(), record.retest);
  if (std::string error; !file_.Commit(&error)) Failed(error);
}

void StateRecording::Finish(bool stopped) {
  if (!file_.IsOpen()) return;
  if (std::string error; !file_.Finish(stopped ? "stopped" : "end", Now(), &error)) Failed(error);
}

void StateRecording::Failed(const std::string& error) {
  if (!problem_.empty()) return;
  // Once: the test goes on; a freeze from here on may not be told right.
  problem_ = error;
  std::fprintf(stderr, "%s: the test's state file: %s; the test goes on.\n", programName_, error.c_str());
  std::fflush(stderr);
}

}  // namespace stability
