// Results that last: every finished run and stability test, from the window
// or the command line, appends one JSON object as one line to the results
// file, $XDG_DATA_HOME/noxel/results.jsonl (QStandardPaths' generic data
// folder, ~/.local/share by default).  `--history` reads it back.
//
// A line is written with one write(2) on a file opened for appending and
// synced, so lines of programs that end at the same time do not mix and a
// machine that freezes afterwards keeps them; after a line cut by a crash the
// next one starts on a line of its own.  The file is used only where it is a
// regular file, opened without waiting (a FIFO at its name is refused).
// Recording never fails a run: a full disk, a read-only home or a lack of
// memory costs one warning line on stderr.
//
// Fields of every line: "kind" ("run" or "stability"), "source" ("window" or
// "command line"), "program", "version", "choice", "processor", "time"
// (local time, ISO 8601 with its offset).  A run adds "steps" (label,
// seconds), "total_seconds" and "verification" (passed, outcome "passed",
// "differ" or "unreadable", decimals_checked); a stability test adds
// "settings" (a summary), "cpus", "loops", "errors", "seconds" and "verdict"
// (StabilityRecord, stability/report.h).
#pragma once

#include <QJsonObject>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/headless_run.h"

namespace apps {

// The results file's path; nothing is created.
std::string ResultsPath();

// Appends `record` as one line, creating the folder as needed; "time" and
// "processor" are filled in when missing.  On failure writes one line
// "<program>: results not recorded: <path>: <reason>" to `err` (when not
// null) and returns false; never throws.
bool AppendResult(QJsonObject record, std::FILE* err);

// A whole run's record.  `verification` is Verification::Outcome.
QJsonObject RunRecord(const Program& program, const char* version, const char* source, int choice,
                      const std::vector<StepTime>& steps, double totalSeconds, Verification::Outcome verification,
                      const ExactPrefix& expected);

// Set in the environment of a process that starts stability-test workers:
// each worker is a whole run of this program, and the test records itself
// once at its end instead.  RecordHeadlessRun leaves such runs out.
constexpr const char* kWorkerMark = "NOXEL_STABILITY_WORKER";
void MarkWorkersOfThisProcess();

// The end of a `--choice` run: its record, unless this process is a
// stability-test worker.
void RecordHeadlessRun(const Program& program, const RunOptions& options, const ConsoleProgress& progress,
                       const ExactPrefix& expected, Verification::Outcome verification, std::FILE* err);

struct History {
  std::vector<QJsonObject> records;  // in file order: oldest first
  std::vector<std::string> notes;    // "line 7: not a JSON object", one per skipped line
  std::string error;                 // why the file could not be read ("Permission denied"), or empty
};

// Reads the results file at `path`; a missing file is an empty history, one
// that cannot be read (no permission, a directory, not a regular file) an
// empty history with `error` set.
History ReadHistory(const std::string& path);

// The newest record of the results file at `path` for which `wanted` is
// true, read backwards from the end in pieces, so that its time does not
// grow with the file's size (lines that are not JSON objects are passed
// over); none when there is none or the file is missing.  A file that cannot
// be read gives none with `error` set.
std::optional<QJsonObject> NewestRecord(const std::string& path, const std::function<bool(const QJsonObject&)>& wanted,
                                        std::string* error);

// --history: the results as a table, newest last, or with `json` as one JSON
// array; skipped lines noted on `err`.  Returns an ExitStatus: kExitOk also
// when there is nothing yet, kExitRunError with a line on `err` when the
// file cannot be read.
int PrintHistory(const char* programName, bool json, std::FILE* out, std::FILE* err);

}  // namespace apps
