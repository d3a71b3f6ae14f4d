// Whole-run benchmarks on the programs' own headless runner
// (apps/headless_run.h): each step's label and time, the total, the peak
// memory and the check of the digit file.
#pragma once

#include "apps/headless_run.h"

namespace bench {

// main of a whole-run benchmark: NAME INDEX [DIR] runs the program once for
// the selector index INDEX (0..4, or -1 for typed text), in DIR if given, as
// `NAME --choice INDEX` would.  Returns the process's exit status
// (run::ExitStatus).
int RunWholeBenchmark(int argc, char** argv, const char* name, const run::Program& program);

}  // namespace bench
