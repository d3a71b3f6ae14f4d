// Corrected hardware errors: a slightly unstable core often shows errors
// that the hardware repaired (cache, bus, memory) long before it computes a
// wrong digit, and the kernel counts them.  Read here:
//
// - per CPU, the machine-check rows of interrupts under the proc root: MCE
//   (machine-check exceptions), THR (threshold interrupts: corrected errors
//   past the bank's threshold), DFR (deferred errors).  MCP counts the
//   kernel's polls of the banks, not errors, and is left out.  The header
//   line names the columns (CPU0 CPU1 ...; offline CPUs have none).  x86
//   only; elsewhere there are no such rows.
// - machine-wide, where an EDAC driver is loaded, ce_count (corrected) and
//   ue_count (uncorrected) of each memory controller under
//   devices/system/edac/mc/mcN of the sysfs root.
//
// The counters count since boot: a test compares a sample at its start with
// later ones.  Files are untrusted (system_file.h): a row that does not give
// one number per column, or a number out of range, is left out; a counter
// that is missing from either sample, or went down, shows no rise.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "stability/system_roots.h"

namespace stability {

struct MachineCheckSample {
  // (counter, CPU) -> count.  Counters "MCE", "THR", "DFR" per CPU;
  // "mc0 ce", "mc0 ue" ... with CPU -1, machine-wide.
  std::map<std::pair<std::string, int>, long long> counts;
};

// interrupts and the EDAC tree now; empty counts where neither offers any.
MachineCheckSample SampleMachineChecks(const SystemRoots& roots);

struct MachineCheckRise {
  std::map<int, long long> perCpu;  // CPUs whose MCE + THR + DFR rose, by how much
  long long memoryCorrected = 0;    // EDAC ce_count, all controllers
  long long memoryUncorrected = 0;  // EDAC ue_count, all controllers

  bool Any() const { return !perCpu.empty() || memoryCorrected > 0 || memoryUncorrected > 0; }
};

MachineCheckRise RiseBetween(const MachineCheckSample& before, const MachineCheckSample& after);

// For people, "" when nothing rose: "corrected hardware errors: 3 on CPU 2,
// 1 on CPU 5, 2 in memory (machine-wide); uncorrected memory errors: 1
// (machine-wide)".  `cpuName` names a CPU ("CPU 2 (core 1, thread 0)");
// "CPU N" when empty.
std::string MachineCheckText(const MachineCheckRise& rise, const std::function<std::string(int cpu)>& cpuName = {});

}  // namespace stability
