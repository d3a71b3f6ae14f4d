// What the machine says about its processor while a stability test runs:
// each CPU's current frequency (cpufreq), the processor's temperature
// (hwmon: k10temp Tctl/Tdie/Tccd*, coretemp "Package id *"/"Core *").
// Which logical CPUs share a physical core is stability/topology.h's.  All read-only from
// sysfs, no root needed; a value the machine does not offer (a virtual
// machine offers none) is "n/a".
//
// Every file is read as untrusted input (stability/system_file.h): regular
// files only, without blocking, a few dozen bytes; a value outside what a
// processor can show (-50 to 200 °C, 1 MHz to 20 GHz) is n/a too.
//
// Every path is under SysfsRoot(), so that tests can point it at a small
// fake tree.
#pragma once

#include <string>
#include <vector>

#include "stability/outcome.h"
#include "stability/system_roots.h"

namespace stability {

// RootsFromEnvironment().sysfs (stability/system_roots.h); a root set with
// SetSysfsRoot takes precedence.
std::string SysfsRoot();
// Overrides SysfsRoot() ("" = back to the environment and "/sys").
void SetSysfsRoot(const std::string& root);

// devices/system/cpu/cpuN/cpufreq/scaling_cur_freq in kHz; -1 when absent
// or outside 1,000 .. 20,000,000.
long CpuFrequencyKHz(int cpu);

struct TemperatureReading {
  std::string chip;   // hwmon name: "k10temp", "coretemp"
  std::string label;  // "Tctl", "Tccd1", "Package id 0", "Core 3"
  double celsius;
};

// The processor's readings from class/hwmon/hwmon*/ of the k10temp and
// coretemp drivers, in the order of the hwmon folders and sensor numbers.
std::vector<TemperatureReading> ProcessorTemperatures();

// The highest of ProcessorTemperatures() in °C; kNoTemperature when there
// is none.
double ProcessorTemperatureC();

// The CPUs the machine has online (devices/system/cpu/online, such as
// "0-3,6"); empty when unknown.
std::vector<int> OnlineCpus();

// The roots the stability test reads the machine's own files under:
// SysfsRoot() and the environment's /proc root (stability/system_roots.h).
SystemRoots MachineRoots();

// "3.47 GHz" / "n/a"; "61.5 °C" / "n/a": the one format of the live lines,
// the summary and the window's cells.
std::string FormatFrequency(long kiloHertz);
std::string FormatTemperature(double celsius);

}  // namespace stability
