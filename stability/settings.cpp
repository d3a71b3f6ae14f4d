#include "stability/settings.h"

#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "stability/sensors.h"

namespace stability {

using apps::Program;
using apps::kExitUsage;
using apps::kExitRunError;

namespace {

// Non-negative decimal number of seconds or minutes ("90", "1.5").
bool ParseAmount(const std::string& text, double* value) {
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

Refusal Usage(const std::string& message) { return {kExitUsage, message}; }
Refusal CannotRun(const std::string& message) { return {kExitRunError, message}; }

// "0,2,5-7" -> {0, 2, 5, 6, 7}; an empty result is a refusal.
Refusal ParseCpuList(const std::string& text, std::vector<int>* cpus) {
  const std::string bad = "--cpus " + text + ": ";
  std::set<int> chosen;
  std::size_t at = 0;
  while (at <= text.size()) {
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
    if (last >= CPU_SETSIZE) return Usage(bad + "CPU " + std::to_string(last) + " does not exist.");
    for (long long cpu = first; cpu <= last; ++cpu) chosen.insert(static_cast<int>(cpu));
    at = comma + 1;
  }
  cpus->assign(chosen.begin(), chosen.end());
  return {};
}

// "a, b and c".
std::string Listed(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    if (i > 0) text += i + 1 == cpus.size() ? " and " : ", ";
    text += std::to_string(cpus[i]);
  }
  return text;
}

// MemAvailable of /proc/meminfo in KiB; -1 when unknown.
long long MemAvailableKiB() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return value;
  }
  return -1;
}

bool IsNoxel2m(const Program& program) { return std::string(program.name) == "Noxel-2M"; }

// Peak resident memory of one worker, measured at the largest choice with
// `--choice 4 --json` (peak_memory_kib: Noxel-2M 49,880 KiB, Noxel 19,960
// KiB), with some room to spare.
long long WorkerMemoryKiB(const Program& program) { return IsNoxel2m(program) ? 56 * 1024 : 24 * 1024; }

// Bytes a worker's folder holds at most: the digit file and the temporaries
// (Noxel-2M: two spilled transforms of FftLength doubles; Noxel: three term
// files of about the digit file's size), the reference and a held wrong file.
long long WorkerDiskBytes(const Program& program, int choice) {
  const long long digitFile = program.exactPrefix(choice).fileSize;
  return IsNoxel2m(program) ? 2 * digitFile + 2 * 8 * digitFile : 2 * digitFile + 3 * digitFile;
}

}  // namespace

// 65534 -> "65,534".
std::string Grouped(long long value) {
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
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::stoll(text);
  return true;
}

std::string TempParent(const StabilitySettings& settings) {
  if (!settings.parentDir.empty()) return settings.parentDir;
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

Refusal ParseStabilityOption(StabilitySettings& settings, const std::string& option, const std::string& text) {
  const std::string named = "--" + option + " " + text + ": ";
  if (option == "cpus") {
    settings.cpus.clear();
    if (text == "all") {
      settings.mode = StabilityMode::kAll;
    } else if (text == "cycle") {
      settings.mode = StabilityMode::kCycle;
    } else if (text == "cores") {
      settings.mode = StabilityMode::kCores;
    } else {
      settings.mode = StabilityMode::kList;
      return ParseCpuList(text, &settings.cpus);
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
    if (!ParseCount(text, &loops) || loops < 1) return Usage(named + "the number of loops per CPU is a whole number from 1.");
    settings.loopsPerCpu = static_cast<int>(loops);
    return {};
  }
  if (option == "choice") {
    long long choice = 0;
    const bool negative = text == "-1";
    if (!negative && (!ParseCount(text, &choice) || choice > 4)) return Usage(named + "the choice is 0, 1, 2, 3, 4 or -1.");
    settings.choice = negative ? -1 : static_cast<int>(choice);
    return {};
  }
  if (option == "minutes" || option == "per-cpu" || option == "pause") {
    double amount = 0;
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
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

double CycleTurnSeconds(const StabilitySettings& settings, int cpuCount) {
  if (settings.perCpuSeconds > 0) return settings.perCpuSeconds;
  if (settings.minutes > 0) return settings.minutes * 60 / std::max(cpuCount, 1);
  return 60;
}

Refusal CheckStabilitySettings(const Program& program, const StabilitySettings& settings, std::vector<int>* cpus) {
  if (settings.choice < -1 || settings.choice > 4) {
    return Usage("--choice " + std::to_string(settings.choice) + ": the choice is 0, 1, 2, 3, 4 or -1.");
  }
  if (settings.loopsPerCpu < 0) {
    return Usage("--loops " + std::to_string(settings.loopsPerCpu) + ": the number of loops per CPU is a whole number from 1.");
  }
  for (const auto& [name, value] : {std::pair{"--minutes", settings.minutes}, std::pair{"--per-cpu", settings.perCpuSeconds},
                                    std::pair{"--pause", settings.pauseSeconds}}) {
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
      chosen = OneCpuPerCore(allowed);
      break;
    case StabilityMode::kList: {
      if (settings.cpus.empty()) return Usage("--cpus: no CPU listed.");
      std::vector<int> outside;
      for (int cpu : settings.cpus)
        if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) outside.push_back(cpu);
      if (!outside.empty()) {
        std::string listed;
        for (int cpu : settings.cpus) {
          if (!listed.empty()) listed += ',';
          listed += std::to_string(cpu);
        }
        return Usage("--cpus " + listed + ": CPU " + Listed(outside) + (outside.size() == 1 ? " is" : " are") +
                     " not among the CPUs this process may use (" + Listed(allowed) + ").");
      }
      chosen = settings.cpus;
      break;
    }
  }

  // Workers that run at once: all of them, or one in the cycle modes.
  const bool cycle = settings.mode == StabilityMode::kCycle || settings.mode == StabilityMode::kCores;
  const long long atOnce = cycle ? 1 : static_cast<long long>(chosen.size());
  const long long needKiB = atOnce * WorkerMemoryKiB(program);
  const long long availableKiB = MemAvailableKiB();
  if (availableKiB >= 0 && needKiB > availableKiB) {
    return CannotRun("not enough memory: " + std::to_string(atOnce) + " worker" + (atOnce == 1 ? "" : "s") + " need " +
                     Grouped(needKiB / 1024) + " MiB, " + Grouped(availableKiB / 1024) + " MiB available.");
  }
  const std::string parent = TempParent(settings);
  struct statvfs room {};
  if (::statvfs(parent.c_str(), &room) != 0) {
    return CannotRun("no folder for the test: " + parent + ": " + std::strerror(errno) + ".");
  }
  const long long freeBytes = static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize);
  const long long needBytes = atOnce * WorkerDiskBytes(program, settings.choice);
  if (needBytes > freeBytes) {
    return CannotRun("not enough room in " + parent + ": the test needs " + Grouped(needBytes / (1024 * 1024) + 1) +
                     " MiB, " + Grouped(freeBytes / (1024 * 1024)) + " MiB free.");
  }
  if (cpus != nullptr) *cpus = chosen;
  return {};
}

}  // namespace stability
