// stop-points-bench PROGRAM INDEX [DIR]: one whole run of Noxel or Noxel-2M
// (PROGRAM noxel or noxel2m) for the selector index INDEX, in DIR if given,
// else in a new folder under $TMPDIR that is removed afterwards.  Notes every
// place where a window's run looks for a close request (each step's start and
// end, and the engine's stop points) and prints, per step, its time, the
// stop points in it and the longest interval between two looks: how long a
// close request can wait in that step before the run stops.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agm/driver.h"
#include "arctan/combine.h"
#include "platform/fpu.h"
#include "run/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
  std::string label;
  double seconds = 0;
  long stopPoints = 0;
  double longestGap = 0;  // seconds between two looks
};

class LookingProgress : public run::RunProgress {
 public:
  explicit LookingProgress(int index) : index_(index) {}

  run::Instant StartRun() override { return platform::Now(); }
  int SelectorIndex() override { return index_; }
  run::Instant BeginStep(const std::string& label) override {
    steps.push_back({label});
    begun_ = last_ = Clock::now();
    return platform::Now();
  }
  void EndStep(run::Instant) override {
    Look();
    steps.back().seconds = Seconds(Clock::now() - begun_);
  }
  void StopIfRequested() override {
    if (steps.empty()) return;
    ++steps.back().stopPoints;
    Look();
  }
  void ShowTotal(run::Instant) override {}
  void FinishRun() override {}

  std::vector<Step> steps;

 private:
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  void Look() {
    const Clock::time_point now = Clock::now();
    steps.back().longestGap = std::max(steps.back().longestGap, Seconds(now - last_));
    last_ = now;
  }

  int index_;
  Clock::time_point begun_, last_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (std::strcmp(argv[1], "noxel") != 0 && std::strcmp(argv[1], "noxel2m") != 0)) {
    std::fprintf(stderr, "usage: stop-points-bench noxel|noxel2m INDEX [DIR]   (INDEX 0..4, or -1)\n");
    return 2;
  }
  char* end = nullptr;
  const long index = std::strtol(argv[2], &end, 10);
  if (*end != '\0' || index < -1 || index > 4) {
    std::fprintf(stderr, "stop-points-bench: INDEX must be 0..4 or -1\n");
    return 2;
  }
  std::string scratch;
  if (argc == 4) {
    if (::chdir(argv[3]) != 0) {
      std::perror(argv[3]);
      return 2;
    }
  } else {
    scratch = (std::filesystem::temp_directory_path() / "noxel-stop-points-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr || ::chdir(scratch.c_str()) != 0) {
      std::perror("stop-points-bench: a scratch folder");
      return 2;
    }
  }
  platform::InitializeFloatingPoint();
  LookingProgress progress(static_cast<int>(index));
  try {
    if (std::strcmp(argv[1], "noxel") == 0) {
      arctan::Button1Click(progress);
    } else {
      agm::Button1Click(progress);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stop-points-bench: %s\n", e.what());
    return 3;
  }
  double longest = 0;
  std::printf("%-20s %10s %12s %18s\n", "step", "seconds", "stop points", "longest gap (ms)");
  for (const Step& step : progress.steps) {
    std::printf("%-20s %10.3f %12ld %18.1f\n", step.label.c_str(), step.seconds, step.stopPoints,
                step.longestGap * 1000.0);
    longest = std::max(longest, step.longestGap);
  }
  std::printf("longest gap in any step: %.1f ms\n", longest * 1000.0);
  if (!scratch.empty()) {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(scratch, ignored);
  }
  return 0;
}
