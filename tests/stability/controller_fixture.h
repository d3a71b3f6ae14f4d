// The controller in process with the stand-in (stand_in.cpp) as its worker,
// for what a healthy program never does, and processes that compete for a
// CPU.  Needs STAND_IN_EXE, the stand-in's path.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/programs.h"
#include "stability/bounds.h"
#include "stability/controller.h"
#include "tests/support/stability_run.h"

namespace testing_support {

// Processes that spin on `cpu` at this process's priority until ended:
// three of them, so that a worker of the idle class gets less than 10% of
// the CPU even when this test runs at the least priority (nice 19).
struct Competitors {
  explicit Competitors(int cpu) {
    for (pid_t& pid : pids) {
      pid = ::fork();
      if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof set, &set);
        volatile unsigned long long counter = 0;
        while (true) counter = counter + 1;
      }
    }
  }
  ~Competitors() {
    for (pid_t pid : pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t pids[3];
};

class StabilityControllerTest : public StabilityTest {
 protected:
  // Runs the controller in process on `cpus` with the stand-in as worker
  // and the plan in the environment; returns once the test has ended.
  std::unique_ptr<stability::StabilityTest> Run(const std::vector<int>& cpus, const std::map<std::string, std::string>& plan,
                                                int loops, const std::string& log = {},
                                                const std::function<void(stability::StabilityTest&)>& during = nullptr,
                                                const stability::LoopBounds& bounds = {}) {
    for (const auto& [name, value] : plan) ::setenv(name.c_str(), value.c_str(), 1);
    stability::StabilitySettings settings;
    settings.mode = stability::StabilityMode::kList;
    settings.cpus = cpus;
    settings.loopsPerCpu = loops;
    settings.choice = 0;
    settings.parentDir = Dir();
    settings.logPath = log;
    auto test = std::make_unique<stability::StabilityTest>(apps::NoxelProgram(), settings, STAND_IN_EXE);
    test->SetBounds(bounds);
    EXPECT_FALSE(test->Start());
    while (test->Poll(100)) {
      if (during) during(*test);
    }
    for (const auto& [name, value] : plan) ::unsetenv(name.c_str());
    EXPECT_TRUE(Empty(dir_));
    return test;
  }
};

}  // namespace testing_support
