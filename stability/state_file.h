// The state of a running stability test, kept on disk so that a test the
// machine (or the program) did not live through can be told and resumed at
// the next start: a freeze or a reboot during a loop is the most common way
// an aggressive per-core setting fails.  One concern in one file (hence its
// length): the format is written and read in the same place.
//
// One file per test, $XDG_STATE_HOME/noxel/stability-YYYYmmdd-HHMMSS-PID.state
// (~/.local/state/noxel/ by default; folders made 0700, the file 0600).  Its
// test holds an exclusive flock on it while it runs, so a reader tells a
// test that is running in another process (locked) from one whose process
// is gone (the kernel dropped the lock).  A file is always made whole under
// a hidden name (".stability-XXXXXX"), synced, locked and only then given
// its name, so a reader never sees a half-written file.
//
// Format: text, one record per line, a record's name then fields
// "name=value" separated by single spaces; in names and values the bytes
// '%', '=', space, controls and DEL are written %XX (hex).
//   test format=1 started=UNIX boot_id=ID pid=PID     first line, always
//   setting name=NAME value=VALUE                     the test's settings, in order
//   counts cpu=C passed=N errors=N stops=N last_loop=L [first_error_loop=L first_error=TEXT]
//                                                     loops carried over (a resume, a rewrite)
//                       [retests=N retests_failed=N]
//   start cpu=C loop=L [retest=R] time=UNIX           synced before the loop starts (loop 0: the reference loop;
//                                                     retest R >= 1: a retest of the failed loop L)
//   end cpu=C loop=L [retest=R] time=UNIX outcome=passed|error|stop|cancelled [detail=TEXT]
//   reported                                          a later start recorded the interruption
//   finished time=UNIX ending=TEXT                    the test ended in a way it saw
// A test appends "start"/"end" records and syncs them (Commit); when the
// file has grown to four times its last whole size (at least 256 KiB) it is
// rewritten as test, settings, counts and the loops still running, so a
// 24-hour test on many CPUs keeps a small file.
//
// Reading trusts nothing: a link at the file's name is not followed, a file
// of another user, not a regular file or larger than 64 MiB is ignored with
// its reason, and so is a file with a line that does not parse, except a
// last line without its line end, which a crash cut while it was written
// (it is put aside, with a note).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "stability/system_roots.h"

namespace stability {

using StateSettings = std::vector<std::pair<std::string, std::string>>;  // name, value

// A loop's end as its record keeps it (coarser than outcome.h's LoopOutcome).
enum class RecordedOutcome {
  kPassed,
  kMachineError,     // "error": wrong digits, a crash, a hang, ...
  kEnvironmentStop,  // "stop": killed, starved or stopped from outside
  kCancelled,        // the test itself ended the loop (a stop, stop-on-error): not counted
};

struct CpuCounts {
  long long passed = 0;
  long long errors = 0;
  long long stops = 0;
  long long lastLoop = 0;        // the highest loop number started
  long long firstErrorLoop = 0;  // 0: no error
  std::string firstError;        // "wrong digits", "machine stopped during the loop"
  // Retests after the first error (--retest): run, and of those failed.
  // They are no loops: the counts above leave them out.
  long long retests = 0;
  long long retestsFailed = 0;
};

struct RunningLoop {
  long long loop = 0;
  std::int64_t time = 0;  // when it started (Unix seconds)
  int retest = 0;         // >= 1: a retest of the failed loop `loop`
};

struct TestState {
  std::string path;
  std::int64_t started = 0;  // Unix seconds
  std::string bootId;        // the boot the records since the last rewrite were written in; "" unknown
  long long pid = 0;
  StateSettings settings;
  std::map<int, CpuCounts> counts;     // by CPU
  std::map<int, RunningLoop> running;  // started and not ended, by CPU
  bool reported = false;
  bool finished = false;
  std::string ending;  // of a finished test
  std::string note;    // what reading put aside ("the last line was cut ...")

