// What both programs' windows share, filled in by each program's own units
// (apps/noxel, apps/noxel2m): the main window's profile made from the
// program's description, the stability-test window's setup, and main.
#pragma once

#include <string>
#include <vector>

#include "apps/headless_run.h"
#include "window/form1.h"
#include "window/stability_window.h"

namespace apps {

// A program's main window: caption the program's name, the selector's
// `entries` and `aboutText` (source texts marked under "FormProfile");
// START runs the program's engine, checks the digits as --choice checks
// them and records the run in the results file; ツール > 安定性テスト opens
// the stability-test window whose workers are this program.
window::FormProfile MainWindowProfile(const Program& program, const char* version, std::vector<std::string> entries,
                                      std::string aboutText);

// The stability-test window's setup for `program`: the main window's
// selector `entries`, its workers `executable` (empty: this program), each
// test appended to the results file (results.h) and this process's workers
// marked (MarkWorkersOfThisProcess).
window::StabilitySetup StabilityWindowSetup(const Program& program, const char* version,
                                            std::vector<std::string> entries, std::string executable = {});

struct WindowEntry {
  const Program& program;
  const char* version;
  const char* desktopId;    // "io.github.noxel.Noxel": the desktop entry's name
  const char* windowClass;  // its StartupWMClass
  const window::FormProfile& (*profile)();  // the program's main-window unit
};

// main of either program: options run without a window (ProgramMain);
// otherwise the main window in the user's language under its desktop
// entry, and with --stress-window its stability-test window opened once it
// shows.
int WindowProgramMain(int argc, char** argv, const WindowEntry& entry);

}  // namespace apps
