// Fault signals told apart by who sent them, in child processes: one the
// processor raises, the process's own abort() and raise(), and each sent by
// another process (kill, sigqueue).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/fault_signals.h"

namespace {

// The child: the handler installed, no core file, then `act`; the parent
// sends `sent` (0: nothing) once the child is ready.
int WaitStatusOf(const std::function<void()>& act, int sent, bool queue = false) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::close(ready[0]);
    platform::ExitOnFaultSignalsFromOutside("child");
    if (::write(ready[1], "r", 1) != 1) ::_exit(120);
    act();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool readied = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (readied && sent != 0) {
    if (queue) {
      ::sigqueue(pid, sent, sigval{});
    } else {
      ::kill(pid, sent);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// The processor's own faults; the sanitizers' checks of the same undefined
// operations left out, so that the processor raises them in that build too.
__attribute__((no_sanitize("undefined", "address"))) void WriteToNull() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

__attribute__((no_sanitize("undefined"))) void DivideByZero() {
  // Both operands unknown to the compiler: a real division (1 / x alone it
  // turns into a comparison).
  volatile int zero = 0, seven = 7;
  volatile int quotient = seven / zero;
  (void)quotient;
}

void SleepForEver() {
  for (;;) ::pause();
}

TEST(FaultSignals, OnlyThoseFromAnotherProcessAreNotTheProcesssOwn) {
  struct Case {
    const char* name;
    std::function<void()> act;
    int sent;
    bool queue;
    int diesBy;    // the signal that ends it, or 0
    int exitCode;  // else its exit status
  };
  const Case cases[] = {
      {"the processor's SIGSEGV", WriteToNull, 0, false, SIGSEGV, 0},
      {"the processor's SIGFPE", DivideByZero, 0, false, SIGFPE, 0},
      {"its own abort()", [] { std::abort(); }, 0, false, SIGABRT, 0},
      {"its own raise(SIGSEGV)", [] { ::raise(SIGSEGV); }, 0, false, SIGSEGV, 0},
      {"its own kill(getpid(), SIGILL)", [] { ::kill(::getpid(), SIGILL); }, 0, false, SIGILL, 0},
      {"kill -SEGV from another process", SleepForEver, SIGSEGV, false, 0, platform::kFaultFromOutside + SIGSEGV},
      {"kill -ABRT from another process", SleepForEver, SIGABRT, false, 0, platform::kFaultFromOutside + SIGABRT},
      {"kill -ILL from another process", SleepForEver, SIGILL, false, 0, platform::kFaultFromOutside + SIGILL},
      {"sigqueue SIGBUS from another process", SleepForEver, SIGBUS, true, 0, platform::kFaultFromOutside + SIGBUS},
      {"kill -TERM: not a fault signal", SleepForEver, SIGTERM, false, SIGTERM, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = WaitStatusOf(c.act, c.sent, c.queue);
    if (c.diesBy != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.diesBy);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    }
  }
}

}  // namespace
