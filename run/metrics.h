// What the metrics of a --choice run and of a stability test share: the
// verdict's values and the build-info series (their times come from
// platform::WallSecondsToTheMillisecond).  Names live in the noxel_
// namespace, in base units (seconds, Unix time in seconds), counters end in
// _total, and every series carries the program, so that both programs'
// files can sit in one collector folder.
#pragma once

#include <string>

#include "platform/exposition.h"

namespace run {

// Verdicts as both --choice and the stability test export them.
enum MetricsVerdict : int {
  kVerdictNoError = 0,       // every check passed
  kVerdictMachineError = 1,  // wrong digits, a crash or a hang: the machine erred
  kVerdictCouldNotTest = 2,  // the run or test could not be made
};

// The verdict's values, for a family's HELP text.
extern const char* const kVerdictHelp;

// One gauge sample in a family of its own.
platform::MetricFamily Gauge(std::string name, std::string help,
                             std::vector<std::pair<std::string, std::string>> labels, double value);

// noxel_build_info{kind, program, version} 1: `kind` ("run", "stability")
// keeps a run's file and a stability test's file of one program apart in one
// collector folder.
platform::MetricFamily BuildInfo(const std::string& kind, const std::string& program, const std::string& version);

}  // namespace run
