/*
 * Builds the metric families both programs export: a gauge with a single sample, and the
 * build-info gauge that carries kind, program and version as labels.
 */
#include "run/metrics.h"

namespace run {

const char* const kVerdictHelp = "0 no error, 1 the machine made an error, 2 could not test.";

platform::MetricFamily Gauge(std::string name, std::string help,
                             std::vector<std::pair<std::string, std::string>> labels, double value) {
  return {std::move(name), std::move(help), platform::MetricType::kGauge, {{std::move(labels), value}}};
}

// The value is always 1; the three labels carry the information.
platform::MetricFamily BuildInfo(const std::string& kind, const std::string& program, const std::string& version) {
  return Gauge("noxel_build_info", "The program and its version, by the kind of file (run, stability); the value is always 1.",
               {{"kind", kind}, {"program", program}, {"version", version}}, 1);
}

}  // namespace run
