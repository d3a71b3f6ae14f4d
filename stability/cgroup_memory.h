// The memory this process may use and who ended a worker for the lack of
// it: the limits of its memory cgroups (v2 and v1) up the cgroup path, and
// the out-of-memory killer's counts.  Files under SysfsRoot() (fs/cgroup),
// /proc/self/cgroup and /proc/vmstat, read as untrusted input
// (stability/system_file.h).
#pragma once

#include <string>

namespace stability {

// Memory the cgroups of this process leave: the least of limit − usage over
// its cgroup and every parent, in cgroup v2 (memory.max − memory.current,
// under fs/cgroup or, beside v1, fs/cgroup/unified) and v1
// (memory.limit_in_bytes − memory.usage_in_bytes under fs/cgroup/memory).
struct MemoryRoom {
  long long bytes = -1;       // -1: no limit anywhere
  long long limitBytes = 0;   // the limit of the cgroup that leaves the least
  std::string cgroup;         // its path, "/user.slice/..."
  std::string limitFile;      // "memory.max" or "memory.limit_in_bytes"
};
MemoryRoom CgroupMemoryRoom();

// Processes killed by the out-of-memory killer so far: in this process's
// cgroup and below (v2 memory.events "oom_kill", any kind of OOM kill), and
// on the whole machine (/proc/vmstat "oom_kill"); -1 where not readable.
struct OomKills {
  long long cgroup = -1;
  long long machine = -1;
  // More kills now than in `before`, in either count.
  bool RoseSince(const OomKills& before) const;
};
OomKills ReadOomKills();

}  // namespace stability
