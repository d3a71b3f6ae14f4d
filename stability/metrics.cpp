#include "stability/metrics.h"

#include <utility>

#include "stability/controller.h"

namespace stability {

using platform::MetricFamily;
using platform::MetricType;
using run::BuildInfo;
using run::Gauge;
using run::kVerdictHelp;

std::string FormatStabilityMetrics(const StabilityMetrics& test) {
  const std::vector<std::pair<std::string, std::string>> program{{"program", test.program}};
  MetricFamily loops{"noxel_stability_loops_total",
                     "Loops of the stability test per CPU, by outcome (wrong_digits, crash and hang are machine "
                     "errors).",
                     MetricType::kCounter,
                     {}};
  MetricFamily median{"noxel_stability_loop_median_seconds",
                      "Median wall time of a CPU's whole loops in the stability test.", MetricType::kGauge, {}};
  MetricFamily corrected{"noxel_stability_corrected_errors_total",
                         "Corrected hardware errors the kernel counted during the stability test (where counted).",
                         MetricType::kCounter,
                         {}};
  for (const StabilityCpuMetrics& cpu : test.cpus) {
    const std::string number = std::to_string(cpu.cpu);
    for (int outcome = 0; outcome < kLoopOutcomeCount; ++outcome) {
      loops.samples.push_back({{{"program", test.program}, {"cpu", number},
                                {"outcome", OutcomeKey(static_cast<LoopOutcome>(outcome))}},
                               static_cast<double>(cpu.loops[static_cast<std::size_t>(outcome)])});
    }
    if (cpu.medianLoopSeconds >= 0) {
      median.samples.push_back({{{"program", test.program}, {"cpu", number}}, cpu.medianLoopSeconds});
    }
    if (cpu.correctedErrors >= 0) {
      corrected.samples.push_back({{{"program", test.program}, {"cpu", number}},
                                   static_cast<double>(cpu.correctedErrors)});
    }
  }
  // A family without samples is left out: nothing to serve yet.
  std::vector<MetricFamily> families{BuildInfo(test.program, test.version)};
  for (MetricFamily* family : {&loops, &median, &corrected}) {
    if (!family->samples.empty()) families.push_back(std::move(*family));
  }
  families.push_back(Gauge("noxel_stability_verdict",
                           std::string("Verdict of the stability test (so far, while it runs): ") + kVerdictHelp,
                           program, test.verdict));
  families.push_back(Gauge("noxel_stability_running", "1 while the stability test runs, 0 once it has ended.",
                           program, test.running ? 1 : 0));
  families.push_back(Gauge("noxel_stability_start_timestamp_seconds", "When the stability test started, Unix time.",
                           program, test.startTime));
  if (!test.running) {
    families.push_back(Gauge("noxel_stability_end_timestamp_seconds", "When the stability test ended, Unix time.",
                             program, test.endTime));
  }
  return platform::Exposition(families);
}

StabilityMetrics StabilityMetricsOf(const StabilityTest& test, const char* version) {
  StabilityMetrics metrics;
  metrics.program = test.ProgramName();
  metrics.version = version;
  for (const CpuStats& stats : test.Cpus()) {
    StabilityCpuMetrics cpu;
    cpu.cpu = stats.cpu;
    cpu.loops[static_cast<int>(LoopOutcome::kPassed)] = stats.passed;
    for (int kind = 0; kind < kLoopOutcomeCount; ++kind) {
      if (kind != static_cast<int>(LoopOutcome::kPassed)) cpu.loops[static_cast<std::size_t>(kind)] = stats.errors[kind];
    }
    cpu.medianLoopSeconds = stats.loopSeconds.Empty() ? -1 : stats.MedianSeconds();
    cpu.correctedErrors = stats.correctedErrors;
    metrics.cpus.push_back(cpu);
  }
  const StabilityVerdict verdict = test.Verdict();
  metrics.running = !test.Ended();
  if (verdict.machineError) {
    metrics.verdict = run::kVerdictMachineError;
  } else if (verdict.runError || verdict.environmentStop || (!metrics.running && !verdict.untested.empty())) {
    metrics.verdict = run::kVerdictCouldNotTest;
  } else {
    metrics.verdict = run::kVerdictNoError;
  }
  metrics.startTime = test.StartTime();
  if (!metrics.running) metrics.endTime = test.EndTime();
  return metrics;
}

}  // namespace stability
