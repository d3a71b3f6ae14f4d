#include "stability/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/signals.h"

namespace stability {

namespace {

volatile sig_atomic_t gStopSignal = 0;
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  const int saved = errno;
  gStopSignal = signal;
  if (gStopPipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gStopPipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

void InstallStopSignals() {
  if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_NONBLOCK | O_CLOEXEC) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SIGPIPE too: a reader of the report that went away (`| head`) ends the
  // test like Ctrl-C, so the folders are still removed.
  // Each unless ignored at start (nohup, a shell's background job).
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) platform::CatchSignal(signal, action);
}

bool StopSignalArrived() { return gStopSignal != 0; }

int StopSignalFd() { return gStopPipe[0]; }

void DrainStopSignals() {
  if (gStopPipe[0] < 0) return;
  char drain[16];
  while (::read(gStopPipe[0], drain, sizeof drain) > 0) {
  }
}

}  // namespace stability
