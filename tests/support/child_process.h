// Child processes of a test: an executable started with its streams in
// files and waited for, the programs as a user or a script starts them with
// their output read back, and a shell command's output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testing_support {

// A status as a shell gives it: the exit status, or 128 + the signal that
// ended the process.
inline int ShellStatus(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

struct ChildSetup {
  std::string out;        // file for stdout, created or truncated; "" leaves it as the test's
  std::string err;        // the same for stderr
  bool ownGroup = false;  // in a process group of its own, as a shell starts a job
  std::function<void()> inChild;  // in the child once its streams are set, before the exec
};

// Starts `exe` with `args` (argv[0] is `exe`).  A child that cannot open its
// stream files or exec the executable exits with 127, as a shell does.
inline pid_t StartChild(const char* exe, const std::vector<std::string>& args, const ChildSetup& setup = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (setup.ownGroup) ::setpgid(0, 0);
    if (!setup.out.empty() && std::freopen(setup.out.c_str(), "w", stdout) == nullptr) ::_exit(127);
    if (!setup.err.empty() && std::freopen(setup.err.c_str(), "w", stderr) == nullptr) ::_exit(127);
    if (setup.inChild) setup.inChild();
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(exe, argv.data());
    ::_exit(127);
  }
  // Here too, so that a signal sent to the group right after the start
  // cannot come before the child has made it.
  if (setup.ownGroup && pid > 0) ::setpgid(pid, pid);
  return pid;
}

// Waits for child `pid`; its ShellStatus.
inline int WaitChild(pid_t pid) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return ShellStatus(wstatus);
}

// Whether child `pid` has ended, and whether it still runs; either way it
// is left to be waited for.
inline bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}
inline bool Alive(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// What `sh -c command` printed on stdout; `status` its ShellStatus, -1 when
// no shell could be started.
inline std::string ShellOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  if (status != nullptr) *status = -1;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int wstatus = ::pclose(pipe);
  if (status != nullptr && wstatus != -1) *status = ShellStatus(wstatus);
  return out;
}

// ---- The programs as a user or a script starts them, for tests with real
// processes: in the current directory, without any display (DISPLAY,
// WAYLAND_DISPLAY, QT_QPA_PLATFORM unset), outside any stability test
// (NOXEL_TEST_FAULT and the worker mark unset; the stability tests' state
// files in ".state" of the current directory, so that a test one test kills
// is not told by another), with the given variables added, SIGPIPE and
// SIGXFSZ at their defaults and in a process group of its own as a shell
// starts a job; `inChild` then changes what the program starts with (its
// streams, its limits).  stdout and stderr go to ".stdout" and ".stderr"
// and are read back at the end.

struct Result {
  int status;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::string>;

inline pid_t StartProgram(const char* exe, const std::vector<std::string>& args, const Environment& env = {},
                          const std::function<void()>& inChild = nullptr) {
  ChildSetup setup{".stdout", ".stderr", true, [&env, &inChild] {
                     for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOXEL_TEST_FAULT",
                                              "NOXEL_STABILITY_WORKER"}) {
                       ::unsetenv(name);
                     }
                     ::setenv("XDG_STATE_HOME", (std::filesystem::current_path() / ".state").c_str(), 1);
                     for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
                     std::signal(SIGPIPE, SIG_DFL);
                     std::signal(SIGXFSZ, SIG_DFL);
                     if (inChild) inChild();
                   }};
  return StartChild(exe, args, setup);
}

// Waits for a program started by StartProgram.
inline Result FinishProgram(pid_t pid) {
  Result result{WaitChild(pid), ReadText(".stdout"), ReadText(".stderr")};
  std::filesystem::remove(".stdout");
  std::filesystem::remove(".stderr");
  return result;
}

inline Result RunProgram(const char* exe, const std::vector<std::string>& args, const Environment& env = {},
                         const std::function<void()>& inChild = nullptr) {
  return FinishProgram(StartProgram(exe, args, env, inChild));
}

}  // namespace testing_support
