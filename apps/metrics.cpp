/*
 * Turns a RunMetrics into Prometheus text: a build-info family, then one gauge per run measure,
 * rendered whole by platform::Exposition. Each run gauge carries the same program and choice
 * labels. Run seconds are added only when the run finished, so an unfinished run leaves that
 * series absent rather than zero.
 */
#include "apps/metrics.h"

#include <utility>
#include <vector>

namespace apps {

using run::BuildInfo;
using run::Gauge;
using run::kVerdictHelp;

std::string FormatRunMetrics(const RunMetrics& run) {
  // For choice 4, for example, the choice label becomes "4".
  const std::vector<std::pair<std::string, std::string>> labels{{"program", run.program}, {"choice", std::to_string(run.choice)}};
  std::vector<platform::MetricFamily> families{BuildInfo("run", run.program, run.version)};
  if (run.finished) {
    families.push_back(Gauge("noxel_run_seconds", "Total time of the last --choice run, as its table shows it.",
                             labels, run.totalSeconds));
  }
  // The boolean becomes 1 or 0, since a gauge holds only numbers.
  families.push_back(Gauge("noxel_run_verified",
                           "1 when the last run's digit file was checked and agrees with pi, else 0.", labels,
                           run.verified ? 1 : 0));
  families.push_back(Gauge("noxel_run_decimals_checked",
                           "Decimals of the digit file compared with the shipped digest of pi.", labels,
                           static_cast<double>(run.decimalsChecked)));
  // The verdict enum is written as its numeric value.
  families.push_back(Gauge("noxel_run_verdict", std::string("Result of the last --choice run: ") + kVerdictHelp,
                           labels, run.verdict));
  // Both timestamps are written as given, even when they are still 0.
  families.push_back(Gauge("noxel_run_start_timestamp_seconds", "When the last --choice run started, Unix time.",
                           labels, run.startTime));
  families.push_back(Gauge("noxel_run_end_timestamp_seconds", "When the last --choice run ended, Unix time.",
                           labels, run.endTime));
  return platform::Exposition(families);
}

}  // namespace apps
