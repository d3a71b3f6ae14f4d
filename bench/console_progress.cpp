/*
 * Checks the command line of a whole-run benchmark, moves into DIR if given, and hands the run to
 * the headless runner with the chosen index.
 */
#include "bench/console_progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

int RunWholeBenchmark(int argc, char** argv, const char* name, const run::Program& program) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s INDEX [DIR]   (INDEX 0..4, or -1)\n", name);
    return run::kExitUsage;
  }
  char* end = nullptr;
  const long index = std::strtol(argv[1], &end, 10);
  // Text after the number, as in "2x", leaves *end nonzero and gives the usage status.
  if (*end != '\0' || index < -1 || index > 4) {
    std::fprintf(stderr, "%s: INDEX must be 0..4 or -1\n", name);
    return run::kExitUsage;
  }
  if (argc == 3 && ::chdir(argv[2]) != 0) {
    std::perror(argv[2]);
    return run::kExitUsage;
  }
  apps::RunOptions options;
  options.choice = static_cast<int>(index);
  // Progress is shown live only when stdout is a terminal.
  options.live = ::isatty(STDOUT_FILENO) != 0;
  return apps::RunHeadless(program, program.start, options, stdout, stderr);
}

}  // namespace bench
