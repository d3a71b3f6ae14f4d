#include "stability/worker.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace stability {

pid_t StartWorker(const WorkerLaunch& launch) {
  // Everything the child needs is made before fork: between fork and exec
  // only async-signal-safe calls.
  std::vector<std::string> args = launch.args;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(launch.cpu, &set);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(launch.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const int err = ::open(launch.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const pid_t parent = ::getpid();
  const char* folder = launch.folder.c_str();
  const char* exe = launch.executable.c_str();

  pid_t pid = -1;
  if (in >= 0 && out >= 0 && err >= 0) pid = ::fork();
  if (pid == 0) {
    // Own process group: a terminal's Ctrl-C reaches the controller only,
    // which then stops the workers itself.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(kWorkerStartFailed);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(kWorkerStartFailed);
    static const char kPin[] = "cannot pin the worker to its CPU\n";
    static const char kFolder[] = "cannot enter the worker's folder\n";
    static const char kExec[] = "cannot start the worker program\n";
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
      [[maybe_unused]] ssize_t n = ::write(2, kPin, sizeof kPin - 1);
      ::_exit(kWorkerStartFailed);
    }
    if (::chdir(folder) != 0) {
      [[maybe_unused]] ssize_t n = ::write(2, kFolder, sizeof kFolder - 1);
      ::_exit(kWorkerStartFailed);
    }
    ::execv(exe, argv.data());
    [[maybe_unused]] ssize_t n = ::write(2, kExec, sizeof kExec - 1);
    ::_exit(kWorkerStartFailed);
  }
  const int error = errno;
  for (int fd : {in, out, err})
    if (fd >= 0) ::close(fd);
  if (pid < 0) {
    errno = error;
    return -1;
  }
  ::setpgid(pid, pid);  // also here, so that it holds before any signal of the controller
  return pid;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

std::string SignalName(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

// The worker's stderr as one line, without the "Program: " before each line.
std::string WorkerMessage(const std::string& text, const char* name) {
  const std::string prefix = std::string(name) + ": ";
  std::string message;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    if (!line.empty()) message += (message.empty() ? "" : "; ") + line;
    at = end + 1;
  }
  return message;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace stability
