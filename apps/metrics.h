// Metrics of a --choice run for the standard monitoring stack: the
// Prometheus text exposition format (platform/exposition.h), written whole
// to a file that the node exporter's textfile collector serves
// (--metrics FILE), replaced atomically (platform::WriteFileAtomically): a
// scraper reads either the previous file or the new one, never a part.  The
// stability test's own are stability/metrics.h.
#pragma once

#include <string>

#include "run/metrics.h"

namespace apps {

// A --choice run.
struct RunMetrics {
  std::string program;  // "Noxel-2M"
  std::string version;  // "1.2.0"
  int choice = 0;
  bool finished = false;      // the run reached its total
  double totalSeconds = 0;    // the table's total, when finished
  bool verified = false;      // the digit file was checked and agrees with pi
  long long decimalsChecked = 0;  // decimals compared with the shipped digest
  run::MetricsVerdict verdict = run::kVerdictCouldNotTest;
  double startTime = 0;  // Unix time, seconds
  double endTime = 0;
};

// noxel_build_info, noxel_run_seconds (when finished), noxel_run_verified,
// noxel_run_decimals_checked, noxel_run_verdict,
// noxel_run_start_timestamp_seconds, noxel_run_end_timestamp_seconds.
std::string FormatRunMetrics(const RunMetrics& run);

}  // namespace apps
