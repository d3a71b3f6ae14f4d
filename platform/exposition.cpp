/*
 * Builds Prometheus text exposition from metric families. Each family is checked in turn (name
 * syntax, the counter suffix, uniqueness and label names) and then given its HELP, TYPE and sample
 * lines. Any failed check throws, so the caller never receives partial text. The anonymous helpers
 * check names and write single sample lines with the public escaping and number formatting
 * functions.
 */
#include "platform/exposition.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

namespace platform {

namespace {

bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

bool ValidName(std::string_view name, bool colons) {
  // A metric name may begin with a colon but a label name may not, and neither may begin with a
  // digit, so "9x" fails for both.
  if (name.empty() || !(NameStart(name[0]) || (colons && name[0] == ':'))) return false;
  for (char c : name)
    if (!NameChar(c) && !(colons && c == ':')) return false;
  return true;
}

const char* TypeName(MetricType type) { return type == MetricType::kCounter ? "counter" : "gauge"; }

// Writes one sample line such as name{a="1",b="x\"y"} 3 with the labels in their given order, and
// leaves out the braces when there are no labels.
void Line(std::string& out, const std::string& name, const MetricSample& sample) {
  out += name;
  if (!sample.labels.empty()) {
    out += '{';
    for (std::size_t i = 0; i < sample.labels.size(); ++i) {
      if (i > 0) out += ',';
      out += sample.labels[i].first + "=\"" + EscapeLabelValue(sample.labels[i].second) + '"';
    }
    out += '}';
  }
  out += ' ' + FormatMetricValue(sample.value) + '\n';
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string EscapeHelp(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string FormatMetricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // With no precision given, to_chars writes the shortest text that reads back as the same double,
  // so 0.1 becomes "0.1" and 1e21 becomes "1e+21".
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Exposition(const std::vector<MetricFamily>& families) {
  std::string out;
  std::set<std::string> seen;
  for (const MetricFamily& family : families) {
    if (!ValidName(family.name, true)) throw std::invalid_argument("metric name '" + family.name + "'");
    // Comparing the two tests checks both directions: a gauge named "x_total" is refused just as a
    // counter named "x" is.
    if ((family.type == MetricType::kCounter) != family.name.ends_with("_total")) {
      throw std::invalid_argument("metric " + family.name + ": counters, and only they, end in _total");
    }
    if (!seen.insert(family.name).second) throw std::invalid_argument("metric " + family.name + " given twice");
    for (const MetricSample& sample : family.samples) {
      for (const auto& [label, value] : sample.labels) {
        // Names beginning with "__" pass ValidName but are refused here.
        if (!ValidName(label, false) || label.starts_with("__")) {
          throw std::invalid_argument("metric " + family.name + ": label name '" + label + "'");
        }
      }
    }
    out += "# HELP " + family.name + ' ' + EscapeHelp(family.help) + '\n';
    out += "# TYPE " + family.name + ' ' + TypeName(family.type) + '\n';
    for (const MetricSample& sample : family.samples) Line(out, family.name, sample);
  }
  return out;
}

}  // namespace platform
