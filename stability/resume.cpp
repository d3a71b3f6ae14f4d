/*
 * Writes a stability test's settings into its saved state as text pairs, and at a later start
 * turns unfinished states back into InterruptedTests. StateSettingsOf writes the pairs.
 * InterruptedTestOf reads them back through the same option parser the command line uses.
 * FindInterruptedTests runs that over each unfinished state of this program. CarryOver then adds
 * an interrupted test's carried counts into the new run's CpuStats. Keys are stored with
 * underscores and turned back into dashed flags, so the keys written and the list parsed must stay
 * in step.
 */
#include "stability/resume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "stability/topology.h"

namespace stability {

namespace {

const char* CpusText(StabilityMode mode) {
  switch (mode) {
    case StabilityMode::kAll: return "all";
    case StabilityMode::kCycle: return "cycle";
    case StabilityMode::kCores: return "cores";
    // A list is written as CPU ranges instead, so it needs no mode name.
    case StabilityMode::kList: return "";
  }
  return "";
}

// An amount as --minutes, --per-cpu and --pause take it: digits and a point.
std::string AmountText(double value) {
  char text[64];
  // "%.9f", then trailing zeros, then a bare trailing point are cut: 2.5 gives "2.500000000" and
  // then "2.5". 10 gives "10.000000000", then "10.", then "10". Digits beyond the ninth decimal
  // are lost.
  std::snprintf(text, sizeof text, "%.9f", value);
  std::string amount = text;
  amount.erase(amount.find_last_not_of('0') + 1);
  if (!amount.empty() && amount.back() == '.') amount.pop_back();
  return amount;
}

// The first error's kind from its description (DescribeError begins with
// the outcome's name, except for a machine stop).
LoopOutcome KindOf(const std::string& description) {
  // The three outcome names are tried in order. Any other description, a machine stop's included,
  // counts as a hang.
  for (LoopOutcome kind : {LoopOutcome::kWrongDigits, LoopOutcome::kCrash, LoopOutcome::kRunError})
    if (description.starts_with(OutcomeName(kind))) return kind;
  return LoopOutcome::kHang;
}

LoopRecord Carried(int cpu, long long loop, LoopOutcome outcome, const std::string& detail) {
  LoopRecord record;
  record.cpu = cpu;
  // The loop number is narrowed to int. The carried flag marks the record as coming from the
  // earlier run.
  record.loop = static_cast<int>(loop);
  record.outcome = outcome;
  record.detail = detail;
  record.carried = true;
  return record;
}

}  // namespace

StateSettings StateSettingsOf(const run::Program& program, const StabilitySettings& settings,
                              const std::string& source, unsigned seed) {
  // The seed and choice are stored as decimal text and stop_on_error as "1" or "0".
  StateSettings state{{"program", program.name},
                      {"source", source},
                      {"cpus", settings.mode == StabilityMode::kList ? CpuRanges(settings.cpus, false)
                                                                      : CpusText(settings.mode)},
                      {"order", settings.order == StabilityOrder::kRandom ? "random" : "sequential"},
                      {"seed", std::to_string(seed)},
                      {"choice", std::to_string(settings.choice)},
                      {"stop_on_error", settings.stopOnError ? "1" : "0"}};
  // Optional keys are written only when positive or non-empty. When reading, an absent key leaves
  // the parsed setting at its default.
  if (settings.loopsPerCpu > 0) state.emplace_back("loops", std::to_string(settings.loopsPerCpu));
  if (settings.minutes > 0) state.emplace_back("minutes", AmountText(settings.minutes));
  if (settings.perCpuSeconds > 0) state.emplace_back("per_cpu", AmountText(settings.perCpuSeconds));
  if (settings.pauseSeconds > 0) state.emplace_back("pause", AmountText(settings.pauseSeconds));
  if (settings.retests > 0) state.emplace_back("retest", std::to_string(settings.retests));
  if (!settings.parentDir.empty()) state.emplace_back("dir", settings.parentDir);
  if (!settings.logPath.empty()) state.emplace_back("log", settings.logPath);
  return state;
}

bool InterruptedTestOf(const TestState& state, const run::Program& program, const std::string& bootIdNow,
                       const SystemRoots& roots, InterruptedTest* test, std::string* why) {
  const std::string* name = state.Setting("program");
  // The comma expression sets the reason and returns false.
  if (name == nullptr || *name != program.name) return (*why = "a test of another program", false);
  *test = InterruptedTest{};
  test->state = state;
  test->cause = CauseOf(state, bootIdNow);
  const std::string* source = state.Setting("source");
  test->source = source != nullptr ? *source : "command line";
  // Program, source, seed and stop_on_error are read separately. Each stored option is parsed as
  // its dashed flag ("per_cpu" as "per-cpu"). The first refusal ends reading and reports damaged
  // settings.
  for (const char* option : {"cpus", "order", "choice", "loops", "minutes", "per_cpu", "pause", "retest", "dir", "log"}) {
    const std::string* value = state.Setting(option);
    if (value == nullptr) continue;
    std::string flag = option;
    std::replace(flag.begin(), flag.end(), '_', '-');
    if (const Refusal refusal = ParseStabilityOption(test->settings, flag, *value))
      return (*why = "damaged settings: " + refusal.message, false);
  }
  const std::string* stop = state.Setting("stop_on_error");
  // Only "1" turns it on, and a missing key leaves it off.
  test->settings.stopOnError = stop != nullptr && *stop == "1";
  long long seed = 0;
  // A missing or unparsable seed leaves the value from the reset.
  if (const std::string* text = state.Setting("seed"); text != nullptr && ParseCount(*text, &seed)) {
    test->seed = static_cast<unsigned>(seed);
  }
  // The topology is read afresh, so the text names CPUs as this machine names them now.
  const Topology topology = Topology::Read(roots);
  test->text = InterruptionText(state, test->cause, [&](int cpu) { return topology.Name(cpu); });
  return true;
}

Interruptions FindInterruptedTests(const run::Program& program, const SystemRoots& roots) {
  Interruptions found;
  const std::string folder = StateFolder();
  // Without a state folder nothing is found and nothing is ignored.
  if (folder.empty()) return found;
  Unfinished unfinished = FindUnfinished(folder);
  found.ignored = std::move(unfinished.ignored);
  const std::string bootId = ReadBootId(roots);
  for (const TestState& state : unfinished.tests) {
    InterruptedTest test;
    std::string why;
    if (InterruptedTestOf(state, program, bootId, roots, &test, &why)) {
      found.tests.push_back(std::move(test));
    } else if (state.Setting("program") != nullptr && *state.Setting("program") == program.name) {
      found.ignored.push_back(state.path + ": " + why);
    }
  }
  return found;
}

void CarryOver(const InterruptedTest& test, std::vector<CpuStats>& cpus) {
  const std::map<int, CpuCounts> counts = CarriedCounts(test.state, test.cause);
  for (CpuStats& stats : cpus) {
    const auto found = counts.find(stats.cpu);
    if (found == counts.end()) continue;
    const CpuCounts& carried = found->second;
    stats.retestsRun += static_cast<int>(carried.retests);
    stats.retestsFailed += static_cast<int>(carried.retestsFailed);
    const auto running = test.state.running.find(stats.cpu);
    // An interrupted retest is in the retest counts already: no loop.
    const bool interrupted = running != test.state.running.end() && running->second.retest == 0;
    // The reference loop is no loop of its CPU.
    const bool inReference = interrupted && running->second.loop == 0;
    long long errors = carried.errors, stops = carried.stops;
    // The interrupted loop is already among the carried errors (after a machine stop) or stops
    // (otherwise). One is taken off here and the loop comes back below with its own record.
    // Example with passed 4, stops 1, running loop 5, no retest and no machine stop: stops drop to
    // 0, loops become 4 and then 5, and one killed stop is recorded.
    if (interrupted) --(test.MachineStopped() ? errors : stops);
    if (errors > 0) {
      const LoopOutcome kind = KindOf(carried.firstError);
      // Every carried error is counted under the kind of the first error. Only that first error's
      // loop gets a record.
      stats.errors[static_cast<int>(kind)] += static_cast<int>(errors);
      stats.errorLoops.push_back(Carried(stats.cpu, carried.firstErrorLoop, kind, carried.firstError));
    }
    stats.passed += static_cast<int>(carried.passed);
    stats.loops += static_cast<int>(carried.passed + errors + stops);
    stats.errors[static_cast<int>(LoopOutcome::kEnvironmentStop)] += static_cast<int>(stops);
    if (!interrupted) continue;
    // A reference loop still gets its hang or stop record but adds nothing to the loop count.
    if (!inReference) stats.loops += 1;
    if (test.MachineStopped()) {
      LoopRecord record = Carried(stats.cpu, running->second.loop, LoopOutcome::kHang, kMachineStoppedDetail);
      record.hangCause = HangCause::kMachineStopped;
      stats.errors[static_cast<int>(LoopOutcome::kHang)] += 1;
      stats.errorLoops.push_back(record);
    } else {
      LoopRecord record = Carried(stats.cpu, running->second.loop, LoopOutcome::kEnvironmentStop, kProgramStoppedDetail);
      record.stopCause = StopCause::kKilled;
      stats.errors[static_cast<int>(LoopOutcome::kEnvironmentStop)] += 1;
      stats.stopLoops.push_back(record);
    }
  }
}

}  // namespace stability
