#include "stability/worker.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/fault_signals.h"
#include "stability/system_file.h"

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
    // Nothing blocked but the fault signals, until the program's handler
    // tells who sent one (platform/fault_signals.h).
    const sigset_t faults = platform::FaultSignalSet();
    ::sigprocmask(SIG_SETMASK, &faults, nullptr);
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


// The worker's stderr as one line, without the "Program: " before each line.
bool ReadProcessTimes(pid_t pid, ProcessTimes* times) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string stat;
  if (!ReadSmallFile(dir + "/stat", &stat, 1024)) return false;
  // The command name in parentheses may hold anything, spaces and ')'
  // included: the fields start after the last ')'.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return false;
  std::vector<std::string> fields;
  std::size_t at = paren + 1;
  while (at < stat.size() && fields.size() < 15) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    if (end > at) fields.push_back(stat.substr(at, end - at));
    at = end;
  }
  // fields[0] is the state (field 3); utime, stime, cutime, cstime are
  // fields 14 to 17.
  if (fields.size() < 15 || fields[0].size() != 1) return false;
  long long ticks = 0;
  for (std::size_t i = 11; i <= 14; ++i) {
    long long value = 0;
    if (!ParseBoundedNumber(fields[i], 0, std::numeric_limits<long long>::max() / 8, &value)) return false;
    ticks += value;
  }
  static const long kTicksPerSecond = ::sysconf(_SC_CLK_TCK);
  times->state = fields[0][0];
  times->cpuSeconds = static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond > 0 ? kTicksPerSecond : 100);
  // "<run ns> <wait ns> <timeslices>", where the kernel keeps it.
  times->waitSeconds = -1;
  std::string schedstat;
  if (ReadFirstLine(dir + "/schedstat", &schedstat, 128)) {
    const std::size_t first = schedstat.find(' ');
    const std::size_t second = first == std::string::npos ? first : schedstat.find(' ', first + 1);
    long long waitNs = 0;
    if (second != std::string::npos &&
        ParseBoundedNumber(schedstat.substr(first + 1, second - first - 1), 0, std::numeric_limits<long long>::max(),
                           &waitNs)) {
      times->waitSeconds = static_cast<double>(waitNs) * 1e-9;
    }
  }
  return true;
}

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
