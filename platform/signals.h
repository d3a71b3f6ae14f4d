// Signal handlers installed the POSIX way: a signal that was ignored when the
// process started stays ignored.
//
// `nohup`, `trap '' HUP` and a shell's background jobs (SIGINT, SIGQUIT) start
// a program with those signals set to SIG_IGN, and expect them to stay so:
// a run started under nohup must outlive its terminal.  The dispositions are
// read once, before main, so that what the program ignores itself later
// (SIGPIPE on the command line) does not count as ignored at start.
#pragma once

#include <signal.h>

namespace platform {

// True when `signal` was ignored (SIG_IGN) when the process started.
bool IgnoredAtStart(int signal);

// sigaction(signal, &action, nullptr), unless `signal` was ignored at start:
// then it stays ignored and nothing is installed.  Returns true when the
// action was installed.  Every handler of a run, the window process and the
// stability test goes through here.
bool CatchSignal(int signal, const struct sigaction& action);

}  // namespace platform
