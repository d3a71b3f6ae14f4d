/*
 * Turns a reaped worker's wait status, and what the controller knew of it, into a loop outcome
 * with detail text, then copies it onto the loop's record. ClassifyLoopEnd tests its cases in a
 * fixed order, so a bound kill is recognised before the bare signal. ApplyLoopEnd copies every
 * outcome field but retire, which the caller reads from the LoopEndOutcome itself.
 */
#include "stability/loop_end.h"

#include <signal.h>
#include <sys/wait.h>

#include "platform/fault_signals.h"
#include "run/program.h"
#include "stability/worker.h"

namespace stability {

LoopEndOutcome ClassifyLoopEnd(const WorkerEnd& end) {
  LoopEndOutcome result;
  // Sets an environment stop with its cause and signal; the detail gets a share of 0 percent.
  const auto outside = [&](StopCause cause, int signal) {
    result.outcome = LoopOutcome::kEnvironmentStop;
    result.stopCause = cause;
    result.signal = signal;
    result.detail = StopDetail(cause, signal, 0, end.cpu);
  };
  const int status = end.status;
  // The bound decides only when the worker really died of SIGKILL; one that ended by itself as its
  // bound ran out falls through with its own status. kEndNotSeen is ruled out first so that -1 is
  // never read by the wait macros.
  if (end.bound.RanOut() && status != kEndNotSeen && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    result.outcome = end.bound.outcome;
    result.hangCause = end.bound.hangCause;
    result.stopCause = end.bound.stopCause;
    result.boundSeconds = end.bound.boundSeconds;
    result.percent = end.percent;
    // A signal is recorded only for a stop caused by the process being stopped.
    result.signal = end.bound.stopCause == StopCause::kStopped ? end.stopSignal : 0;
    result.detail = result.outcome == LoopOutcome::kHang
                        ? HangDetail(end.bound.hangCause, end.bound.boundSeconds, end.cpu)
                        : StopDetail(end.bound.stopCause, result.signal, end.percent, end.cpu);
  } else if (status == kEndNotSeen) {
    result.outcome = LoopOutcome::kRunError;
    result.detail = "the worker's end was not seen (reaped elsewhere)";
  } else if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (IsCrashSignal(signal)) {
      result.outcome = LoopOutcome::kCrash;
      result.signal = signal;
      result.detail = SignalName(signal);
    } else if (signal == SIGKILL && end.outOfMemoryRose) {
      outside(StopCause::kOutOfMemory, signal);
    } else {
      outside(StopCause::kKilled, signal);
    }
  } else {
    // A status neither exited nor signalled gives code -1, which ends as a run error.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string& message = end.message;
    if (code == run::kExitOk) {
      result.outcome = LoopOutcome::kPassed;
    } else if (code == run::kExitDigitsDiffer) {
      result.outcome = LoopOutcome::kWrongDigits;
    } else if (code == 128 + SIGINT || code == 128 + SIGTERM || code == 128 + SIGHUP) {
      outside(StopCause::kKilled, code - 128);
    } else if (code > platform::kFaultFromOutside && IsCrashSignal(code - platform::kFaultFromOutside)) {
      // A fault signal another process sent (kill -SEGV): the worker told it
      // from one its CPU raised, and it is no crash of that CPU.
      outside(StopCause::kKilled, code - platform::kFaultFromOutside);
    } else {
      result.outcome = LoopOutcome::kRunError;
      // kExitRunError with a message gives the message alone; otherwise e.g. "exit status 7:
      // message", or just "exit status 7" without one.
      result.detail = code == run::kExitRunError && !message.empty()
                          ? message
                          : "exit status " + std::to_string(code) + (message.empty() ? "" : ": " + message);
      // A worker that cannot even start would fail the same way every time.
      result.retire = code == kWorkerStartFailed;
    }
  }
  return result;
}

// retire is not copied; the record keeps only the outcome fields.
void ApplyLoopEnd(const LoopEndOutcome& outcome, LoopRecord* record) {
  record->outcome = outcome.outcome;
  record->hangCause = outcome.hangCause;
  record->stopCause = outcome.stopCause;
  record->signal = outcome.signal;
  record->boundSeconds = outcome.boundSeconds;
  record->percent = outcome.percent;
  record->detail = outcome.detail;
}

}  // namespace stability