  // The value of a setting; null when the test has none of that name.
  const std::string* Setting(const std::string& name) const;
};

// $XDG_STATE_HOME/noxel when $XDG_STATE_HOME is an absolute path, else
// ~/.local/state/noxel; "" when there is no home.
std::string StateFolder();
// What StateFolder stands under: the folder $XDG_STATE_HOME names (made as
// needed, as the user asked for it), or the home folder ("" without
// either).
std::string StateBase();
// The home folder StateFolder falls back to, which a test never makes: a
// HOME pointing nowhere means the state is not kept.  "" with
// $XDG_STATE_HOME set.
std::string StateHomeToExist();

// The kernel's boot id (sys/kernel/random/boot_id under the proc root);
// "" when it cannot be read or does not look like one.
std::string ReadBootId(const SystemRoots& roots);

// The running test's file.  Records are kept in memory until Commit, which
// writes them with one write and syncs the file: the controller records the
// loops about to start (and those that ended), commits, then starts them.
// Destroying it without Finish leaves the test unfinished on disk, as a
// crash would.  Methods that return false say why in *error.
class StateFile {
 public:
  StateFile() = default;
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // A new test's file in `folder`.
  bool Create(const std::string& folder, const StateSettings& settings, const std::string& bootId,
              std::int64_t now, std::string* error);
  // Continues an interrupted test (from FindUnfinished) in its own file: its
  // settings and start, CarriedCounts for `bootId` as its counts.  Fails when
  // another process took the test first.
  bool Resume(const TestState& interrupted, const std::string& bootId, std::string* error);

  // `retest` >= 1 for a retest of the failed loop `loop`.
  void LoopStarted(int cpu, long long loop, std::int64_t time, int retest = 0);
  void LoopEnded(int cpu, long long loop, RecordedOutcome outcome, const std::string& detail, std::int64_t time,
                 int retest = 0);
  // Writes and syncs what was recorded since the last Commit.  After a
  // failed write the next Commit rewrites the whole file.
  bool Commit(std::string* error);
  // Marks the test finished (`ending`: "end", "stopped", "error", ...),
  // syncs, removes the file.
  bool Finish(const std::string& ending, std::int64_t time, std::string* error);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return state_.path; }
  const TestState& State() const { return state_; }  // as the file will read after Commit

 private:
  bool Publish(bool replace, bool* exists, std::string* error);
  void Close();

  TestState state_;
  std::string folder_;
  std::string pending_;  // records not yet written
  int fd_ = -1;
  std::int64_t size_ = 0;       // bytes in the file
  std::int64_t wholeSize_ = 0;  // after the last rewrite
  bool rewrite_ = false;        // a write failed: the file's end is unknown
};

enum class StateRead {
  kUnfinished,  // its process is gone and it was not finished
  kFinished,
  kRunning,     // locked by the process running it
  kGone,        // removed meanwhile (its test finished)
  kIgnored,     // not a state file to trust; *reason says why
};

StateRead ReadState(const std::string& path, TestState* state, std::string* reason);

struct Unfinished {
  std::vector<TestState> tests;      // oldest first
  std::vector<std::string> ignored;  // "<path>: <reason>"
};

// The unfinished tests in `folder` whose process is gone.  Removes the files
// of finished tests and hidden files left by a crash while one was written.
Unfinished FindUnfinished(const std::string& folder);

// Notes that the interruption was recorded (results file), so that the next
// start does not record it again; the test can still be resumed.
bool MarkReported(const std::string& path, std::string* error);
// Removes an unfinished test's file (the user chose not to resume it).
bool Discard(const std::string& path, std::string* error);

enum class InterruptionCause {
  kMachineRestarted,  // the boot id changed: a freeze, a reset, a panic
  kProgramStopped,    // the same boot: only the program was killed
  kUnknown,           // a boot id is missing
};

InterruptionCause CauseOf(const TestState& state, const std::string& bootIdNow);

// The counts a resumed test carries over: the loops that were running count
// as machine errors ("machine stopped during the loop") when the machine
// restarted, as environment stops otherwise.  A retest that was running
// counts as a failed retest when the machine restarted (its CPU already has
// its error), and not at all otherwise.
std::map<int, CpuCounts> CarriedCounts(const TestState& state, InterruptionCause cause);

// "the test started 2026-12-17 21:04 did not end: the machine stopped during
// CPU 5 (core 2, thread 1), loop 3" (local time; "the program was stopped"
// for the same boot; "retest 2 of loop 3" during a retest; several CPUs
// separated by "; ", at most four named).
// `cpuName` names a CPU; "CPU N" when empty.
std::string InterruptionText(const TestState& state, InterruptionCause cause,
                             const std::function<std::string(int cpu)>& cpuName = {});

}  // namespace stability
