// What both programs' windows are handed from here: the stability-test
// window's results file and workers.
#pragma once

#include <string>
#include <vector>

#include "apps/headless_run.h"
#include "window/stability_window.h"

namespace apps {

// The stability-test window's setup for `program`: the main window's
// selector `entries`, its workers `executable` (empty: this program), each
// test appended to the results file (results.h) and this process's workers
// marked (MarkWorkersOfThisProcess).
window::StabilitySetup StabilityWindowSetup(const Program& program, const char* version,
                                            std::vector<std::string> entries, std::string executable = {});

}  // namespace apps
