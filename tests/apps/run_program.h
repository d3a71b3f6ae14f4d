// The programs as a user or a script starts them, for tests with real
// processes: in the current directory, without any display (DISPLAY,
// WAYLAND_DISPLAY, QT_QPA_PLATFORM unset), outside any stability test
// (NOXEL_TEST_FAULT and the worker mark unset; the stability tests' state
// files in ".state" of the current directory, so that a test one test kills
// is not told by another), with the given variables
// added, SIGPIPE and SIGXFSZ at their defaults and in a process group of its
// own as a shell starts a job; `inChild` then changes what the program starts
// with (its streams, its limits).  stdout and stderr go to ".stdout" and
// ".stderr" and are read back at the end.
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

#include "tests/arctan/temp_dir.h"

namespace apps_testing {

struct Result {
  int status;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::string>;

inline pid_t StartProgram(const char* exe, const std::vector<std::string>& args, const Environment& env = {},
                          const std::function<void()>& inChild = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOXEL_TEST_FAULT",
                             "NOXEL_STABILITY_WORKER"}) {
      ::unsetenv(name);
    }
    ::setenv("XDG_STATE_HOME", (std::filesystem::current_path() / ".state").c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::FILE* out = std::freopen(".stdout", "w", stdout);
    std::FILE* err = std::freopen(".stderr", "w", stderr);
    if (out == nullptr || err == nullptr) ::_exit(127);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    if (inChild) inChild();
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(exe, argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

// Waits for a program started by StartProgram.
inline Result FinishProgram(pid_t pid) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Result result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
                arctan_testing::ReadText(".stdout"), arctan_testing::ReadText(".stderr")};
  std::filesystem::remove(".stdout");
  std::filesystem::remove(".stderr");
  return result;
}

inline Result RunProgram(const char* exe, const std::vector<std::string>& args, const Environment& env = {},
                         const std::function<void()>& inChild = nullptr) {
  return FinishProgram(StartProgram(exe, args, env, inChild));
}

}  // namespace apps_testing
