/*
 * Turns the stability test's option texts into StabilitySettings and checks them against the
 * machine before a test starts. ParseStabilityOption sets one field per call and refuses bad text
 * with kExitUsage, naming the option. CheckStabilitySettings then checks the ranges again, picks
 * the CPUs from the process's affinity mask by mode, and compares the memory of the workers that
 * run at once against MemAvailable and the cgroup limit. It also compares the disk room against
 * RoomNeededBytes, refusing with kExitRunError. Small helpers parse counts and the kernel's CPU
 * list format, and format numbers and CPU ranges for the messages.
 */
#include "stability/settings.h"

#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "stability/cgroup_memory.h"
#include "stability/sensors.h"
#include "stability/system_file.h"
#include "stability/topology.h"

namespace stability {

using run::Program;
using run::kExitUsage;
using run::kExitRunError;

namespace {

// Non-negative decimal number of seconds or minutes ("90", "1.5").
bool ParseAmount(const std::string& text, double* value) {
  // At most 12 characters, with at most one point and at least one digit. "1.5" and "90" pass;
  // ".", "-1", "1e3" and "1.2.3" are refused before strtod reads the text.
  if (text.empty() || text.size() > 12) return false;
  bool point = false, digit = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  *value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(*value);
}

// The two kinds of refusal: a bad value (kExitUsage) or a machine that cannot run the test
// (kExitRunError).
Refusal Usage(const std::string& message) { return {kExitUsage, message}; }
Refusal CannotRun(const std::string& message) { return {kExitRunError, message}; }

// "0,2,5-7" -> {0, 2, 5, 6, 7}; an empty result, a CPU named twice or one
// past CPU_SETSIZE is a refusal.
Refusal ParseListedCpus(const std::string& text, std::vector<int>* cpus) {
  const std::string bad = "--cpus " + text + ": ";
  std::set<int> chosen;
  std::size_t at = 0;
  // The `<=` makes the text after the last comma (or the whole text when there is none) an item
  // too. A trailing comma or an empty text gives an empty item, which ParseCount refuses. For
  // example, "0,2,5-7" is read as the items "0", "2" and "5-7".
  while (at <= text.size()) {
    // Turns a missing comma (npos) into the end of the text, so the last item runs to the end.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    long long first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!ParseCount(item, &first)) {
        return Usage(bad + "not all, cycle, cores or a list of CPU numbers such as 0,2,5-7.");
      }
      last = first;
    } else {
      if (!ParseCount(item.substr(0, dash), &first) || !ParseCount(item.substr(dash + 1), &last)) {
        return Usage(bad + "'" + item + "' is not a range of CPU numbers such as 5-7.");
      }
      if (last < first) return Usage(bad + "the range " + item + " runs backwards.");
    }
    // Since first <= last here, checking the range's end is enough to keep every CPU below
    // CPU_SETSIZE.
    if (last >= CPU_SETSIZE) return Usage(bad + "CPU " + std::to_string(last) + " does not exist.");
    for (long long cpu = first; cpu <= last; ++cpu) {
      // The set catches a CPU named twice, also across overlapping ranges such as "1-3,2", and
      // leaves the result ascending.
      if (!chosen.insert(static_cast<int>(cpu)).second) {
        return Usage(bad + "CPU " + std::to_string(cpu) + " is listed twice.");
      }
    }
    at = comma + 1;
  }
  cpus->assign(chosen.begin(), chosen.end());
  return {};
}

// The first line of /proc/meminfo that starts with `key` ("MemAvailable:"),
// in KiB; -1 when unknown.
long long MemInfoKiB(const char* key) {
  std::string text;
  if (!ReadSmallFile("/proc/meminfo", &text, 16384)) return -1;
  // Looking for "\n" plus the key anchors the match at a line start. The rfind(key, 0) test covers
  // a key on the file's first line, which has no newline before it.
  const std::size_t at = text.find(std::string("\n") + key);
  const std::size_t start = at == std::string::npos ? (text.rfind(key, 0) == 0 ? 0 : std::string::npos) : at + 1;
  if (start == std::string::npos) return -1;
  const std::size_t end = text.find('\n', start);
  // When the line has no newline, end is npos and substr takes the rest of the text. The " kB"
  // unit is stripped next, so only the number is left for ParseBoundedNumber (0..2^50 KiB).
  std::string line = text.substr(start + std::strlen(key), end - start - std::strlen(key));
  if (line.size() > 3 && line.compare(line.size() - 3, 3, " kB") == 0) line.resize(line.size() - 3);
  long long value = -1;
  return ParseBoundedNumber(line, 0, 1LL << 50, &value) ? value : -1;
}

