// The Prometheus text exposition format, as the node exporter's textfile
// collector reads it: families (name, HELP, TYPE, samples with labels),
// nothing of what they measure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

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

}  // namespace platform
