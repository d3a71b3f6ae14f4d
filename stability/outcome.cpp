/*
 * Turns ended loops into names, descriptions and a verdict over the whole test. Outcome names and
 * keys come from one table whose order is checked at compile time against LoopOutcome.
 * BoundedSample keeps loop times in fixed memory with a reservoir sample and caches its median
 * until the next Add. MakeVerdict walks the CPUs' statistics in the test's order, builds its text
 * through NameOf, DescribeError and RetestText, and adds the hardware-error rise from its context;
 * ExitStatus then ranks the verdict's parts.
 */
#include "stability/outcome.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/fault_signals.h"
#include "run/program.h"
#include "stability/settings.h"

namespace stability {

using run::kExitOk;
using run::kExitRunError;
using run::kExitDigitsDiffer;

namespace {

// "0.6 s", "12 s", "1,234 s".
std::string Seconds(double seconds) {
  // Below 10 s one decimal is kept (0.64 gives "0.6 s"); from 10 up the value is rounded to whole
  // seconds, so 12.5 becomes 13, since lround rounds halves away from zero.
  char text[32];
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  return Grouped(static_cast<long long>(std::lround(seconds))) + " s";
}

// Rounds at every size, so 0.6 gives 1 and 0.4 gives 0.
std::string WholeSeconds(double seconds) { return Grouped(static_cast<long long>(std::lround(seconds))) + " s"; }

}  // namespace

// Takes the vector by value, so sorting leaves the caller's order alone. Odd count: {3,1,2} sorts
// to 1,2,3 and gives the middle, 2; even count: {4,1,3,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BoundedSample::Add(double value) {
  // The first value sets both bounds; otherwise the zero start values would win against any
  // positive value.
  min_ = count_ == 0 ? value : std::min(min_, value);
  max_ = count_ == 0 ? value : std::max(max_, value);
  ++count_;
  // The first kCapacity values are all kept, so the median stays exact up to 512 values.
  if (values_.size() < kCapacity) {
    values_.push_back(value);
  } else {
    // Reservoir sampling: the new value replaces a kept one with chance
    // kCapacity / count_, so the kept ones stay a uniform sample.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // count_ already includes the new value. With count_ 1024, a slot below 512 comes up about
    // half the time; otherwise the value is dropped.
    const std::uint64_t slot = state_ % static_cast<std::uint64_t>(count_);
    // Nothing kept changed here, so the cached median stays valid.
    if (slot >= kCapacity) return;
    values_[static_cast<std::size_t>(slot)] = value;
  }
  // Any change to the kept values makes the cached median stale.
  medianKnown_ = false;
}

// The cache starts valid with median_ 0, so an empty sample gives 0 without sorting. A recount
// sorts a copy of at most kCapacity values.
double BoundedSample::Median() const {
  if (!medianKnown_) {
    median_ = stability::Median(values_);
    medianKnown_ = true;
  }
  return median_;
}

namespace {

// The one list of the outcomes' names, in LoopOutcome's order: the text
// people read and the key of the JSON, the log and the metrics.
struct OutcomeNames {
  LoopOutcome outcome;
  const char* name;
  const char* key;
};
constexpr OutcomeNames kOutcomeNames[] = {
    {LoopOutcome::kPassed, "passed", "passed"},
    {LoopOutcome::kWrongDigits, "wrong digits", "wrong_digits"},
    {LoopOutcome::kCrash, "crash", "crash"},
    {LoopOutcome::kHang, "hang", "hang"},
    {LoopOutcome::kRunError, "run error", "run_error"},
    {LoopOutcome::kEnvironmentStop, "environment stop", "environment_stop"},
};
// A row added or missing against kLoopOutcomeCount fails the build.
static_assert(std::size(kOutcomeNames) == kLoopOutcomeCount);

// Each row's position must equal its enum value, so that NamesOf can index the table directly
// instead of searching it.
constexpr bool InEnumOrder() {
  for (int i = 0; i < kLoopOutcomeCount; ++i)
    if (static_cast<int>(kOutcomeNames[i].outcome) != i) return false;
  return true;
}
static_assert(InEnumOrder());

// A value outside 0..kLoopOutcomeCount-1, e.g. one cast from a bad int, gives null, which the
// callers turn into "?".
const OutcomeNames* NamesOf(LoopOutcome outcome) {
  const int index = static_cast<int>(outcome);
  return index >= 0 && index < kLoopOutcomeCount ? &kOutcomeNames[index] : nullptr;
}

}  // namespace