// "40 MiB", "1,024 MiB" (rounded up: a need is never shown smaller).
std::string MiB(long long bytes, bool up) {
  // Rounding up adds one byte short of a MiB before the shift: 1 byte shows as 1 MiB when rounding
  // up and 0 MiB otherwise.
  const long long mib = up ? (bytes + (1 << 20) - 1) >> 20 : bytes >> 20;
  return Grouped(mib) + " MiB";
}

}  // namespace

// 65534 -> "65,534".
std::string Grouped(long long value) {
  // A comma goes before each digit whose count of remaining digits is a multiple of 3. For "65534"
  // (5 digits) that is at index 2, giving "65,534"; a negative value gets its sign in front.
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

// Whole non-negative number, all of `text`.
bool ParseCount(const std::string& text, long long* value) {
  // Nine digits at most keeps the value below 10^9, so stoll cannot overflow and callers' casts to
  // int keep it whole.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::stoll(text);
  return true;
}

bool TestFault::Hits(int cpuNumber, int loopNumber, int retest) const {
  // A normal loop (retest 0) is hit only when its number matches. A retest is hit when its number,
  // counted from 1, is within `retests`, whatever the loop. For example, 1:2:2 hits CPU 1's loop 2
  // and its retests 1 and 2.
  return cpuNumber == cpu && (retest == 0 ? loopNumber == loop : retest <= retests);
}

Refusal ParseTestFault(const std::string& text, TestFault* fault) {
  const std::size_t colon = text.find(':');
  const std::size_t second = colon == std::string::npos ? colon : text.find(':', colon + 1);
  long long cpu = 0, loop = 0, retests = 0;
  if (colon == std::string::npos || !ParseCount(text.substr(0, colon), &cpu) ||
      !ParseCount(text.substr(colon + 1, second == std::string::npos ? second : second - colon - 1), &loop) ||
      (second != std::string::npos && !ParseCount(text.substr(second + 1), &retests))) {
    return {run::kExitUsage, "NOXEL_TEST_FAULT=" + text +
                                 ": not CPU:LOOP or CPU:LOOP:RETESTS, such as 1:2 (loops count from 1; 0 is the "
                                 "reference loop)."};
  }
  fault->cpu = static_cast<int>(cpu);
  fault->loop = static_cast<int>(loop);
  fault->retests = static_cast<int>(retests);
  return {};
}

std::string CpuRanges(const std::vector<int>& cpus, bool prose) {
  std::vector<std::string> ranges;
  // Collects runs of consecutive numbers. {0,1,2,3,5,7,8,9} gives the ranges "0-3", "5" and "7-9",
  // joined as "0-3, 5 and 7-9" in prose or "0-3,5,7-9" without it.
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    ranges.push_back(j == i ? std::to_string(cpus[i]) : std::to_string(cpus[i]) + "-" + std::to_string(cpus[j]));
    i = j + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) text += !prose ? "," : i + 1 == ranges.size() ? " and " : ", ";
    text += ranges[i];
  }
  return text;
}

bool ParseCpuRanges(const std::string& text, std::vector<int>* cpus) {
  std::set<int> found;
  std::size_t at = 0;
  // The `<` means a trailing comma ends the loop instead of giving an empty item. Unlike
  // ParseListedCpus, a CPU listed twice is merged silently, and an empty text gives an empty list
  // and false.
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    long long first = 0, last = 0;
    // With no dash, substr(0, npos) is the whole item, and last stays equal to first.
    if (!ParseCount(item.substr(0, dash), &first)) return false;
    last = first;
    if (dash != std::string::npos && !ParseCount(item.substr(dash + 1), &last)) return false;
    if (last < first || last >= CPU_SETSIZE) return false;
    for (long long cpu = first; cpu <= last; ++cpu) found.insert(static_cast<int>(cpu));
    at = comma + 1;
  }
  cpus->assign(found.begin(), found.end());
  return !cpus->empty();
}

long long RoomNeededBytes(const Program& program, int choice, long long workersAtOnce) {
  // Example: with 4 workers at once, per-worker need P and digit file size D, the need is 4P + 3D,
  // since kHeldWrongFiles is 2 and one reference file is added.
  const long long digitFile = program.exactPrefix(choice).fileSize;
  const long long perWorker = program.folderBytes(digitFile);
  // The test's reference file and the wrong files held until one exists.
  return workersAtOnce * perWorker + (1 + kHeldWrongFiles) * digitFile;
}

