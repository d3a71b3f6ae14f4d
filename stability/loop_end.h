// How a loop ended, told from what the controller saw when it reaped the
// worker: its wait status, the bound the controller killed it for (if any),
// whether the out-of-memory killer's count rose during the loop, and the
// worker's own error text.  One pure function, no process needed.
//
// The rules, in order:
//   - killed by the controller for a bound (SIGKILL after BoundRunOut): the
//     bound's outcome (a hang, or an environment stop); a worker that ended
//     by itself just as its bound ran out keeps its own outcome;
//   - end not seen (reaped elsewhere): a run error;
//   - a crash signal (IsCrashSignal): a crash;
//   - SIGKILL while the out-of-memory count rose: an environment stop (out
//     of memory); any other signal: an environment stop (killed);
//   - exit 0: passed; kExitDigitsDiffer: wrong digits; 128 + SIGINT,
//     SIGTERM or SIGHUP (the program's own clean-up after that signal, which
//     the test sends only to loops it does not count): killed from outside;
//     platform::kFaultFromOutside + a crash signal (the worker's way of
//     saying another process sent it that signal): killed from outside;
//   - any other exit: a run error, its detail the worker's message (or
//     "exit status N: message"); kWorkerStartFailed also retires the CPU.
#pragma once

#include <string>

#include "stability/bounds.h"
#include "stability/outcome.h"

namespace stability {

// What the controller knows of an ended worker.
struct WorkerEnd {
  int cpu = 0;
  int status = 0;             // wait status; kEndNotSeen when it was reaped elsewhere
  BoundRunOut bound;          // the bound the controller killed it for (RanOut()), or none
  int percent = 0;            // with a bound: share of its CPU it got, in percent
  int stopSignal = 0;         // with StopCause::kStopped: the signal that stopped it
  bool outOfMemoryRose = false;  // the out-of-memory killer's count rose during the loop
  std::string message;        // the worker's stderr as one line (WorkerMessage)
};
constexpr int kEndNotSeen = -1;

// The outcome fields of the loop's record.
struct LoopEndOutcome {
  LoopOutcome outcome = LoopOutcome::kPassed;
  HangCause hangCause = HangCause::kNone;
  StopCause stopCause = StopCause::kNone;
  int signal = 0;
  double boundSeconds = 0;
  int percent = 0;
  std::string detail;
  bool retire = false;  // the CPU runs no further loop (its worker cannot start)
};

LoopEndOutcome ClassifyLoopEnd(const WorkerEnd& end);

// Copies the outcome fields into `record`.
void ApplyLoopEnd(const LoopEndOutcome& outcome, LoopRecord* record);

}  // namespace stability
