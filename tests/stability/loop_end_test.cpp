// How a loop ended, from the wait status and what the controller knew (the
// bound it killed for, the out-of-memory count, the worker's message): one
// table, no process.  Wait statuses are made as the kernel reports them
// (W_EXITCODE, a signal number in the low bits).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "platform/fault_signals.h"
#include "stability/loop_end.h"
#include "stability/worker.h"

namespace {

using stability::BoundRunOut;
using stability::HangCause;
using stability::LoopOutcome;
using stability::StopCause;

// W_EXITCODE puts the exit code in the second byte and leaves the low byte zero, which is how a
// normal exit is reported; so Exited(3) reads as exited with status 3.
int Exited(int code) { return W_EXITCODE(code, 0); }
// A status that is only a signal number, with the high byte zero, reads as killed by that signal
// without a core dump; this holds for any signal number from 1 to 126.
int Signalled(int signal) { return signal; }

// Each case goes through ClassifyLoopEnd, then through ApplyLoopEnd into a LoopRecord, so the
// table checks both the classification and the words the report shows.
TEST(LoopEndTest, EveryWayALoopEndsHasItsOutcomeAndWords) {
  // These are bounds that ran out, as the controller saw them. The seconds come back in the detail
  // text, for example 240 in "no end after 240 s of processor time". The stop and starve bounds
  // are environment stops that carry no hang cause.
  const BoundRunOut hang{LoopOutcome::kHang, HangCause::kProcessorTime, StopCause::kNone, 240};
  const BoundRunOut stall{LoopOutcome::kHang, HangCause::kNoProgress, StopCause::kNone, 60};
  const BoundRunOut stopped{LoopOutcome::kEnvironmentStop, HangCause::kNone, StopCause::kStopped, 60};
  const BoundRunOut starved{LoopOutcome::kEnvironmentStop, HangCause::kNone, StopCause::kStarved, 1200};
  // The fields from status to message are the inputs. The fields from outcome to retire are what
  // ClassifyLoopEnd must return. A signal of 0 means the outcome carries no signal. Only the case
  // where the worker cannot start expects retire to be true.
  struct Case {
    const char* name;
    int status;
    BoundRunOut bound;
    bool oomRose;
    const char* message;
    LoopOutcome outcome;
    int signal;
    std::string detail;
    bool retire;
  } cases[] = {
      {"passed", Exited(0), {}, false, "", LoopOutcome::kPassed, 0, "", false},
      {"wrong digits", Exited(4), {}, false, "digits differ", LoopOutcome::kWrongDigits, 0, "", false},
      {"run error with its message", Exited(3), {}, false, "the disk is full", LoopOutcome::kRunError, 0,
       "the disk is full", false},
      {"run error without a message", Exited(3), {}, false, "", LoopOutcome::kRunError, 0, "exit status 3", false},
      {"unknown exit status", Exited(9), {}, false, "odd", LoopOutcome::kRunError, 0, "exit status 9: odd", false},
      {"worker cannot start", Exited(stability::kWorkerStartFailed), {}, false, "cannot pin", LoopOutcome::kRunError, 0,
       "exit status 127: cannot pin", true},
      {"cleaned up after SIGTERM", Exited(128 + SIGTERM), {}, false, "", LoopOutcome::kEnvironmentStop, SIGTERM,
       "killed from outside (SIGTERM)", false},
      {"cleaned up after SIGINT", Exited(128 + SIGINT), {}, false, "", LoopOutcome::kEnvironmentStop, SIGINT,
       "killed from outside (SIGINT)", false},
      {"cleaned up after SIGHUP", Exited(128 + SIGHUP), {}, false, "", LoopOutcome::kEnvironmentStop, SIGHUP,
       "killed from outside (SIGHUP)", false},
      {"exit 128 + SIGQUIT is no clean-up", Exited(128 + SIGQUIT), {}, false, "", LoopOutcome::kRunError, 0,
       "exit status 131", false},
      {"segmentation fault", Signalled(SIGSEGV), {}, false, "", LoopOutcome::kCrash, SIGSEGV, "SIGSEGV", false},
      // The worker's word that another process sent it a fault signal.
      {"SIGSEGV sent from outside", Exited(platform::kFaultFromOutside + SIGSEGV), {}, false,
       "SIGSEGV from process 4242; not a fault of this process", LoopOutcome::kEnvironmentStop, SIGSEGV,
       "killed from outside (SIGSEGV)", false},
      {"SIGABRT sent from outside", Exited(platform::kFaultFromOutside + SIGABRT), {}, false, "",
       LoopOutcome::kEnvironmentStop, SIGABRT, "killed from outside (SIGABRT)", false},
      {"192 + a signal that is no fault", Exited(platform::kFaultFromOutside + SIGTERM), {}, false, "",
       LoopOutcome::kRunError, 0, "exit status 207", false},
      {"illegal instruction", Signalled(SIGILL), {}, false, "", LoopOutcome::kCrash, SIGILL, "SIGILL", false},
      {"bus error", Signalled(SIGBUS), {}, false, "", LoopOutcome::kCrash, SIGBUS, "SIGBUS", false},
      {"floating-point exception", Signalled(SIGFPE), {}, false, "", LoopOutcome::kCrash, SIGFPE, "SIGFPE", false},
      {"abort", Signalled(SIGABRT), {}, false, "", LoopOutcome::kCrash, SIGABRT, "SIGABRT", false},
      {"trap", Signalled(SIGTRAP), {}, false, "", LoopOutcome::kCrash, SIGTRAP, "SIGTRAP", false},
      {"bad system call", Signalled(SIGSYS), {}, false, "", LoopOutcome::kCrash, SIGSYS, "SIGSYS", false},
      {"killed from outside", Signalled(SIGKILL), {}, false, "", LoopOutcome::kEnvironmentStop, SIGKILL,
       "killed from outside (SIGKILL)", false},
      {"terminated from outside", Signalled(SIGTERM), {}, false, "", LoopOutcome::kEnvironmentStop, SIGTERM,
       "killed from outside (SIGTERM)", false},
      {"a crash signal while the OOM count rose is a crash", Signalled(SIGSEGV), {}, true, "", LoopOutcome::kCrash,
       SIGSEGV, "SIGSEGV", false},
      {"out of memory", Signalled(SIGKILL), {}, true, "", LoopOutcome::kEnvironmentStop, SIGKILL,
       "killed by the out-of-memory killer", false},
      {"SIGTERM while the OOM count rose", Signalled(SIGTERM), {}, true, "", LoopOutcome::kEnvironmentStop, SIGTERM,
       "killed from outside (SIGTERM)", false},
      {"hang: processor time", Signalled(SIGKILL), hang, false, "", LoopOutcome::kHang, 0,
       "no end after 240 s of processor time; killed", false},
      {"hang: no progress", Signalled(SIGKILL), stall, false, "", LoopOutcome::kHang, 0,
       "no progress for 60 s although CPU 3 was free; killed", false},
      {"hang killed while the OOM count rose", Signalled(SIGKILL), hang, true, "", LoopOutcome::kHang, 0,
       "no end after 240 s of processor time; killed", false},
      {"stopped from outside", Signalled(SIGKILL), stopped, false, "", LoopOutcome::kEnvironmentStop, SIGTSTP,
       "stopped from outside (SIGTSTP)", false},
      {"starved", Signalled(SIGKILL), starved, false, "", LoopOutcome::kEnvironmentStop, 0,
       "starved (got 4% of CPU 3)", false},
      {"ended by itself as its bound ran out", Exited(0), hang, false, "", LoopOutcome::kPassed, 0, "", false},
      {"crashed as its bound ran out", Signalled(SIGSEGV), hang, false, "", LoopOutcome::kCrash, SIGSEGV, "SIGSEGV",
       false},
      {"end not seen", stability::kEndNotSeen, {}, false, "", LoopOutcome::kRunError, 0,
       "the worker's end was not seen (reaped elsewhere)", false},
      {"end not seen after a bound", stability::kEndNotSeen, hang, false, "", LoopOutcome::kRunError, 0,
       "the worker's end was not seen (reaped elsewhere)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The CPU (3), the percent (4) and the stop signal (SIGTSTP) are the same in every case. The
    // expected words "CPU 3", "4%" and "(SIGTSTP)" can only come from these fields, and only when
    // a bound case uses them.
    stability::WorkerEnd end;
    end.cpu = 3;
    end.status = c.status;
    end.bound = c.bound;
    end.percent = 4;
    end.stopSignal = SIGTSTP;
    end.outOfMemoryRose = c.oomRose;
    end.message = c.message;
    const stability::LoopEndOutcome got = stability::ClassifyLoopEnd(end);
    // The outcomes are compared as OutcomeKey strings, so a failure prints a readable key rather
    // than an enum number.
    EXPECT_EQ(stability::OutcomeKey(got.outcome), std::string(stability::OutcomeKey(c.outcome)));
    EXPECT_EQ(got.signal, c.signal);
    EXPECT_EQ(got.detail, c.detail);
    EXPECT_EQ(got.retire, c.retire);
    // Bound fields pass into the outcome only when the bound ran out and the worker died of
    // SIGKILL. So a worker that exited 0 or crashed with SIGSEGV while its hang bound ran out
    // keeps kNone, 0 seconds and 0 percent.
    const bool byBound = c.bound.RanOut() && c.status == Signalled(SIGKILL);
    EXPECT_EQ(got.hangCause, byBound ? c.bound.hangCause : HangCause::kNone);
    EXPECT_EQ(got.boundSeconds, byBound ? c.bound.boundSeconds : 0);
    // The percent is carried only for a bound kill. In every other case it is 0, even though
    // end.percent is 4.
    EXPECT_EQ(got.percent, byBound ? 4 : 0);
    // For a bound kill the stop cause comes from the bound, and it is not checked here.
    if (!byBound) {
      // For other ends the expected stop cause follows from the expected detail. An environment
      // stop that names the out-of-memory killer is kOutOfMemory, and any other environment stop
      // is kKilled. For example, "SIGTERM while the OOM count rose" is kKilled, because its detail
      // says it was killed from outside.
      const StopCause cause = c.outcome != LoopOutcome::kEnvironmentStop ? StopCause::kNone
                              : std::string(c.detail).find("out-of-memory") != std::string::npos
                                  ? StopCause::kOutOfMemory
                                  : StopCause::kKilled;
      EXPECT_EQ(got.stopCause, cause);
    }

    // The record takes every field, and describes the loop in the words the
    // report uses.
    stability::LoopRecord record;
    record.cpu = 3;
    // ApplyLoopEnd copies the outcome, the stop cause and the detail into the record. The record's
    // cpu was set beforehand, because ApplyLoopEnd does not take it from the outcome.
    stability::ApplyLoopEnd(got, &record);
    EXPECT_EQ(record.outcome, got.outcome);
    EXPECT_EQ(record.stopCause, got.stopCause);
    EXPECT_EQ(record.detail, got.detail);
    if (c.outcome == LoopOutcome::kCrash) {
      // A crash is described by its detail wrapped in "crash (...)", for example "crash
      // (SIGSEGV)".
      EXPECT_EQ(stability::DescribeError(record), "crash (" + c.detail + ")");
    }
    if (c.outcome == LoopOutcome::kEnvironmentStop) {
      // An environment stop is described by its detail alone, for example "killed by the
      // out-of-memory killer".
      EXPECT_EQ(stability::DescribeError(record), c.detail);
    }
  }
}

}  // namespace