std::vector<int> LeftOutCpus(const std::vector<int>& allowed) {
  std::vector<int> left;
  // The binary_search needs `allowed` ascending, as AllowedCpus returns it.
  for (int cpu : OnlineCpus()) {
    if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) left.push_back(cpu);
  }
  return left;
}

std::string TempParent(const StabilitySettings& settings) {
  if (!settings.parentDir.empty()) return settings.parentDir;
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

Refusal ParseStabilityOption(StabilitySettings& settings, const std::string& option, const std::string& text) {
  const std::string named = "--" + option + " " + text + ": ";
  if (option == "cpus") {
    // Cleared first, so a later --cpus all drops a list given earlier.
    settings.cpus.clear();
    if (text == "all") {
      settings.mode = StabilityMode::kAll;
    } else if (text == "cycle") {
      settings.mode = StabilityMode::kCycle;
    } else if (text == "cores") {
      settings.mode = StabilityMode::kCores;
    } else {
      settings.mode = StabilityMode::kList;
      return ParseListedCpus(text, &settings.cpus);
    }
    return {};
  }
  if (option == "order") {
    if (text == "sequential") {
      settings.order = StabilityOrder::kSequential;
    } else if (text == "random") {
      settings.order = StabilityOrder::kRandom;
    } else {
      return Usage(named + "the order is sequential or random.");
    }
    return {};
  }
  if (option == "loops") {
    long long loops = 0;
    // From the command line, the loop count starts at 1; the field's 0 ("no limit") comes only
    // from not giving the option.
    if (!ParseCount(text, &loops) || loops < 1) return Usage(named + "the number of loops per CPU is a whole number from 1.");
    settings.loopsPerCpu = static_cast<int>(loops);
    return {};
  }
  if (option == "retest") {
    long long retests = 0;
    if (!ParseCount(text, &retests) || retests > kMaxRetests) {
      return Usage(named + "the number of retests after an error is a whole number from 0 to " +
                   std::to_string(kMaxRetests) + ".");
    }
    settings.retests = static_cast<int>(retests);
    return {};
  }
  if (option == "choice") {
    long long choice = 0;
    // "-1" is the only negative value accepted, since ParseCount takes digits alone.
    const bool negative = text == "-1";
    if (!negative && (!ParseCount(text, &choice) || choice > 4)) return Usage(named + "the choice is 0, 1, 2, 3, 4 or -1.");
    settings.choice = negative ? -1 : static_cast<int>(choice);
    return {};
  }
  if (option == "minutes" || option == "per-cpu" || option == "pause") {
    double amount = 0;
    // --minutes and --per-cpu must be above 0; --pause may be 0.
    const bool positive = option != "pause";
    if (!ParseAmount(text, &amount) || (positive && amount <= 0)) {
      return Usage(named + (option == "minutes" ? "the length is a number of minutes above 0."
                            : option == "per-cpu" ? "the turn is a number of seconds above 0."
                                                  : "the pause is a number of seconds, 0 or more."));
    }
    (option == "minutes" ? settings.minutes : option == "per-cpu" ? settings.perCpuSeconds : settings.pauseSeconds) =
        amount;
    return {};
  }
  if (option == "dir" || option == "log") {
    if (text.empty()) return Usage("--" + option + ": the path is empty.");
    (option == "dir" ? settings.parentDir : settings.logPath) = text;
    return {};
  }
  return Usage("--" + option + ": not an option of the stability test.");
}

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  // If the affinity call fails, the list is empty, which CheckStabilitySettings refuses as "no CPU
  // to run on".
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

double CycleTurnSeconds(const StabilitySettings& settings, int cpuCount) {
  if (settings.perCpuSeconds > 0) return settings.perCpuSeconds;
  // The minutes are shared evenly: 30 minutes over 8 CPUs gives 1800 / 8 = 225 s per turn. The
  // std::max keeps a CPU count of 0 from dividing by zero.
  if (settings.minutes > 0) return settings.minutes * 60 / std::max(cpuCount, 1);
  return 60;
}

Refusal CheckStabilitySettings(const Program& program, const StabilitySettings& settings, std::vector<int>* cpus) {
  // These are the same ranges that ParseStabilityOption enforces, applied to the struct as given.
  // A loopsPerCpu of 0 passes here as "no limit".
  if (settings.choice < -1 || settings.choice > 4) {
    return Usage("--choice " + std::to_string(settings.choice) + ": the choice is 0, 1, 2, 3, 4 or -1.");
  }
  if (settings.loopsPerCpu < 0) {
    return Usage("--loops " + std::to_string(settings.loopsPerCpu) + ": the number of loops per CPU is a whole number from 1.");
  }
  for (const auto& [name, value] : {std::pair{"--minutes", settings.minutes}, std::pair{"--per-cpu", settings.perCpuSeconds},
                                    std::pair{"--pause", settings.pauseSeconds}}) {
    // `!(value >= 0)` also catches NaN, which compares false with everything, and isfinite catches
    // infinity.
    if (!(value >= 0) || !std::isfinite(value)) {
      return Usage(std::string(name) + " " + std::to_string(value) + ": not a number of 0 or more.");
    }
  }

  const std::vector<int> allowed = AllowedCpus();
  if (allowed.empty()) return CannotRun("no CPU to run on: sched_getaffinity allows none.");
  std::vector<int> chosen;
  switch (settings.mode) {
    case StabilityMode::kAll:
    case StabilityMode::kCycle:
      chosen = allowed;
      break;
    case StabilityMode::kCores:
      // The cores mode tests one logical CPU per physical core, picked from the allowed CPUs by
      // the topology read under the machine's roots.
      chosen = Topology::Read(MachineRoots()).OnePerCore(allowed);
      break;
    case StabilityMode::kList: {
      if (settings.cpus.empty()) return Usage("--cpus: no CPU listed.");
      std::vector<int> outside;
      // Every listed CPU must be in the affinity mask; the message names those outside it, the
      // list and the allowed CPUs.
      for (int cpu : settings.cpus)
        if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) outside.push_back(cpu);
      if (!outside.empty()) {
        const bool one = outside.size() == 1;
        return Usage("--cpus " + CpuRanges(settings.cpus, false) + ": CPU " + CpuRanges(outside) + (one ? " is" : " are") +
                     " not among the CPUs this process may use (" + CpuRanges(allowed) + ").");
      }
      chosen = settings.cpus;
      break;
    }
  }

  // Workers that run at once: all of them, or one in the cycle modes.
  const long long atOnce = settings.Cycles() ? 1 : static_cast<long long>(chosen.size());
  // For example, 8 workers at 40,960 KiB each need 8 × 40,960 × 1024 bytes, shown as "320 MiB".
  const long long needBytes = atOnce * program.workerMemoryKiB * 1024;
  const std::string workers =
      std::to_string(atOnce) + (atOnce == 1 ? " worker needs " : " workers need ") + MiB(needBytes, true);
  const long long availableKiB = MemInfoKiB("MemAvailable:");
  // A MemAvailable that cannot be read (-1) skips this check rather than refusing.
  if (availableKiB >= 0 && needBytes > availableKiB * 1024) {
    return CannotRun("not enough memory: " + workers + ", " + MiB(availableKiB * 1024, false) + " available.");
  }
  // A memory cgroup's limit holds however much the machine has free.
  const MemoryRoom limit = CgroupMemoryRoom();
  // A negative byte count, meaning no limit was found, skips the cgroup check.
  if (limit.bytes >= 0 && needBytes > limit.bytes) {
    return CannotRun("not enough memory: " + workers + ", " + MiB(limit.bytes, false) +
                     " left under the memory limit of cgroup " + limit.cgroup + " (" + limit.limitFile + " " +
                     MiB(limit.limitBytes, false) + ").");
  }
  const std::string parent = TempParent(settings);
  struct statvfs room {};
  if (::statvfs(parent.c_str(), &room) != 0) {
    return CannotRun("no folder for the test: " + parent + ": " + std::strerror(errno) + ".");
  }
  // f_bavail counts the blocks free to an unprivileged process; times the fragment size, that
  // gives the bytes the workers can actually use.
  const long long freeBytes = static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize);
  const long long roomBytes = RoomNeededBytes(program, settings.choice, atOnce);
  if (roomBytes > freeBytes) {
    return CannotRun("not enough room in " + parent + ": the test needs " + MiB(roomBytes, true) + ", " +
                     MiB(freeBytes, false) + " free.");
  }
  // The caller may pass null when it only wants the verdict.
  if (cpus != nullptr) *cpus = chosen;
  return {};
}

}  // namespace stability
