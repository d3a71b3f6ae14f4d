#include "platform/run_files.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/signals.h"

namespace platform {

namespace {

// A slot is read by the signal handler only while `state` is kNoted; the
// thread fills the other fields before it publishes them, and takes a slot
// back by setting kFree first.
enum SlotState : int { kFree = 0, kFilling = 1, kNoted = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char name[kRunFileNameMax + 1];
  dev_t dev;
  ino_t ino;
  std::uint64_t sequence;
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' state");

Slot Slots[kRunFileSlots];
std::uint64_t NextSequence = 1;

char ProgramName[64] = "";
InterruptScope Scope = InterruptScope::kProcess;
// Runs holding their folder's files now (RunHoldsFiles).
std::atomic<int> RunsHoldingFiles{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the count");
// The thread that installed the handlers and makes the run's files: it
// holds the signals while a file is created and noted, which another
// thread's mask knows nothing of.
pid_t RunThread = 0;
// The run's digit file is written (MarkResultWritten), and the signal kept
// since (kProcess).
std::atomic<bool> ResultWritten{false};
std::atomic<int> Deferred{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");
// Standard error is a terminal: the line starts on a line of its own, after
// the "^C" the terminal echoed and any "calculating..." line.
bool ErrorIsTerminal = false;

Slot* Find(const std::string& name) {
  for (Slot& slot : Slots) {
    if (slot.state.load(std::memory_order_acquire) == kNoted && name == slot.name) return &slot;
  }
  return nullptr;
}

// True when `name` leads to the regular file (dev, ino), not through a link.
bool StillThere(const char* name, dev_t dev, ino_t ino) {
  struct stat st;
  return ::lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

// Async-signal-safe text output: no stdio, no allocation.
void Put(char* line, std::size_t& used, std::size_t room, const char* text) {
  while (*text != '\0' && used + 1 < room) line[used++] = *text++;
}


void OnInterrupt(int signal) {
  const int savedErrno = errno;
  // A signal for the process may reach any thread not blocking it (the
  // window's toolkit has threads of its own): hand it to the run's thread,
  // which takes it once no file is half noted.
  if (RunThread != 0 && static_cast<pid_t>(::syscall(SYS_gettid)) != RunThread) {
    ::syscall(SYS_tgkill, ::getpid(), RunThread, signal);
    errno = savedErrno;
    return;
  }
  if (Scope == InterruptScope::kWhileRunsHoldFiles && RunsHoldingFiles.load() == 0) {
    // No run: the signal ends the process as it would without a handler,
    // once this handler returns and the signal is unblocked.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = savedErrno;
    return;
  }
  const bool written = ResultWritten.load();
  if (written && Scope == InterruptScope::kProcess && Deferred.load() == 0) {
    // The run is done but for its report: it ends as it would have.
    Deferred.store(signal);
    errno = savedErrno;
    return;
  }
  char line[1024];
  std::size_t used = 0;
  if (ErrorIsTerminal) Put(line, used, sizeof line, "\n");
  Put(line, used, sizeof line, ProgramName);
  Put(line, used, sizeof line, ": interrupted (");
  Put(line, used, sizeof line, InterruptName(signal));
  Put(line, used, sizeof line, written ? ") after the digit file was written; " : "); ");
  bool allGone = true;
  for (Slot& slot : Slots) {
    if (slot.state.load(std::memory_order_acquire) != kNoted) continue;
    if (!StillThere(slot.name, slot.dev, slot.ino)) continue;
    if (::unlink(slot.name) == 0 || errno == ENOENT) continue;
    Put(line, used, sizeof line, allGone ? "could not remove " : ", ");
    Put(line, used, sizeof line, slot.name);
    allGone = false;
  }
  if (allGone) Put(line, used, sizeof line, written ? "no other files of the run are left" : "no files of the run are left");
  line[used++] = '\n';
  ssize_t ignored = ::write(STDERR_FILENO, line, used);
  (void)ignored;
  errno = savedErrno;
  ::_exit(128 + signal);
}

}  // namespace

const char* InterruptName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

void MarkResultWritten() { ResultWritten.store(true); }

int DeferredInterrupt() { return Deferred.load(); }

std::uint64_t NoteRunFile(const std::string& name, FileId id) {
  const std::uint64_t sequence = NextSequence++;
  if (name.size() > kRunFileNameMax) return sequence;
  ForgetRunFile(name);
  Slot* free = nullptr;
  for (int pass = 0; pass < 2 && free == nullptr; ++pass) {
    for (Slot& slot : Slots) {
      int expected = kFree;
      if (slot.state.compare_exchange_strong(expected, kFilling)) {
        free = &slot;
        break;
      }
    }
    // Full: notes of files that are gone (removed by a test, a directory
    // deleted under them) make room.
    if (free == nullptr && pass == 0) {
      for (Slot& slot : Slots) {
        if (slot.state.load() == kNoted && !StillThere(slot.name, slot.dev, slot.ino)) slot.state.store(kFree);
      }
    }
  }
  if (free == nullptr) return sequence;
  std::memcpy(free->name, name.c_str(), name.size() + 1);
  free->dev = id.dev;
  free->ino = id.ino;
  free->sequence = sequence;
  free->state.store(kNoted, std::memory_order_release);
  return sequence;
}

void ForgetRunFile(const std::string& name) {
  if (Slot* slot = Find(name)) slot->state.store(kFree, std::memory_order_release);
}

bool NotedRunFile(const std::string& name, FileId& id) {
  const Slot* slot = Find(name);
  if (slot == nullptr) return false;
  id = FileId{slot->dev, slot->ino};
  return true;
}

std::uint64_t NextRunFileSequence() { return NextSequence; }

int RemoveRunFile(const std::string& name, std::uint64_t first) {
  Slot* slot = Find(name);
  if (slot == nullptr || slot->sequence < first) return 0;
  int error = 0;
  if (StillThere(slot->name, slot->dev, slot->ino) && ::unlink(slot->name) != 0 && errno != ENOENT) error = errno;
  slot->state.store(kFree, std::memory_order_release);
  return error;
}

void InstallInterruptCleanup(const char* program, InterruptScope scope) {
  std::strncpy(ProgramName, program, sizeof ProgramName - 1);
  ErrorIsTerminal = ::isatty(STDERR_FILENO) != 0;
  Scope = scope;
  RunThread = static_cast<pid_t>(::syscall(SYS_gettid));
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // One clean-up at a time: a second signal waits for the first's _exit.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) CatchSignal(signal, action);
}

RunHoldsFiles::RunHoldsFiles() {
  ResultWritten.store(false);  // a new run: nothing of it written yet
  RunsHoldingFiles.fetch_add(1);
}

RunHoldsFiles::~RunHoldsFiles() { RunsHoldingFiles.fetch_sub(1); }

void Warn(const char* text) {
  const char* pieces[] = {ProgramName, ProgramName[0] != '\0' ? ": warning: " : "warning: ", text, "\n"};
  char line[1024];
  std::size_t used = 0;
  for (const char* piece : pieces) Put(line, used, sizeof line, piece);
  if (line[used - 1] != '\n') line[used - 1] = '\n';  // cut short: still one line
  for (std::size_t done = 0; done < used;) {
    const ssize_t n = ::write(STDERR_FILENO, line + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to say it
    done += static_cast<std::size_t>(n);
  }
}

InterruptsHeld::InterruptsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &old_);
}

InterruptsHeld::~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace platform
