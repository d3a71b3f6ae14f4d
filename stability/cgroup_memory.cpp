#include "stability/cgroup_memory.h"

#include <algorithm>
#include <limits>

#include "stability/sensors.h"
#include "stability/system_file.h"

namespace stability {

namespace {

// The cgroup paths of this process from /proc/self/cgroup: the unified
// (v2) one and the v1 memory controller's; "" when absent.
void OwnCgroups(std::string* unified, std::string* memoryV1) {
  std::string text;
  if (!ReadSmallFile("/proc/self/cgroup", &text, 16384)) return;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) *unified = path;
    if (("," + controllers + ",").find(",memory,") != std::string::npos) *memoryV1 = path;
  }
}

// The number after "<key> " on a line of `text` (memory.events, vmstat).
long long Counter(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size() + 1, key + " ") == 0) {
      long long value = -1;
      if (ParseBoundedNumber(text.substr(at + key.size() + 1, end - at - key.size() - 1), 0,
                             std::numeric_limits<long long>::max(), &value))
        return value;
      return -1;
    }
    at = end + 1;
  }
  return -1;
}

// A cgroup memory file: a byte count, or "max" (no limit) read as -1.
bool ReadMemoryValue(const std::string& path, long long* bytes) {
  std::string line;
  if (!ReadFirstLine(path, &line)) return false;
  if (line == "max") {
    *bytes = -1;
    return true;
  }
  if (!ParseBoundedNumber(line, 0, std::numeric_limits<long long>::max(), bytes)) return false;
  // cgroup v1 writes "no limit" as a page-rounded LLONG_MAX.
  if (*bytes >= (1LL << 62)) *bytes = -1;
  return true;
}

// The least room under the memory limits on `path` and its parents up to
// `base`: limit − usage of each cgroup that has one (files `limitFile` and
// `usageFile`).
void TightestLimit(const std::string& base, std::string path, const char* limitFile, const char* usageFile,
                   MemoryRoom* room) {
  if (path.find("/../") != std::string::npos) return;
  while (true) {
    const std::string dir = base + (path == "/" ? "" : path);
    long long limit = -1, usage = 0;
    if (ReadMemoryValue(dir + "/" + limitFile, &limit) && limit >= 0 && ReadMemoryValue(dir + "/" + usageFile, &usage) &&
        usage >= 0) {
      const long long left = std::max(0LL, limit - usage);
      if (room->bytes < 0 || left < room->bytes) {
        room->bytes = left;
        room->limitBytes = limit;
        room->cgroup = path;
        room->limitFile = limitFile;
      }
    }
    if (path == "/" || path.empty()) break;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

MemoryRoom CgroupMemoryRoom() {
  MemoryRoom room;
  std::string unified, memoryV1;
  OwnCgroups(&unified, &memoryV1);
  const std::string cgroups = SysfsRoot() + "/fs/cgroup";
  if (!unified.empty()) {
    // Unified alone at /sys/fs/cgroup, or beside v1 at .../unified.
    TightestLimit(cgroups, unified, "memory.max", "memory.current", &room);
    TightestLimit(cgroups + "/unified", unified, "memory.max", "memory.current", &room);
  }
  if (!memoryV1.empty()) {
    TightestLimit(cgroups + "/memory", memoryV1, "memory.limit_in_bytes", "memory.usage_in_bytes", &room);
  }
  return room;
}

bool OomKills::RoseSince(const OomKills& before) const {
  return (cgroup >= 0 && before.cgroup >= 0 && cgroup > before.cgroup) ||
         (machine >= 0 && before.machine >= 0 && machine > before.machine);
}

OomKills ReadOomKills() {
  OomKills kills;
  std::string unified, memoryV1, text;
  OwnCgroups(&unified, &memoryV1);
  if (!unified.empty() && unified.find("/../") == std::string::npos) {
    const std::string cgroups = SysfsRoot() + "/fs/cgroup";
    const std::string path = unified == "/" ? "" : unified;
    for (const std::string& base : {cgroups, cgroups + "/unified"}) {
      if (ReadSmallFile(base + path + "/memory.events", &text, 1024)) {
        kills.cgroup = Counter(text, "oom_kill");
        break;
      }
    }
  }
  if (ReadSmallFile("/proc/vmstat", &text, 65536)) kills.machine = Counter(text, "oom_kill");
  return kills;
}

}  // namespace stability
