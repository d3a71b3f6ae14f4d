// What the controller's files share (stability/controller.cpp: start, poll,
// sampling and the end; controller_schedule.cpp: which loop starts when,
// and the retests; controller_reap.cpp: how ended loops are told and
// counted, and the bounds of the running ones).  Private to them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "stability/bounds.h"
#include "stability/cgroup_memory.h"
#include "stability/controller.h"
#include "stability/log.h"
#include "stability/private_folder.h"
#include "stability/state_recording.h"
#include "stability/system_roots.h"
#include "stability/test_time.h"
#include "stability/wrong_digits.h"

namespace stability {

// Sensors and workers are read this often while a test runs.
constexpr double kSampleSeconds = 1.0;


struct StabilityTest::Impl {
  explicit Impl(const char* programName) : state(programName) {}

  struct Worker {
    int slot = 0;
    int loop = 0;
    int retest = 0;  // LoopRecord::retest
    pid_t pid = -1;
    int pidfd = -1;  // -1 when pidfd_open is not available
    double started = 0;
    bool beforeDeadline = true;  // started before the --minutes deadline (or there is none)
    // Killed by the test for a bound: what the loop ends as.
    BoundRunOut bound;
    int percent = 0;
    // Samples: processor time and wait at the last progress.
    double cpuSeconds = 0;
    double waitSeconds = -1;
    double progressAt = 0;
    double waitAtProgress = 0;
    // Seen runnable, or asleep in the kernel, without progress since its
    // last: something kept it from its CPU.
    bool keptSinceProgress = false;
    double stoppedSince = 0;  // 0: not stopped
    int stopSignal = SIGSTOP;
    OomKills oomBefore;
    // Fewest and most other workers running at any time during this loop.
    std::size_t fewestOthers = 0, mostOthers = 0;
  };
  static constexpr std::size_t kUnsetOthers = static_cast<std::size_t>(-1);
  LoopBounds bounds;
  std::vector<int> cpus;             // the test's CPUs, stats_ order
  std::vector<Worker> running;
  std::vector<double> notBefore;     // per slot: earliest start of its next loop (pause)
  TestTime time;                     // start, test proper, deadline, stop
  double nextSample = 0;             // monotonic
  bool referencePending = false;     // the reference loop has not ended yet
  std::vector<int> order;            // cycle modes: this round's slots
  std::size_t turn = 0;              // index into order
  double turnEnd = 0;                // monotonic end of the current CPU's turn
  bool turnOpen = false;
  int turnLoops = 0;                 // loops started in the current turn
  std::mt19937 random{std::random_device{}()};
  TestFault fault;                   // NOXEL_TEST_FAULT
  long long faultDecimal = 0;
  SystemRoots roots;                  // the machine's own files
  MachineCheckSample checksAtStart;   // hardware error counters at Start
  // --retest: CPUs (slot, failed loop) whose retests are due, in the order
  // of their errors; the front one runs alone.
  std::deque<std::pair<int, int>> retests;
  // Everything of the test's loops for the hang bounds while a CPU has none
  // of its own: the reference loop and every whole run.
  BoundedSample allSeconds, allProcessor;
  WrongDigitFiles wrongDigits;       // the reference and the held wrong files
  OomKills oom;                      // at the last sample
  stability::PrivateFolder folder;
  LogFile log;
  StateRecording state;
  int retrySlot = -1;  // cycle modes: the interrupted CPU's slot, tested again first

  std::string SlotFolder(int slot) const {
    return folder.Path() + "/cpu" + std::to_string(cpus[static_cast<std::size_t>(slot)]);
  }
};

}  // namespace stability
