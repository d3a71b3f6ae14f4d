// One worker of a stability test: a process of the program's executable
// running one loop (`<exe> --choice N --json`) pinned to one logical CPU, in
// its CPU's folder, in a process group of its own, ended with its controller
// (parent-death signal).  What it printed and how it ended are read back
// here; what the end means is the controller's business.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace stability {

// Exit status of a worker that could not be started (pinning, folder, exec).
constexpr int kWorkerStartFailed = 127;

struct WorkerLaunch {
  std::string executable;         // run with execv; "/proc/self/exe" is this program, even if replaced since
  std::vector<std::string> args;  // argv, argv[0] included
  int cpu = 0;                    // the one logical CPU it may run on
  std::string folder;             // its working directory
  std::string outPath, errPath;   // its stdout and stderr: created or truncated, never through a link
};

// Starts the worker with stdin on /dev/null, no signal blocked but the
// fault signals (which the program unblocks once it tells who sent one:
// platform/fault_signals.h), SIGPIPE at its default and SIGTERM on the
// caller's death.  Returns its pid, or -1
// with errno set when no process was made.  A child that cannot pin itself,
// enter its folder or start the program says so on its stderr and exits
// with kWorkerStartFailed.
pid_t StartWorker(const WorkerLaunch& launch);

// A descriptor that polls readable once child `pid` has ended; -1 where the
// kernel has no pidfd_open.
int PidfdOpen(pid_t pid);

// What the kernel says of a running (or ended, not yet reaped) worker.
struct ProcessTimes {
  char state = '?';           // /proc/PID/stat: 'R', 'S', 'D', 'T' (stopped), 't' (traced), 'Z' ...
  double cpuSeconds = 0;      // user + system time, with that of its reaped children
  double waitSeconds = -1;    // time it was runnable while other work had its CPU; < 0 unknown
};
// /proc/PID/stat and /proc/PID/schedstat (untrusted input, bounded); false
// when the process is gone or the stat line is not understood.
bool ReadProcessTimes(pid_t pid, ProcessTimes* times);

// A worker's stderr `text` as one line: its lines joined with "; ", each
// without the "<name>: " the program puts before its messages.
std::string WorkerMessage(const std::string& text, const char* name);

// Whole contents of a file the test made; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace stability
