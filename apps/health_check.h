// --health-check: the machine's health as the last stability test found it,
// read from the results file and the state files without running anything,
// for a cluster scheduler's node health check (Slurm's HealthCheckProgram),
// a node-problem-detector plugin or a Nagios-style check.
//
// One line on stdout and the exit status those tools read:
//   0 "healthy: ..."   the newest stability test of this program passed;
//   1 "unhealthy: ..." it found a machine error (the verdict names the CPU
//                      and its core), or a test the machine did not live
//                      through is not yet resumed or discarded;
//   2 "unknown: ..."   no test recorded, the newest one could not test, or
//                      the files cannot be read.
#pragma once

#include <cstdio>

#include "run/program.h"

namespace apps {

enum HealthStatus : int { kHealthy = 0, kUnhealthy = 1, kHealthUnknown = 2 };

int HealthCheck(const run::Program& program, std::FILE* out);

}  // namespace apps
