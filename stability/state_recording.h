// The stability test's part of its state file (stability/state_file.h): a
// record synced before each loop starts and after it ends, marked finished
// however the test ends, so that the next start can tell a test the machine
// did not live through (stability/resume.h).  Kept only when asked for (the
// command line, the window); a state that cannot be kept is told once on
// stderr ("<program>: the test's state file: <reason>; the test goes on.")
// and the test goes on without it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/program.h"
#include "stability/outcome.h"
#include "stability/resume.h"
#include "stability/settings.h"
#include "stability/state_file.h"

namespace stability {

// A loop's end as the state file records it: the reference loop and a retest
// that says nothing of the fault (neither passed nor a machine error) as
// cancelled, else passed, an environment stop or a machine error.
RecordedOutcome RecordedOutcomeOf(const LoopRecord& record);

class StateRecording {
 public:
  // `programName` starts the line that tells a failure.
  explicit StateRecording(const char* programName) : programName_(programName) {}

  // Keeps a new state file; `source` ("command line", "window") goes into
  // its settings.
  void Keep(std::string source);
  // Keeps `interrupted`'s own state file instead, continuing it.
  void ResumeFrom(InterruptedTest interrupted, bool retry);

  const std::optional<InterruptedTest>& Resumed() const { return resume_; }
  bool Retry() const { return retry_; }
  // Why the state is not kept ("" while it is, or none is asked for).
  const std::string& Problem() const { return problem_; }
  // The seed of the test's random order: the interrupted test's, else
  // `fresh`.
  unsigned Seed(unsigned fresh) const { return resume_ ? resume_->seed : fresh; }

  // Opens the state file: takes the interrupted test's over (its failure,
  // "cannot resume the test: ...", is returned: the test cannot start), or
  // makes a new one (its failure is the Problem, not a refusal).
  std::string Open(const run::Program& program, const StabilitySettings& settings, unsigned seed);
  // Loops about to start together, as (CPU, loop); `retest` >= 1 for a
  // retest.
  void LoopsStarting(const std::vector<std::pair<int, int>>& cpuLoops, int retest);
  void LoopEnded(const LoopRecord& record);
  // The test ended: "stopped" or "end".
  void Finish(bool stopped);

 private:
  void Failed(const std::string& error);

  const char* programName_;
  bool keep_ = false;
  std::string source_;
  std::optional<InterruptedTest> resume_;
  bool retry_ = false;
  StateFile file_;
  std::string problem_;
};

}  // namespace stability
