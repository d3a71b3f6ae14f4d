/*
 * Reads the processor's clock frequencies, temperatures and online CPU list from a sysfs tree
 * whose root can be moved, and formats the values for display. ProcessorTemperatures walks
 * class/hwmon in numeric folder order, keeps only the k10temp and coretemp chips, pairs each
 * tempN_label with its tempN_input and keeps readings from -50 to 200 °C; ProcessorTemperatureC
 * takes their maximum. Every path is built from SysfsRoot(), so a SetSysfsRoot call made before
 * the reads redirects all of them, and an empty root falls back to the environment's.
 */
#include "stability/sensors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "stability/settings.h"
#include "stability/system_file.h"
#include "stability/system_roots.h"

namespace stability {

namespace {

// Function-local static holding the root set by SetSysfsRoot; empty means no override.
std::string& RootOverride() {
  static std::string root;
  return root;
}

// Millidegrees Celsius a processor sensor can show; anything else is a
// broken or fake reading.
constexpr long long kLowestMilliC = -50'000, kHighestMilliC = 200'000;
// kHz of a processor clock: 1 MHz .. 20 GHz.
constexpr long long kLowestKHz = 1'000, kHighestKHz = 20'000'000;

bool ReadLine(const std::filesystem::path& path, std::string* line) { return ReadFirstLine(path.string(), line); }

// On k10temp, Tctl, Tdie and any label starting with Tccd count; on coretemp, "Package id …" and
// "Core …"; on any other chip, no label counts.
bool ProcessorLabel(const std::string& chip, const std::string& label) {
  if (chip == "k10temp") return label == "Tctl" || label == "Tdie" || label.rfind("Tccd", 0) == 0;
  if (chip == "coretemp") return label.rfind("Package id ", 0) == 0 || label.rfind("Core ", 0) == 0;
  return false;
}

// Numeric order of "hwmon10" after "hwmon9", "temp10_input" after "temp9_input".
long long Suffix(const std::string& name, std::size_t prefix) {
  // std::min keeps the pointer inside the string when the name is shorter than the prefix. For
  // example, "hwmon10" with prefix 5 gives 10, and "temp3_label" with prefix 4 gives 3 because
  // strtoll stops at '_'. A name with no digits gives 0.
  return std::strtoll(name.c_str() + std::min(prefix, name.size()), nullptr, 10);
}

std::filesystem::path CpuPath(int cpu) {
  return std::filesystem::path(SysfsRoot()) / "devices/system/cpu" / ("cpu" + std::to_string(cpu));
}

}  // namespace

std::string SysfsRoot() { return !RootOverride().empty() ? RootOverride() : RootsFromEnvironment().sysfs; }

void SetSysfsRoot(const std::string& root) { RootOverride() = root; }

long CpuFrequencyKHz(int cpu) {
  long long khz = 0;
  if (!ReadBoundedNumber((CpuPath(cpu) / "cpufreq/scaling_cur_freq").string(), kLowestKHz, kHighestKHz, &khz)) return -1;
  return static_cast<long>(khz);
}

std::vector<TemperatureReading> ProcessorTemperatures() {
  namespace fs = std::filesystem;
  std::vector<TemperatureReading> readings;
  std::error_code error;
  std::map<long long, fs::path> chips;
  // The error_code overload turns a missing or unreadable class/hwmon into an empty loop instead
  // of an exception. The map keyed by number puts hwmon2 before hwmon10, which string order would
  // not.
  for (const auto& entry : fs::directory_iterator(fs::path(SysfsRoot()) / "class/hwmon", error)) {
    const std::string name = entry.path().filename();
    if (name.rfind("hwmon", 0) == 0) chips.emplace(Suffix(name, 5), entry.path());
  }
  for (const auto& [number, chip] : chips) {
    std::string driver;
    if (!ReadLine(chip / "name", &driver)) continue;
    if (driver != "k10temp" && driver != "coretemp") continue;
    std::map<long long, std::string> sensors;  // temperature number -> label
    for (const auto& entry : fs::directory_iterator(chip, error)) {
      const std::string name = entry.path().filename();
      const std::string suffix = "_label";
      // Only names of the form temp…_label that are longer than the suffix itself are kept.
      if (name.rfind("temp", 0) != 0 || name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      std::string label;
      if (ReadLine(entry.path(), &label)) sensors.emplace(Suffix(name, 4), label);
    }
    for (const auto& [sensor, label] : sensors) {
      long long milli = 0;
      if (!ProcessorLabel(driver, label)) continue;
      // A label whose input is missing or outside -50,000..200,000 millidegrees is dropped, not
      // reported as n/a.
      if (!ReadBoundedNumber((chip / ("temp" + std::to_string(sensor) + "_input")).string(), kLowestMilliC,
                             kHighestMilliC, &milli))
        continue;
      // Millidegrees to °C: 61500 becomes 61.5.
      readings.push_back({driver, label, static_cast<double>(milli) / 1000.0});
    }
  }
  return readings;
}

double ProcessorTemperatureC() {
  double highest = kNoTemperature;
  for (const TemperatureReading& reading : ProcessorTemperatures()) {
    // The KnownTemperature check lets the first reading replace the kNoTemperature marker,
    // whatever that marker's value compares as.
    if (!KnownTemperature(highest) || reading.celsius > highest) highest = reading.celsius;
  }
  return highest;
}

std::vector<int> OnlineCpus() {
  std::string line;
  std::vector<int> cpus;
  // The read is capped at 4096 bytes; a line that ParseCpuRanges refuses yields an empty list
  // rather than a partial one.
  if (!ReadFirstLine(SysfsRoot() + "/devices/system/cpu/online", &line, 4096)) return cpus;
  if (!ParseCpuRanges(line, &cpus)) cpus.clear();
  return cpus;
}

SystemRoots MachineRoots() {
  SystemRoots roots = RootsFromEnvironment();
  roots.sysfs = SysfsRoot();
  return roots;
}

std::string FormatFrequency(long kiloHertz) {
  if (kiloHertz <= 0) return "n/a";
  char text[32];
  // kHz to GHz with two decimals: 3470000 becomes "3.47 GHz".
  std::snprintf(text, sizeof text, "%.2f GHz", static_cast<double>(kiloHertz) / 1e6);
  return text;
}

std::string FormatTemperature(double celsius) {
  if (!KnownTemperature(celsius)) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f °C", celsius);
  return text;
}

}  // namespace stability
