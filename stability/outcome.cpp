#include "stability/outcome.h"

#include <algorithm>

#include "apps/headless_run.h"
#include "stability/settings.h"

namespace stability {

using apps::kExitOk;
using apps::kExitRunError;
using apps::kExitDigitsDiffer;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const char* OutcomeName(LoopOutcome outcome) {
  switch (outcome) {
    case LoopOutcome::kPassed: return "passed";
    case LoopOutcome::kWrongDigits: return "wrong digits";
    case LoopOutcome::kCrash: return "crash";
    case LoopOutcome::kHang: return "hang";
    case LoopOutcome::kRunError: return "run error";
  }
  return "?";
}

const char* OutcomeKey(LoopOutcome outcome) {
  switch (outcome) {
    case LoopOutcome::kPassed: return "passed";
    case LoopOutcome::kWrongDigits: return "wrong_digits";
    case LoopOutcome::kCrash: return "crash";
    case LoopOutcome::kHang: return "hang";
    case LoopOutcome::kRunError: return "run_error";
  }
  return "?";
}

std::string DescribeError(const LoopRecord& record) {
  switch (record.outcome) {
    case LoopOutcome::kPassed: return "passed";
    case LoopOutcome::kWrongDigits:
      if (record.firstDifferingDecimal > 0) return "wrong digits from decimal " + Grouped(record.firstDifferingDecimal);
      return "wrong digits (" + record.detail + ")";
    case LoopOutcome::kCrash: return "crash (" + record.detail + ")";
    case LoopOutcome::kHang: return "hang (" + record.detail + ")";
    case LoopOutcome::kRunError: return "run error (" + record.detail + ")";
  }
  return "?";
}

double CpuStats::MinSeconds() const {
  return loopSeconds.empty() ? 0 : *std::min_element(loopSeconds.begin(), loopSeconds.end());
}
double CpuStats::MedianSeconds() const { return Median(loopSeconds); }
double CpuStats::MaxSeconds() const {
  return loopSeconds.empty() ? 0 : *std::max_element(loopSeconds.begin(), loopSeconds.end());
}

int StabilityVerdict::ExitStatus() const {
  if (machineError) return kExitDigitsDiffer;
  if (runError) return kExitRunError;
  return kExitOk;
}

}  // namespace stability
