// The stability test on the command line: `--stress` and its options, the
// live report while it runs, the summary or the JSON object at the end.
#pragma once

#include <QCommandLineParser>

#include "run/program.h"

namespace apps {

// Adds --stress, --cpus, --order, --per-cpu, --loops, --minutes, --pause,
// --stop-on-error, --dir, --log, --resume and --resume-retry (--choice and
// --json are the program's).
void AddStabilityOptions(QCommandLineParser& parser);

// The first option of the test other than --stress that is set ("cpus"),
// or an empty string: they need --stress.
QString StabilityOptionSet(const QCommandLineParser& parser);

// Runs the test the parsed options describe and returns the exit status
// (StabilityVerdict::ExitStatus): 0 every CPU tested without an error (also
// when stopped by Ctrl-C or SIGTERM), 4 a machine error, 3 a run error, an
// environment stop, a CPU not tested or a test that could not run, 2 a bad
// option value (nothing started).
// --history: the interrupted tests of `program` on stderr, every one, and
// those not yet reported recorded in the results file.
void ReportInterruptions(const run::Program& program, const char* version);

int RunStabilityCommand(const QCommandLineParser& parser, const run::Program& program, const char* version);

}  // namespace apps
