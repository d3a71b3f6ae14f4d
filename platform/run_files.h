// The files a run has created and not yet removed or renamed: temporaries,
// the digit file's ".part" text and the lock file.  The file layer fills and
// empties the table as it creates, removes and renames them; an interrupting
// signal (SIGINT, SIGTERM, SIGHUP) removes those still there and ends the
// process, and a run that stops on an error removes its temporaries
// (RemoveRunFile, from platform::RunLock).
//
// The table is a fixed array of kRunFileSlots entries (name relative to the
// current directory, at most kRunFileNameMax bytes, and the device and inode
// the file had when it was created), so that the signal handler can walk it
// with async-signal-safe calls only (lstat, unlink, write, _exit, raise).  A file is
// removed only while its name still leads to that very inode and it is a
// regular file: whatever someone else put at the name since is left alone.
// One thread; the handler interrupts it between any two instructions.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kRunFileSlots = 32;
inline constexpr std::size_t kRunFileNameMax = 255;

// Device and inode of a file: the file itself, whatever name leads to it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Notes that this process created the file `name` with identity `id`; a
// note of the same name is replaced.  Returns a sequence number that grows
// with every note (see RemoveRunFile).  When every slot holds a file
// that still exists the note is dropped: the file is then only removed by the
// code that made it, or by the next run's clean-up.
std::uint64_t NoteRunFile(const std::string& name, FileId id);
// Drops the note of `name` (removed or renamed by its owner).
void ForgetRunFile(const std::string& name);
// The identity noted for `name`, or false when there is none.
bool NotedRunFile(const std::string& name, FileId& id);
// Sequence number the next note will get.
std::uint64_t NextRunFileSequence();
// Removes the file `name` if it was noted with a sequence number at or above
// `first` and the name still leads to that regular file; drops the note.
// Returns errno of a removal that failed (a name already gone is no
// failure), else 0.
int RemoveRunFile(const std::string& name, std::uint64_t first = 0);

// Where an interruption ends a run: a run without a window is the whole
// process; the window process runs one only while a run holds its folder
// (RunLock), and otherwise ends as the signal's default action ends it.
enum class InterruptScope { kProcess, kWhileRunsHoldFiles };

// Handlers for SIGINT, SIGTERM and SIGHUP (each unless it was ignored at
// start, platform/signals.h): every noted file still in place is removed, one
// line "<program>: interrupted (SIGINT); no files of the run are left" goes to
// standard error (naming any file that could not be removed instead), and the
// process ends with status 128 + the signal number.  With
// kWhileRunsHoldFiles and no run holding files, the signal's default action
// ends the process instead.  `program` is copied; it also prefixes Warn's
// lines.
//
// Once the run's digit file is written (MarkResultWritten), an interruption
// no longer stops the run, which is done: with kProcess the first signal is
// kept for DeferredInterrupt and the run goes on to its end and report (a
// second one ends the process at once); otherwise, and for that second
// signal, the line says "interrupted (SIGTERM) after the digit file was
// written; no other files of the run are left" and the status is 128 + the
// signal.
void InstallInterruptCleanup(const char* program, InterruptScope scope = InterruptScope::kProcess);

// The run's digit file is in place (or set aside as wrong digits), with the
// interrupting signals held: nothing an interruption could still remove
// changes the run's result.  A new RunHoldsFiles clears it.
void MarkResultWritten();
// The interrupting signal kept after MarkResultWritten (kProcess), or 0.
int DeferredInterrupt();
// SIGINT, SIGTERM or SIGHUP by name; "signal" for any other.
const char* InterruptName(int signal);

// Marks a run as holding its folder's files from construction to
// destruction (RunLock holds one), for kWhileRunsHoldFiles.
class RunHoldsFiles {
 public:
  RunHoldsFiles();
  ~RunHoldsFiles();
  RunHoldsFiles(const RunHoldsFiles&) = delete;
  RunHoldsFiles& operator=(const RunHoldsFiles&) = delete;
};

// One line "<program>: warning: <text>" on standard error (the program as
// given to InstallInterruptCleanup, if it was called): for what does not
// change a run's result, such as a temporary that could not be removed after
// the digit file was in place.  Takes no memory, so it works when none is
// left.
void Warn(const char* text);

// Blocks the interrupting signals from construction to destruction, so that
// a file created and noted in between is never left unnoted.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace platform