const char* OutcomeName(LoopOutcome outcome) {
  const OutcomeNames* names = NamesOf(outcome);
  return names != nullptr ? names->name : "?";
}

const char* OutcomeKey(LoopOutcome outcome) {
  const OutcomeNames* names = NamesOf(outcome);
  return names != nullptr ? names->key : "?";
}

bool IsMachineError(LoopOutcome outcome) {
  return outcome == LoopOutcome::kWrongDigits || outcome == LoopOutcome::kCrash || outcome == LoopOutcome::kHang;
}

bool IsCrashSignal(int signal) { return platform::IsFaultSignal(signal); }

std::string SignalName(int signal) {
  // sigabbrev_np gives the name without its SIG prefix, or null for a number it does not know: 77
  // then gives "signal 77".
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

// Without wall time there is nothing to compare with, so the loop counts as having had its whole
// CPU. With wall 10 s and wait 2 s the share is 0.8, below kBusyRatio, so Busy() is true. The
// clamp keeps the share between 0 and 1 if the wait exceeds the wall time.
double LoopRecord::CpuShare() const {
  if (wallSeconds <= 0) return 1.0;
  if (waitSeconds >= 0) return std::clamp(1.0 - waitSeconds / wallSeconds, 0.0, 1.0);
  return std::min(CpuRatio(), 1.0);
}

bool LoopRecord::Busy() const { return CpuShare() < kBusyRatio; }

// A carried record's detail already is the whole text. Wrong digits name the decimal only when it
// is positive; 0 (no reference yet) and -1 (unknown) fall back to the detail.
std::string DescribeError(const LoopRecord& record) {
  if (record.carried) return record.detail;
  switch (record.outcome) {
    case LoopOutcome::kPassed: return "passed";
    case LoopOutcome::kWrongDigits:
      if (record.firstDifferingDecimal > 0) return "wrong digits from decimal " + Grouped(record.firstDifferingDecimal);
      return "wrong digits (" + record.detail + ")";
    case LoopOutcome::kCrash: return "crash (" + record.detail + ")";
    case LoopOutcome::kHang: return "hang (" + record.detail + ")";
    case LoopOutcome::kRunError: return "run error (" + record.detail + ")";
    case LoopOutcome::kEnvironmentStop: return record.detail;
  }
  return "?";
}

// Starts at 1 to skip kPassed and skips environment stops, so it adds wrong digits, crashes, hangs
// and run errors, the reference loop's included.
int CpuStats::ErrorCount() const {
  int count = 0;
  for (int kind = 1; kind < kLoopOutcomeCount; ++kind) {
    if (kind != static_cast<int>(LoopOutcome::kEnvironmentStop)) count += errors[kind];
  }
  return count;
}

int CpuStats::MachineErrorCount() const {
  return errors[static_cast<int>(LoopOutcome::kWrongDigits)] + errors[static_cast<int>(LoopOutcome::kCrash)] +
         errors[static_cast<int>(LoopOutcome::kHang)];
}

// A machine error outranks everything else, so a CPU with both wrong digits and a run error exits
// with kExitDigitsDiffer.
int StabilityVerdict::ExitStatus() const {
  if (machineError) return kExitDigitsDiffer;
  if (runError || environmentStop || !untested.empty()) return kExitRunError;
  return kExitOk;
}

std::string NameOf(const CpuNamer& namer, int cpu) { return namer ? namer(cpu) : "CPU " + std::to_string(cpu); }

// 3 run, 3 failed gives "persistent (failed 3 of 3 retests)". 1 run, 0 failed gives "intermittent
// (passed 1 retest)": only that branch has a singular form.
std::string RetestText(const CpuStats& stats) {
  const int run = stats.retestsRun, failed = stats.retestsFailed;
  if (run == 0) return {};
  if (failed == run) return "persistent (failed " + std::to_string(failed) + " of " + std::to_string(run) + " retests)";
  if (failed == 0) return "intermittent (passed " + std::to_string(run) + (run == 1 ? " retest)" : " retests)");
  return "intermittent (failed " + std::to_string(failed) + " of " + std::to_string(run) + " retests)";
}

// Counts finished loops and tested CPUs across all CPUs. Only each CPU's first error and first
// stop enter the lists and the text.
StabilityVerdict MakeVerdict(const std::vector<CpuStats>& cpus, double testSeconds, bool stopped,
                             const VerdictContext& context) {
  StabilityVerdict verdict;
  verdict.stopped = stopped;
  verdict.cpus = static_cast<int>(cpus.size());
  verdict.seconds = testSeconds;
  const auto where = [&](const LoopRecord& record) {
    return NameOf(context.cpuName, record.cpu) + " (" + DescribeError(record) + ", " +
           (record.Reference() ? std::string("reference loop") : "loop " + std::to_string(record.loop)) + ")";
  };
  std::string failed, stops, untested;
  for (const CpuStats& cpu : cpus) {
    verdict.loops += cpu.FinishedLoops();
    if (cpu.Tested()) {
      ++verdict.testedCpus;
    } else {
      verdict.untested.push_back(cpu.cpu);
    }
    for (const LoopRecord& error : cpu.errorLoops) {
      (IsMachineError(error.outcome) ? verdict.machineError : verdict.runError) = true;
    }
    if (!cpu.errorLoops.empty()) {
      verdict.failed.push_back(cpu.errorLoops.front());
      // Pushed in the same step as `failed`, so retests[i] belongs to failed[i].
      verdict.retests.emplace_back(cpu.retestsRun, cpu.retestsFailed);
      failed += (failed.empty() ? "" : ", ") + where(cpu.errorLoops.front());
      if (const std::string retests = RetestText(cpu); !retests.empty()) failed += ": " + retests;
    }
    if (!cpu.stopLoops.empty()) {
      verdict.environmentStop = true;
      verdict.stops.push_back(cpu.stopLoops.front());
      stops += (stops.empty() ? "" : ", ") + where(cpu.stopLoops.front());
    }
  }
  // Any rise in the hardware counters is a machine error, even when every loop's digits were
  // right.
  verdict.hardwareErrors = MachineCheckText(context.hardwareErrors, context.cpuName);
  verdict.hardwareRise = context.hardwareErrors;
  if (!verdict.hardwareErrors.empty()) verdict.machineError = true;
  const std::string count = std::to_string(verdict.loops) + (verdict.loops == 1 ? " loop" : " loops");
  const std::string on =
      " on " + std::to_string(verdict.testedCpus) + (verdict.testedCpus == 1 ? " CPU" : " CPUs");
  if (!failed.empty()) {
    verdict.text = "errors on " + failed;
    if (!verdict.hardwareErrors.empty()) verdict.text += "; " + verdict.hardwareErrors;
  } else if (verdict.hardwareErrors.empty()) {
    verdict.text = "no errors in " + count + on;
  } else {
    // Every digit right, and still the hardware had to correct itself.
    verdict.text = "machine error: " + verdict.hardwareErrors;
    // With 0 loops neither "although" clause is added.
    if (verdict.loops == 1) verdict.text += ", although the 1 loop" + on + " was right";
    if (verdict.loops > 1) verdict.text += ", although all " + count + on + " were right";
  }
  if (!stops.empty()) verdict.text += "; environment stops on " + stops;
  if (!verdict.untested.empty()) {
    verdict.text += "; not tested: CPU ";
    for (std::size_t i = 0; i < verdict.untested.size(); ++i) {
      // ", " between entries and " and " before the last: untested {1,3,5} gives "CPU 1, 3 and 5".
      if (i > 0) verdict.text += i + 1 == verdict.untested.size() ? " and " : ", ";
      verdict.text += std::to_string(verdict.untested[i]);
    }
    verdict.text += " (no loop finished in " + Seconds(testSeconds) + ")";
  }
  return verdict;
}

// Every cause other than kNoProgress, kNone and kMachineStopped included, gets the processor-time
// wording.
std::string HangDetail(HangCause cause, double boundSeconds, int cpu) {
  if (cause == HangCause::kNoProgress) {
    return "no progress for " + WholeSeconds(boundSeconds) + " although CPU " + std::to_string(cpu) +
           " was free; killed";
  }
  return "no end after " + WholeSeconds(boundSeconds) + " of processor time; killed";
}

// percent and cpu are used only for kStarved, and signal only for kKilled and kStopped. kNone and
// any unnamed value give the plain text.
std::string StopDetail(StopCause cause, int signal, int percent, int cpu) {
  switch (cause) {
    case StopCause::kKilled: return "killed from outside (" + SignalName(signal) + ")";
    case StopCause::kOutOfMemory: return "killed by the out-of-memory killer";
    case StopCause::kStopped: return "stopped from outside (" + SignalName(signal) + ")";
    case StopCause::kStarved:
      return "starved (got " + std::to_string(percent) + "% of CPU " + std::to_string(cpu) + ")";
    case StopCause::kNone: break;
  }
  return "stopped from outside";
}

}  // namespace stability
