// A stability test the machine (or the program) did not live through, told
// at the next start and continued on request: the state file's settings as
// the test's settings, what interrupted it, the sentence that says so, its
// record in the results file, and its loops carried over into a new test.
//
// The state file (stability/state_file.h) holds the settings as
// name/value pairs: program, source ("command line", "window"), cpus
// ("all", "cycle", "cores" or a list), order, seed (of the random order),
// choice, loops, minutes, per_cpu, pause, retest, stop_on_error, dir, log;
// the texts are those the command line takes.  A name a test did not set is
// left out (older files have no retest: none).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/program.h"
#include "stability/outcome.h"
#include "stability/settings.h"
#include "stability/state_file.h"
#include "stability/system_roots.h"

namespace stability {

// The texts a machine stop and a stopped program leave as a loop's detail.
inline constexpr const char* kMachineStoppedDetail = "machine stopped during the loop";
inline constexpr const char* kProgramStoppedDetail = "the program was stopped during the loop";

StateSettings StateSettingsOf(const run::Program& program, const StabilitySettings& settings,
                              const std::string& source, unsigned seed);

struct InterruptedTest {
  TestState state;
  InterruptionCause cause = InterruptionCause::kUnknown;
  StabilitySettings settings;
  std::string source;  // "command line", "window"
  unsigned seed = 0;   // of the random order
  std::string text;    // InterruptionText with the CPUs' places
  // The CPU whose loop was running (the cycle modes run one); -1: none.
  int Cpu() const { return state.running.empty() ? -1 : state.running.begin()->first; }
  // A machine error: the machine restarted during the test.
  bool MachineStopped() const { return cause == InterruptionCause::kMachineRestarted; }
};

// The settings of `state`, when it is a test of `program` whose settings
// read back whole; otherwise false with *why.
bool InterruptedTestOf(const TestState& state, const run::Program& program, const std::string& bootIdNow,
                       const SystemRoots& roots, InterruptedTest* test, std::string* why);

struct Interruptions {
  std::vector<InterruptedTest> tests;  // this program's, oldest first
  std::vector<std::string> ignored;    // "<path>: <reason>": files not trusted
};

// The interrupted tests of `program` in StateFolder(), the boot id read
// under `roots`.
Interruptions FindInterruptedTests(const run::Program& program, const SystemRoots& roots);

// The interrupted test's loops as statistics of its CPUs (by CPU): passed
// loops, errors under the kind of the CPU's first error, environment stops,
// and the loop that was running as a machine error (kHang,
// HangCause::kMachineStopped) after a restart, as an environment stop
// otherwise.  Every record is `carried`.
void CarryOver(const InterruptedTest& test, std::vector<CpuStats>& cpus);

}  // namespace stability
