// The --json report: the ended (or running) test as one JSON object.
#pragma once

#include <string>

#include "stability/controller.h"

namespace stability {

// Program, version, settings, processor, kernel (uname), start and end
// time, single-CPU loop time, per CPU (loops, errors with kind, loop, time
// and detail, loop time statistics, busy mark, sensor peaks) and the
// verdict.  --json prints it.
std::string StabilityJson(const StabilityTest& test, const char* version);

}  // namespace stability
