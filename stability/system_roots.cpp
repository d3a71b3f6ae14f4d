/*
 * Picks the sysfs and /proc roots from two environment variables, falling back to the real paths
 * when either is unset or empty.
 */
#include "stability/system_roots.h"

#include <cstdlib>

namespace stability {

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

SystemRoots RootsFromEnvironment() {
  return {FromEnvironment("NOXEL_SYSFS_ROOT", "/sys"), FromEnvironment("NOXEL_PROC_ROOT", "/proc")};
}

}  // namespace stability
