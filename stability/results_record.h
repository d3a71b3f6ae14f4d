// A stability test's records in the results file (apps/results.h): one
// for a test that ended, one for a test the next start found interrupted.
#pragma once

#include <QJsonObject>

#include "run/program.h"
#include "stability/controller.h"
#include "stability/resume.h"

namespace stability {

// The test's record, once it has ended: settings (a summary), CPUs with
// their names, the processor (model, family/model/stepping, microcode),
// loops, errors, environment stops, CPUs not tested, retests, hardware
// errors, seconds and verdict.
QJsonObject StabilityRecord(const StabilityTest& test, const run::Program& program, const char* version,
                            const char* source);

// An interrupted test's record, made at the next start: its settings and
// carried counts, "ended_by" ("machine stop", "program stopped" or
// "unknown"), the CPUs whose loops were running ("interrupted_cpus"), its
// start ("started") and the sentence that tells it as its verdict;
// exit_status 4 after a machine stop, else 3.
QJsonObject InterruptedRecord(const InterruptedTest& test, const run::Program& program, const char* version);

}  // namespace stability
