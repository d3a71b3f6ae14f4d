// The Prometheus text exposition format: escaping, values that read back
// exactly, a family's layout, and the names and labels the format forbids.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exposition.h"

namespace {

// Each raw string runs through both escapers: both double a backslash and turn a newline into
// backslash-n, but only the label form escapes a double quote.
TEST(MetricsExposition, EscapesLabelValuesAndHelp) {
  struct Case {
    std::string raw, label, help;
  };
  // Columns are the input, the expected label value and the expected help text; the last row
  // checks that multibyte UTF-8 text passes through unchanged.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\"b", "a\\\"b", "a\"b"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\n", "\\\\n", "\\\\n"},  // a backslash and an n stay two characters
      {"円周率", "円周率", "円周率"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::EscapeLabelValue(c.raw), c.label) << c.raw;
    EXPECT_EQ(platform::EscapeHelp(c.raw), c.help) << c.raw;
  }
}

TEST(MetricsExposition, ValuesReadBackExactly) {
  struct Case {
    double value;
    const char* text;
  };
  // 1e-9 shows the two-digit exponent form, and 1765964400.125 shows that a value with 13
  // significant digits is not rounded.
  const Case cases[] = {{0, "0"},           {1, "1"},       {2097132, "2097132"}, {7.812, "7.812"},
                        {1765964400.125, "1765964400.125"}, {-0.5, "-0.5"},       {1e-9, "1e-09"},
                        {INFINITY, "+Inf"}, {-INFINITY, "-Inf"}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FormatMetricValue(c.value), c.text);
    // Only finite values are parsed back with std::stod and compared exactly with the input.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::stod(platform::FormatMetricValue(c.value)), c.value);
    }
  }
  // NaN is checked by its text alone, since a NaN never compares equal, even to itself.
  EXPECT_EQ(platform::FormatMetricValue(NAN), "NaN");
}

TEST(MetricsExposition, FamilyLayout) {
  // Each family gives a name, help, type and samples of label pairs with a value; the second
  // family's empty label set prints the bare name with no braces.
  const std::string text = platform::Exposition(
      {{"noxel_a_total", "Help with \\ and\nline.", platform::MetricType::kCounter,
        {{{{"cpu", "0"}, {"outcome", "passed"}}, 3}, {{{"cpu", "1"}, {"outcome", "passed"}}, 4}}},
       {"noxel_b_seconds", "Plain.", platform::MetricType::kGauge, {{{}, 1.5}}}});
  // Labels come out in the given order, comma-joined without spaces, and the help line is escaped
  // as EscapeHelp does.
  EXPECT_EQ(text,
            "# HELP noxel_a_total Help with \\\\ and\\nline.\n"
            "# TYPE noxel_a_total counter\n"
            "noxel_a_total{cpu=\"0\",outcome=\"passed\"} 3\n"
            "noxel_a_total{cpu=\"1\",outcome=\"passed\"} 4\n"
            "# HELP noxel_b_seconds Plain.\n"
            "# TYPE noxel_b_seconds gauge\n"
            "noxel_b_seconds 1.5\n");
}

TEST(MetricsExposition, RefusesWhatTheFormatForbids) {
  using platform::MetricType;
  struct Case {
    const char* why;
    std::vector<platform::MetricFamily> families;
  };
  // Each case but the last is one family that breaks one rule; in the last, two otherwise valid
  // families share a name.
  const std::vector<Case> cases = {
      {"name starts with a digit", {{"1noxel", "h", MetricType::kGauge, {{{}, 1}}}}},
      {"name with a dash", {{"noxel-run", "h", MetricType::kGauge, {{{}, 1}}}}},
      {"empty name", {{"", "h", MetricType::kGauge, {{{}, 1}}}}},
      {"counter without _total", {{"noxel_loops", "h", MetricType::kCounter, {{{}, 1}}}}},
      {"gauge with _total", {{"noxel_loops_total", "h", MetricType::kGauge, {{{}, 1}}}}},
      {"label with a colon", {{"noxel_a", "h", MetricType::kGauge, {{{{"a:b", "x"}}, 1}}}}},
      {"reserved label", {{"noxel_a", "h", MetricType::kGauge, {{{{"__name", "x"}}, 1}}}}},
      {"family twice",
       {{"noxel_a", "h", MetricType::kGauge, {{{}, 1}}}, {"noxel_a", "h", MetricType::kGauge, {{{}, 2}}}}},
  };
  // The whole call must throw std::invalid_argument, and why names the failing case.
  for (const Case& c : cases) EXPECT_THROW(platform::Exposition(c.families), std::invalid_argument) << c.why;
}

}  // namespace
