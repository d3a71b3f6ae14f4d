// What a stability test is asked to do and whether this machine can do it:
// the settings (which CPUs, in what order, how long), their parsing from the
// command line's texts, and the checks before anything starts (values, the
// CPUs this process may use, memory, room for the workers' files).
#pragma once

#include <string>
#include <vector>

#include "run/program.h"

namespace stability {

enum class StabilityMode {
  kAll,    // every allowed CPU at once
  kCycle,  // one CPU at a time, in turn
  kCores,  // as kCycle, one logical CPU per physical core
  kList,   // the listed CPUs at once
};

enum class StabilityOrder { kSequential, kRandom };

struct StabilitySettings {
  StabilityMode mode = StabilityMode::kAll;
  std::vector<int> cpus;  // kList: the CPUs named (ascending, no repeats); else unused
  StabilityOrder order = StabilityOrder::kSequential;  // kCycle and kCores
  int choice = 4;                // selector index -1..4, as --choice
  int loopsPerCpu = 0;           // loops each CPU runs; 0 = no limit
  double minutes = 0;            // length of the whole test; 0 = no limit
  double perCpuSeconds = 0;      // kCycle/kCores: one CPU's turn; 0 = the default (see CycleTurnSeconds)
  double pauseSeconds = 0;       // idle time of a CPU between two of its loops
  bool stopOnError = false;      // a CPU that made an error runs no further loop
  // After a CPU's first machine error, this many loops of it alone (the
  // other CPUs start none meanwhile): persistent or intermittent.
  int retests = 0;
  std::string parentDir;         // where the private folder goes; empty = $TMPDIR or /tmp
  std::string logPath;           // JSON Lines log, appended and synced at every loop end; empty = none

  // kCycle and kCores: one CPU at a time, in turns.
  bool Cycles() const { return mode == StabilityMode::kCycle || mode == StabilityMode::kCores; }
};

// A refusal before anything starts: exitStatus kExitUsage (a bad value,
// named in the message) or kExitRunError (the machine cannot run the test:
// no usable CPU, not enough memory or disk room, no private folder).
// exitStatus 0 = accepted.
struct Refusal {
  int exitStatus = 0;
  std::string message;
  explicit operator bool() const { return exitStatus != 0; }
};

// Sets the field for one command-line option from its text: "cpus"
// ("all", "cycle", "cores" or a list such as "0,2,5-7"), "order"
// ("sequential", "random"), "per-cpu", "loops", "minutes", "pause",
// "retest", "choice", "dir", "log".  Refuses (kExitUsage) text that is not a value of
// the option, with a message naming it ("--cpus 3-1: ...").
Refusal ParseStabilityOption(StabilitySettings& settings, const std::string& option, const std::string& text);

// Ranges of the values (kExitUsage), then the machine: CPUs allowed by
// sched_getaffinity (a listed CPU outside them: kExitUsage naming it), memory
// (the workers that run at once × the program's per-worker need against
// /proc/meminfo MemAvailable and CgroupMemoryRoom) and room in the private
// folder's file system (RoomNeededBytes) (kExitRunError).
// On success `cpus` is the test's CPUs in their first visiting order.
Refusal CheckStabilitySettings(const run::Program& program, const StabilitySettings& settings, std::vector<int>* cpus);

// The CPUs this process may run on (sched_getaffinity), ascending.
std::vector<int> AllowedCpus();

// The turn of one CPU in the cycle modes: perCpuSeconds when set; else, with
// --minutes, the minutes shared out over the CPUs; else 60 s.
double CycleTurnSeconds(const StabilitySettings& settings, int cpuCount);

// "0-3, 5 and 7-9" for {0, 1, 2, 3, 5, 7, 8, 9} (ascending CPUs); without
// `prose` as the kernel writes a list, "0-3,5,7-9".
std::string CpuRanges(const std::vector<int>& cpus, bool prose = true);

// The kernel's CPU list format "0-3,6" -> {0, 1, 2, 3, 6}; false (and
// nothing set) for anything else or an empty list.
bool ParseCpuRanges(const std::string& text, std::vector<int>* cpus);

// CPUs of the machine (online) that this process may not use (its
// affinity, as set by taskset or a cgroup's cpuset): they are not tested.
std::vector<int> LeftOutCpus(const std::vector<int>& allowed);

// --retest at most: a persistent fault shows in a few.
constexpr int kMaxRetests = 100;

// Wrong digit files held, until a loop passes, to be compared with its file;
// later ones are not held (their position stays unknown).
constexpr int kHeldWrongFiles = 2;

// Bytes the private folder holds at most with `workersAtOnce` workers at
// `choice`: each worker's digit file and temporaries, the reference digit
// file and the held wrong files.
long long RoomNeededBytes(const run::Program& program, int choice, long long workersAtOnce);

// 65534 -> "65,534" (messages and details).
std::string Grouped(long long value);

// Whole non-negative number of at most 9 digits, all of `text`.
bool ParseCount(const std::string& text, long long* value);

// A wrong decimal the test harness asks for (NOXEL_TEST_FAULT=CPU:LOOP, or
// CPU:LOOP:RETESTS): that loop of that CPU (0: the reference loop) changes
// one decimal before its check, and so do the first RETESTS of its retests.
struct TestFault {
  int cpu = -1, loop = -1;  // -1: none
  int retests = 0;
  // The loop `loop` of `cpu` (a retest: its number from 1, else 0) is to go
  // wrong.
  bool Hits(int cpu, int loop, int retest) const;
};

// NOXEL_TEST_FAULT's text (not empty) as a TestFault; a refusal
// (kExitUsage) that names the variable when it is not CPU:LOOP[:RETESTS].
Refusal ParseTestFault(const std::string& text, TestFault* fault);

// The folder the private folder goes into: the settings' parent, else
// $TMPDIR, else /tmp.
std::string TempParent(const StabilitySettings& settings);

}  // namespace stability
