// Fault signals (SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGABRT, SIGTRAP, SIGSYS)
// told apart by who sent them.  One the processor raised comes with a
// kernel si_code (SEGV_MAPERR, ILL_ILLOPN, FPE_FLTDIV, BUS_ADRERR ...), and
// one the process raised itself (abort(), raise()) with its own pid; one
// sent by another process (kill, sigqueue, tgkill) with SI_USER, SI_QUEUE or
// SI_TKILL and that process's pid.  A stability test's worker must not have
// an outside `kill -SEGV` counted as its CPU's crash.
#pragma once

#include <signal.h>

namespace platform {

// The exit status of a process that got fault signal S from another
// process: kFaultFromOutside + S (192 + 11 for SIGSEGV), above the shell's
// 128 + S of a death by that signal.
inline constexpr int kFaultFromOutside = 192;

// True for the signals above.
bool IsFaultSignal(int signal);

// From now on a fault signal from another process ends this one with exit
// status kFaultFromOutside + the signal and the line "<program>: <SIGNAME>
// from process <pid>; not a fault of this process" on stderr; one raised by
// the processor or by this process ends it by that signal, as without the
// handler (a core dump where the system makes one).  `program` must outlive
// the process.  Signals ignored at start stay ignored.
// Fault signals blocked until then are unblocked once the handler is in
// place: one that arrived meanwhile is told by its sender too.
void ExitOnFaultSignalsFromOutside(const char* program);

// The fault signals, for a mask: a stability test starts each worker with
// them blocked (a processor fault still ends it at once: the kernel forces
// it through), so that a kill -SEGV before the worker's handler is in place
// waits for it instead of passing for a crash.
sigset_t FaultSignalSet();

}  // namespace platform
