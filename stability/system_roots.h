// Where the stability test finds the machine's own files: the sysfs tree
// (topology, EDAC counters) and the /proc files that describe the whole
// machine (cpuinfo, interrupts, the boot id).  Tests point both at fake
// trees; nothing else is rooted here (a worker's /proc/PID files are always
// the real ones).
#pragma once

#include <string>

namespace stability {

struct SystemRoots {
  std::string sysfs = "/sys";
  std::string proc = "/proc";
};

// $NOXEL_SYSFS_ROOT and $NOXEL_PROC_ROOT when set and not empty, else /sys
// and /proc.
SystemRoots RootsFromEnvironment();

}  // namespace stability
