// Metrics of a stability test for the standard monitoring stack, in the
// Prometheus text exposition format (platform/exposition.h); the file is
// written by the command line (--metrics), replaced atomically.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "run/metrics.h"
#include "stability/outcome.h"

namespace stability {

class StabilityTest;

struct StabilityCpuMetrics {
  int cpu = 0;  // logical CPU number
  std::array<long long, kLoopOutcomeCount> loops{};  // ended loops by LoopOutcome
  double medianLoopSeconds = -1;  // median wall time of the whole runs; < 0 = none yet
  long long correctedErrors = -1;  // corrected hardware errors during the test; < 0 = not counted here
};

// A stability test, ended or (for the writes during a long test) running.
struct StabilityMetrics {
  std::string program;
  std::string version;
  std::vector<StabilityCpuMetrics> cpus;  // in the test's CPU order
  run::MetricsVerdict verdict = run::kVerdictNoError;
  bool running = false;   // written during the test: the verdict so far
  double startTime = 0;   // Unix time, seconds
  double endTime = 0;     // when the test ended; not written while running
};

// noxel_build_info, noxel_stability_loops_total (every CPU and outcome,
// zeros included, so that a rate or an alert sees each series from the
// start), noxel_stability_loop_median_seconds (CPUs with a timed loop),
// noxel_stability_corrected_errors_total (CPUs where counted),
// noxel_stability_verdict, noxel_stability_running,
// noxel_stability_start_timestamp_seconds and, once ended,
// noxel_stability_end_timestamp_seconds.
std::string FormatStabilityMetrics(const StabilityMetrics& test);

// The test's metrics as they stand: ended loops, medians and corrected
// errors per CPU, the verdict so far.
StabilityMetrics StabilityMetricsOf(const StabilityTest& test, const char* version);

}  // namespace stability
