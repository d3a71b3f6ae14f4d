// Metrics for the standard monitoring stack: the Prometheus text exposition
// format, written whole to a file that the node exporter's textfile
// collector serves (--metrics FILE).
//
// The writer knows families (name, HELP, TYPE, samples with labels) and
// nothing of the programs; the models below name what a --choice run and a
// stability test report, and their formatters turn them into families.
// Names live in the noxel_ namespace, in base units (seconds, Unix time in
// seconds), counters end in _total, and every series carries the program,
// so that both programs' files can sit in one collector folder.
//
// The file is replaced atomically (WriteFileAtomically): a scraper reads
// either the previous file or the new one, never a part.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apps {

// ---- The exposition format.

enum class MetricType { kGauge, kCounter };

struct MetricSample {
  std::vector<std::pair<std::string, std::string>> labels;  // name, value (any UTF-8)
  double value = 0;
};

struct MetricFamily {
  std::string name;  // [a-zA-Z_:][a-zA-Z0-9_:]*; a counter's ends in "_total"
  std::string help;
  MetricType type = MetricType::kGauge;
  std::vector<MetricSample> samples;
};

// "# HELP", "# TYPE" and the samples of each family, in order, each line
// ending in "\n".  Throws std::invalid_argument for a family or label name
// the format does not allow, a counter without "_total", or a family name
// given twice: those are faults of the caller, never of the data.
std::string Exposition(const std::vector<MetricFamily>& families);

// A label value between its double quotes: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(std::string_view value);
// HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view text);
// The shortest text that reads back as the same double; "NaN", "+Inf", "-Inf".
std::string FormatMetricValue(double value);

// ---- The file.

// Replaces `path` with `text` so that no reader ever sees a part of it: a new
// file under a hidden temporary name in the same folder (".NAME.XXXXXX",
// created exclusively, so never through a link; not ending in ".prom", so
// the collector skips it), written, made readable by all (the exporter runs
// as its own user), synced, renamed over `path`, then the folder synced.
// On failure the temporary is removed, `path` is left as it was and
// `error` gets "<file>: <reason>"; returns false.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Why `path` cannot take a metrics file, checked before a run starts (its
// folder missing or not a folder, `path` a folder, no file can be created
// there), or "" when it can.  Creates and removes one temporary file.
std::string MetricsPathProblem(const std::string& path);

// ---- What the programs report.

// Verdicts as both --choice and the stability test export them.
enum MetricsVerdict : int {
  kVerdictNoError = 0,       // every check passed
  kVerdictMachineError = 1,  // wrong digits, a crash or a hang: the machine erred
  kVerdictCouldNotTest = 2,  // the run or test could not be made
};

// A --choice run.
struct RunMetrics {
  std::string program;  // "Noxel-2M"
  std::string version;  // "1.2.0"
  int choice = 0;
  bool finished = false;      // the run reached its total
  double totalSeconds = 0;    // the table's total, when finished
  bool verified = false;      // the digit file was checked and agrees with pi
  long long decimalsChecked = 0;  // decimals compared with the shipped digest
  MetricsVerdict verdict = kVerdictCouldNotTest;
  double startTime = 0;  // Unix time, seconds
  double endTime = 0;
};

// noxel_build_info, noxel_run_seconds (when finished), noxel_run_verified,
// noxel_run_decimals_checked, noxel_run_verdict,
// noxel_run_start_timestamp_seconds, noxel_run_end_timestamp_seconds.
std::string FormatRunMetrics(const RunMetrics& run);

// Loop outcomes of the stability test, in the order of kLoopOutcomeNames.
enum class StabilityLoopOutcome {
  kPassed,           // the digits agree with pi
  kWrongDigits,      // they do not
  kCrash,            // the worker died by a signal
  kHang,             // the loop did not end within its bound and was killed
  kRunError,         // the run stopped on an error of its own
  kEnvironmentStop,  // stopped from outside (memory, the system), not the machine's fault
};
inline constexpr int kStabilityLoopOutcomes = 6;
// The outcome label's values: "passed", "wrong_digits", "crash", "hang",
// "run_error", "environment_stop".
extern const std::array<const char*, kStabilityLoopOutcomes> kLoopOutcomeNames;

struct StabilityCpuMetrics {
  int cpu = 0;  // logical CPU number
  std::array<long long, kStabilityLoopOutcomes> loops{};  // ended loops by outcome
  double medianLoopSeconds = -1;  // median wall time of the whole runs; < 0 = none yet
  long long correctedErrors = -1;  // corrected hardware errors during the test; < 0 = not counted here
};

// A stability test, ended or (for the writes during a long test) running.
struct StabilityMetrics {
  std::string program;
  std::string version;
  std::vector<StabilityCpuMetrics> cpus;  // in the test's CPU order
  MetricsVerdict verdict = kVerdictNoError;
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

// Unix time now, in seconds with the clock's fraction.
double UnixTimeNow();

}  // namespace apps
