// The programs' command line, the Qt way (QCommandLineParser).  Without
// arguments the window starts as it always has; with arguments nothing
// creates a GUI application object, so every option works without a
// display.
//
//   --help, --version      print and exit 0
//   --choice N             a whole run without a window (N = 0..4, or -1 as
//                          for typed text), progress lines, verification
//   --json                 with --choice: one JSON object at the end instead
//   --history              the results file as a table (with --json: an array)
//   --stress-window        the window with its stability-test window open
//
// Exit statuses: see ExitStatus in apps/headless_run.h.
#pragma once

#include <functional>

#include "apps/headless_run.h"

namespace apps {

// Starts the window and runs its event loop; returns the exit status.
using WindowStart = std::function<int(int& argc, char** argv)>;

// main of either program.
int ProgramMain(int argc, char** argv, const Program& program, const char* version, const WindowStart& startWindow);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.
void OpenClosedStandardStreams();

// True after ProgramMain was given --stress-window, before it starts the
// window: the stability-test window opens with the main window.
bool StressWindowRequested();

// True when the environment names a display or a Qt platform plugin
// (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set and not empty).
bool DisplayAvailable();

}  // namespace apps
