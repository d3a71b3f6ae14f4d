// Sensor and topology readings against small fake sysfs trees: an AMD
// machine (k10temp), an Intel one (coretemp) and a virtual machine (none).
#include "stability/sensors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "stability/topology.h"
#include "tests/support/temp_dir.h"

namespace {

// One CPU per core as --cpus cores chooses it: the topology of the sensors' root.
std::vector<int> OnePerCore(const std::vector<int>& cpus) {
  return stability::Topology::Read(stability::MachineRoots()).OnePerCore(cpus);
}

namespace fs = std::filesystem;

// Files relative to the fake root, each holding one line.
using Tree = std::map<std::string, std::string>;

void Write(const Tree& tree) {
  for (const auto& [path, line] : tree) {
    fs::create_directories(fs::path("sys") / fs::path(path).parent_path());
    std::ofstream(fs::path("sys") / path) << line << "\n";
  }
}

class SensorsTest : public testing_support::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    stability::SetSysfsRoot((fs::current_path() / "sys").string());
  }
  void TearDown() override {
    stability::SetSysfsRoot("");
    InTempDir::TearDown();
  }
};

struct Reading {
  std::string chip, label;
  double celsius;
};

TEST_F(SensorsTest, TemperaturesAndFrequenciesFromTheDriversThatKnowTheProcessor) {
  struct Case {
    const char* name;
    Tree tree;
    std::vector<Reading> readings;
    double highest;  // NaN: none
    const char* shownHighest;
    const char* cpu0Frequency;  // as the report shows it
    const char* cpu1Frequency;
  } cases[] = {
      {"k10temp",
       {{"class/hwmon/hwmon0/name", "nvme"},  // a disk's sensor is not the processor's
        {"class/hwmon/hwmon0/temp1_label", "Composite"},
        {"class/hwmon/hwmon0/temp1_input", "80000"},
        {"class/hwmon/hwmon1/name", "k10temp"},
        {"class/hwmon/hwmon1/temp1_label", "Tctl"},
        {"class/hwmon/hwmon1/temp1_input", "65250"},
        {"class/hwmon/hwmon1/temp3_label", "Tccd1"},
        {"class/hwmon/hwmon1/temp3_input", "61000"},
        {"class/hwmon/hwmon1/temp4_label", "Tccd2"},  // no input: skipped
        {"devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3450000"}},
       {{"k10temp", "Tctl", 65.25}, {"k10temp", "Tccd1", 61.0}},
       65.25,
       "65.2 °C",
       "3.45 GHz",
       "n/a"},
      {"coretemp",
       {{"class/hwmon/hwmon2/name", "coretemp"},
        {"class/hwmon/hwmon2/temp1_label", "Package id 0"},
        {"class/hwmon/hwmon2/temp1_input", "71000"},
        {"class/hwmon/hwmon2/temp2_label", "Core 0"},
        {"class/hwmon/hwmon2/temp2_input", "68000"},
        {"class/hwmon/hwmon2/temp10_label", "Core 8"},  // numeric order: after temp2
        {"class/hwmon/hwmon2/temp10_input", "72500"},
        {"class/hwmon/hwmon2/temp11_label", "Fan"},  // not a processor label
        {"class/hwmon/hwmon2/temp11_input", "99000"},
        {"class/hwmon/hwmon10/name", "acpitz"},
        {"class/hwmon/hwmon10/temp1_input", "90000"},
        {"devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "800000"},
        {"devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "4700000"}},
       {{"coretemp", "Package id 0", 71.0}, {"coretemp", "Core 0", 68.0}, {"coretemp", "Core 8", 72.5}},
       72.5,
       "72.5 °C",
       "0.80 GHz",
       "4.70 GHz"},
      {"none",
       {{"devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "garbage"}},
       {},
       stability::kNoTemperature,
       "n/a",
       "n/a",
       "n/a"},
      // Readings no processor gives are n/a: they come from a broken driver
      // or a fake tree.
      {"out of range",
       {{"class/hwmon/hwmon0/name", "coretemp"},
        {"class/hwmon/hwmon0/temp1_label", "Package id 0"},
        {"class/hwmon/hwmon0/temp1_input", "9223372036854775807"},
        {"class/hwmon/hwmon0/temp2_label", "Core 0"},
        {"class/hwmon/hwmon0/temp2_input", "-51000"},
        {"class/hwmon/hwmon0/temp3_label", "Core 1"},
        {"class/hwmon/hwmon0/temp3_input", "-5500"},  // a cold machine still reads
        {"devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "999"},
        {"devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "20000001"}},
       {{"coretemp", "Core 1", -5.5}},
       -5.5,
       "-5.5 °C",
       "n/a",
       "n/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("sys");
    Write(c.tree);
    const std::vector<stability::TemperatureReading> readings = stability::ProcessorTemperatures();
    ASSERT_EQ(readings.size(), c.readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
      EXPECT_EQ(readings[i].chip, c.readings[i].chip);
      EXPECT_EQ(readings[i].label, c.readings[i].label);
      EXPECT_DOUBLE_EQ(readings[i].celsius, c.readings[i].celsius);
    }
    if (std::isnan(c.highest)) {
      EXPECT_TRUE(std::isnan(stability::ProcessorTemperatureC()));
    } else {
      EXPECT_DOUBLE_EQ(stability::ProcessorTemperatureC(), c.highest);
    }
    EXPECT_EQ(stability::FormatTemperature(stability::ProcessorTemperatureC()), c.shownHighest);
    EXPECT_EQ(stability::FormatFrequency(stability::CpuFrequencyKHz(0)), c.cpu0Frequency);
    EXPECT_EQ(stability::FormatFrequency(stability::CpuFrequencyKHz(1)), c.cpu1Frequency);
  }
}

// What stands at a sensor's path may be anything: a FIFO without a writer,
// a device that never ends, a huge file.  The reads return at once, small.
TEST_F(SensorsTest, DamagedSensorFilesNeitherStallNorGrow) {
  Write({{"class/hwmon/hwmon0/name", "k10temp"},
         {"class/hwmon/hwmon0/temp1_label", "Tctl"},
         {"class/hwmon/hwmon0/temp2_label", "Tccd1"},
         {"class/hwmon/hwmon0/temp3_label", "Tccd2"}});
  ASSERT_EQ(::mkfifo("sys/class/hwmon/hwmon0/temp1_input", 0600), 0);
  fs::create_symlink("/dev/zero", "sys/class/hwmon/hwmon0/temp2_input");
  std::ofstream("sys/class/hwmon/hwmon0/temp3_input") << std::string(1 << 20, '7');
  fs::create_directories("sys/devices/system/cpu/cpu0/cpufreq");
  fs::create_symlink("/dev/zero", "sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
  ASSERT_EQ(::mkfifo("sys/devices/system/cpu/online", 0600), 0);
  EXPECT_TRUE(stability::ProcessorTemperatures().empty());
  EXPECT_EQ(stability::CpuFrequencyKHz(0), -1);
  EXPECT_TRUE(stability::OnlineCpus().empty());
}

TEST_F(SensorsTest, OnlineCpusInTheKernelsListFormat) {
  struct Case {
    const char* text;
    std::vector<int> cpus;
  } cases[] = {{"0-3", {0, 1, 2, 3}}, {"0,2-3,7", {0, 2, 3, 7}}, {"5", {5}}, {"3-1", {}}, {"x", {}}, {"", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all("sys");
    Write({{"devices/system/cpu/online", c.text}});
    EXPECT_EQ(stability::OnlineCpus(), c.cpus);
  }
}

TEST_F(SensorsTest, NoSysfsAtAllIsNotAnError) {
  // The root itself is missing.
  EXPECT_TRUE(stability::ProcessorTemperatures().empty());
  EXPECT_EQ(stability::CpuFrequencyKHz(0), -1);
  EXPECT_EQ(OnePerCore({0, 1, 2}), (std::vector<int>{0, 1, 2}));
}

TEST_F(SensorsTest, OneLogicalCpuPerPhysicalCore) {
  Write({
      {"devices/system/cpu/cpu0/topology/physical_package_id", "0"},
      {"devices/system/cpu/cpu0/topology/core_id", "0"},
      {"devices/system/cpu/cpu1/topology/physical_package_id", "0"},
      {"devices/system/cpu/cpu1/topology/core_id", "1"},
      {"devices/system/cpu/cpu2/topology/physical_package_id", "0"},  // sibling of cpu0
      {"devices/system/cpu/cpu2/topology/core_id", "0"},
      {"devices/system/cpu/cpu3/topology/physical_package_id", "1"},  // same core id, other package
      {"devices/system/cpu/cpu3/topology/core_id", "0"},
      {"devices/system/cpu/cpu5/topology/physical_package_id", "0"},  // sibling of cpu1
      {"devices/system/cpu/cpu5/topology/core_id", "1"},
      // cpu4 has no topology: a core of its own.
  });
  EXPECT_EQ(OnePerCore({0, 1, 2, 3, 4, 5}), (std::vector<int>{0, 1, 3, 4}));
  // The first of the given CPUs on a core stands for it, whatever its number.
  EXPECT_EQ(OnePerCore({2, 5, 0, 1}), (std::vector<int>{2, 5}));
}

TEST_F(SensorsTest, EnvironmentNamesTheRootWhenNoOverrideIsSet) {
  stability::SetSysfsRoot("");
  ::setenv("NOXEL_SYSFS_ROOT", "/fake/root", 1);
  EXPECT_EQ(stability::SysfsRoot(), "/fake/root");
  ::unsetenv("NOXEL_SYSFS_ROOT");
  EXPECT_EQ(stability::SysfsRoot(), "/sys");
  stability::SetSysfsRoot("/override");
  EXPECT_EQ(stability::SysfsRoot(), "/override");
}

}  // namespace
