// The stability test's metrics (stability/metrics.h): every series of a
// test with every kind of value, read back sample by sample, and while the
// test runs.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "stability/metrics.h"
#include "tests/support/metric_samples.h"

namespace {

using testing_support::ParseSamples;
using testing_support::SampleTest;
using testing_support::Samples;

// The sample keys are a series name followed by its labels in name order, each written as
// name=value and ending with ';'. SampleTest supplies one set of metrics that covers every kind of
// value.
TEST(MetricsModels, StabilityTestSeries) {
  const Samples test = ParseSamples(stability::FormatStabilityMetrics(SampleTest()));
  // The outcomes are listed in the order of their keys. Every outcome has a series for each CPU,
  // even when its count is zero.
  const char* outcomes[] = {"crash", "environment_stop", "hang", "passed", "run_error", "wrong_digits"};
  // CPU 0 passed 12 loops and had one wrong-digits loop. CPU 5 had one crash, one environment
  // stop, one hang and two run errors.
  const double cpu0[] = {0, 0, 0, 12, 0, 1};
  const double cpu5[] = {1, 1, 1, 0, 2, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(test.at(std::string("noxel_stability_loops_total{cpu=0;outcome=") + outcomes[i] + ";program=Noxel;}"),
              cpu0[i]);
    EXPECT_EQ(test.at(std::string("noxel_stability_loops_total{cpu=5;outcome=") + outcomes[i] + ";program=Noxel;}"),
              cpu5[i]);
  }
  EXPECT_EQ(test.at("noxel_stability_loop_median_seconds{cpu=0;program=Noxel;}"), 5.25);
  // A count of zero means the series is left out. The median and the corrected errors are written
  // for CPU 0 only.
  EXPECT_EQ(test.count("noxel_stability_loop_median_seconds{cpu=5;program=Noxel;}"), 0u);
  EXPECT_EQ(test.at("noxel_stability_corrected_errors_total{cpu=0;program=Noxel;}"), 3);
  EXPECT_EQ(test.count("noxel_stability_corrected_errors_total{cpu=5;program=Noxel;}"), 0u);
  EXPECT_EQ(test.at("noxel_stability_verdict{program=Noxel;}"), 1);
  EXPECT_EQ(test.at("noxel_stability_running{program=Noxel;}"), 0);
  EXPECT_EQ(test.at("noxel_stability_end_timestamp_seconds{program=Noxel;}"), 1765965000.75);
  // The version keeps its quote, backslash and newline after parsing, so the escaping in the
  // output must read back to the same text.
  EXPECT_EQ(test.at("noxel_build_info{kind=stability;program=Noxel;version=1.2.0 \"test\\build\"\nsecond line;}"), 1);
  EXPECT_EQ(test.at("noxel_stability_exit_status{program=Noxel;}"), 4);
  EXPECT_EQ(test.at("noxel_stability_heartbeat_timestamp_seconds{program=Noxel;}"), 1765965000.5);
  // Retests of a retested CPU only; its place, the other's unknown.
  EXPECT_EQ(test.at("noxel_stability_retests_total{cpu=0;outcome=passed;program=Noxel;}"), 2);
  EXPECT_EQ(test.at("noxel_stability_retests_total{cpu=0;outcome=failed;program=Noxel;}"), 1);
  // Retest series are written only for a CPU that was retested, and CPU 5 was not.
  EXPECT_EQ(test.count("noxel_stability_retests_total{cpu=5;outcome=failed;program=Noxel;}"), 0u);
  EXPECT_EQ(test.at("noxel_stability_cpu_info{core=0;cpu=0;package=0;program=Noxel;thread=0;}"), 1);
  // When the topology of a CPU is unknown, the series is still written, with empty core, package
  // and thread labels.
  EXPECT_EQ(test.at("noxel_stability_cpu_info{core=;cpu=5;package=;program=Noxel;thread=;}"), 1);
  EXPECT_EQ(test.at("noxel_stability_memory_errors_total{kind=corrected;program=Noxel;}"), 2);
  EXPECT_EQ(test.at("noxel_stability_memory_errors_total{kind=uncorrected;program=Noxel;}"), 1);
  // Every part of the verdict, set or not.
  const std::pair<const char*, double> problems[] = {{"machine_error", 1},   {"run_error", 1},
                                                     {"environment_stop", 1}, {"cpus_not_tested", 1},
                                                     {"could_not_run", 0},   {"interrupted_test", 1}};
  // Every problem has its own series, and a problem that is not set is written as 0, as
  // could_not_run shows.
  for (const auto& [problem, value] : problems) {
    EXPECT_EQ(test.at(std::string("noxel_stability_problem{problem=") + problem + ";program=Noxel;}"), value) << problem;
  }
  EXPECT_EQ(test.at("noxel_stability_left_out_cpus{program=Noxel;}"), 2);
  EXPECT_EQ(test.at("noxel_stability_left_out_cpu_info{cpu=3;program=Noxel;}"), 1);
  EXPECT_EQ(test.at("noxel_stability_settings_info{choice=3;cpus=cycle;loops=0;minutes=10;program=Noxel;}"), 1);
  EXPECT_EQ(test.at("noxel_stability_processor_info{family=25;microcode=0xa0011d1;model=1;model_name=AMD EPYC "
                    "7B13;program=Noxel;stepping=0;vendor=AuthenticAMD;}"),
            1);
  EXPECT_EQ(test.at("noxel_stability_interrupted_start_timestamp_seconds{core=1;cpu=3;ended_by=machine_stop;"
                    "program=Noxel;}"),
            1765900000);
  // An interrupted start that is tied to no CPU keeps the series, with empty cpu and core labels.
  EXPECT_EQ(test.at("noxel_stability_interrupted_start_timestamp_seconds{core=;cpu=;ended_by=program_stopped;"
                    "program=Noxel;}"),
            1765800000);

  // Written during the test: running, no end and no exit status yet.
  stability::StabilityMetrics running = SampleTest();
  // Only the running flag changes, and the rest of SampleTest stays as it was.
  running.running = true;
  const Samples runningSamples = ParseSamples(stability::FormatStabilityMetrics(running));
  EXPECT_EQ(runningSamples.at("noxel_stability_running{program=Noxel;}"), 1);
  // While the test runs, the end timestamp and the exit status are left out, not written as zero.
  EXPECT_EQ(runningSamples.count("noxel_stability_end_timestamp_seconds{program=Noxel;}"), 0u);
  EXPECT_EQ(runningSamples.count("noxel_stability_exit_status{program=Noxel;}"), 0u);
}

}  // namespace
