// Metrics of a stability test for the standard monitoring stack, in the
// Prometheus text exposition format (platform/exposition.h); the file is
// written by the command line (--metrics), replaced atomically.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "run/metrics.h"
#include "stability/outcome.h"

namespace stability {

class StabilityTest;
class Topology;
struct InterruptedTest;

struct StabilityCpuMetrics {
  int cpu = 0;  // logical CPU number, as the node exporter's cpu label gives it
  int package = -1, core = -1, thread = -1;  // where it sits; -1 unknown
  std::array<long long, kLoopOutcomeCount> loops{};  // ended loops by LoopOutcome
  double medianLoopSeconds = -1;  // median wall time of the whole runs; < 0 = none yet
  long long correctedErrors = -1;  // corrected hardware errors during the test; < 0 = not counted here
  int retestsRun = 0, retestsFailed = 0;  // --retest, after its first machine error
};

// A test the machine or the program did not live through, found at the
// start of this one and not yet resumed or discarded.
struct InterruptedTestMetrics {
  double startTime = 0;  // Unix time, seconds
  std::string endedBy;   // "machine_stop", "program_stopped", "unknown"
  // The CPUs whose loops were running, with their cores (-1 unknown).
  std::vector<std::pair<int, int>> cpus;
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
  double heartbeatTime = 0;  // when this was written
  int exitStatus = -1;    // the command's exit status, once ended; < 0 none yet
  // The verdict's parts.
  bool machineError = false, runError = false, environmentStop = false, couldNotRun = false;
  std::vector<int> untestedCpus;  // CPUs of the test that finished no loop (once ended)
  std::vector<int> leftOutCpus;   // online CPUs this process may not use
  long long memoryCorrected = 0, memoryUncorrected = 0;  // EDAC counts' rise, machine-wide
  // The settings.
  int choice = 4;
  std::string mode;       // "all", "cycle", "cores", "list"
  double minutes = 0;     // 0 = no limit
  int loopsPerCpu = 0;    // 0 = no limit
  // The processor, as cpuinfo tells it.
  std::string vendor, modelName, microcode;
  int family = -1, model = -1, stepping = -1;
  std::vector<InterruptedTestMetrics> interrupted;
};

// The stability test's series, every one with the program label (the
// build-info series also with kind="stability", apart from a run's file in
// the same folder):
//   noxel_build_info, noxel_stability_loops_total (every CPU and outcome,
//   zeros included, so that a rate or an alert sees each series from the
//   start), noxel_stability_loop_median_seconds (CPUs with a timed loop),
//   noxel_stability_corrected_errors_total (CPUs where counted),
//   noxel_stability_retests_total (retested CPUs, passed and failed),
//   noxel_stability_cpu_info (package, core, thread of each CPU),
//   noxel_stability_memory_errors_total (corrected, uncorrected),
//   noxel_stability_verdict, noxel_stability_problem (each part of a
//   non-zero verdict, 0 or 1), noxel_stability_left_out_cpus with
//   noxel_stability_left_out_cpu_info, noxel_stability_running,
//   noxel_stability_heartbeat_timestamp_seconds,
//   noxel_stability_start_timestamp_seconds and, once ended,
//   noxel_stability_end_timestamp_seconds and noxel_stability_exit_status;
//   noxel_stability_settings_info, noxel_stability_processor_info, and for
//   each interrupted test noxel_stability_interrupted_start_timestamp_seconds.
std::string FormatStabilityMetrics(const StabilityMetrics& test);

// The test's metrics as they stand: ended loops, medians, corrected errors
// and retests per CPU, the verdict so far, the settings and the processor;
// the heartbeat is now.
StabilityMetrics StabilityMetricsOf(const StabilityTest& test, const char* version);

// The interrupted tests' series, the running CPUs' cores from `topology`.
std::vector<InterruptedTestMetrics> InterruptedMetrics(const std::vector<InterruptedTest>& tests,
                                                       const Topology& topology);

}  // namespace stability
