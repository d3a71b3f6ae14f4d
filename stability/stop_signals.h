// The stop signals of a stability test on the command line: SIGINT,
// SIGTERM, SIGHUP and SIGPIPE end a running test through its next Poll.
// The handler sets a flag and writes a byte to a self-pipe, which Poll
// watches beside the workers' pidfds; it does nothing else (async-signal
// safe).  The workers are in their own process groups, so a terminal's
// Ctrl-C reaches only the controller.  A signal ignored when the program
// started (nohup) stays ignored.  Process-wide: one flag, one pipe.
#pragma once

namespace stability {

// Installs the handler (and makes the pipe, once).
void InstallStopSignals();
// True once one of those signals has arrived.
bool StopSignalArrived();
// The pipe's end to poll for reading; -1 before InstallStopSignals (or
// when no pipe could be made).
int StopSignalFd();
// Reads what the handler wrote, so that the pipe polls quiet again.
void DrainStopSignals();

}  // namespace stability
