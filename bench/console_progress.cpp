#include "bench/console_progress.h"

#include <sys/resource.h>

#include <cstdio>

namespace bench {

window::Instant ConsoleProgress::StartRun() { return platform::Now(); }

window::Instant ConsoleProgress::BeginStep(const std::string& label) {
  label_ = label;
  return platform::Now();
}

void ConsoleProgress::EndStep(window::Instant stepStart) {
  std::printf("%-20s %s\n", label_.c_str(), window::FormatTenths(window::ElapsedTenths(stepStart)).c_str());
  std::fflush(stdout);
}

void ConsoleProgress::ShowTotal(window::Instant runStart) {
  std::printf("%-20s %s\n", "total", window::FormatTenths(window::ElapsedTenths(runStart)).c_str());
}

void ConsoleProgress::FinishRun() {
  std::printf("peak memory          %ld KiB\n", PeakMemoryKiB());
  std::fflush(stdout);
}

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace bench
