// The surroundings of a stability test run from a test: a temporary current
// directory with a folder for the test's private folders and a fake machine
// (sysfs and /proc roots) that tells no topology, processor or hardware
// error counters, and the environment variables set for the test, put back
// afterwards.  Needs the stability library (target stability_fixtures).
#pragma once

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stability/sensors.h"
#include "stability/system_file.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// The first CPU this process may run on: the one a one-CPU test uses.
inline int FirstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

class InStabilityEnvironment : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tmp = std::filesystem::current_path() / "tmp";
    std::filesystem::create_directory(tmp);
    // The machine's own topology, processor and hardware error counters
    // would change the texts (a real counter might even rise): the tests
    // see a machine that tells none of them, with its real online CPUs.
    std::string online;
    stability::ReadFirstLine(stability::SysfsRoot() + "/devices/system/cpu/online", &online, 4096);
    machine = std::filesystem::current_path() / "machine";
    std::filesystem::create_directories(machine / "sys/devices/system/cpu");
    std::filesystem::create_directories(machine / "proc");
    std::ofstream(machine / "sys/devices/system/cpu/online") << online << "\n";
    Save("NOXEL_SYSFS_ROOT", (machine / "sys").string());
    Save("NOXEL_PROC_ROOT", (machine / "proc").string());
  }
  void TearDown() override {
    // Newest first: a variable saved twice gets its first value back.
    for (auto at = saved_.rbegin(); at != saved_.rend(); ++at) {
      const auto& [name, value] = *at;
      if (value.has_value()) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    saved_.clear();
    InTempDir::TearDown();
  }

  // Sets `name` to `value` until the test ends.
  void Save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path tmp;      // the parent of the test's private folders
  std::filesystem::path machine;  // its fake sys and proc

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testing_support
