#include "bench/console_progress.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/io_error.h"

namespace bench {

namespace {

// Prints the label padded to a 21-column field: CJK characters take two
// columns in a terminal, other characters one.
void PrintRow(const std::string& label, const std::string& time) {
  int columns = 0;
  for (std::size_t i = 0; i < label.size();) {
    unsigned char lead = static_cast<unsigned char>(label[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += (length == 3 && lead >= 0xE3) ? 2 : 1;  // U+3000 and above
    i += length;
  }
  std::printf("%s%*s%s\n", label.c_str(), columns < 21 ? 21 - columns : 1, "", time.c_str());
  std::fflush(stdout);
}

}  // namespace

window::Instant ConsoleProgress::StartRun() { return platform::Now(); }

window::Instant ConsoleProgress::BeginStep(const std::string& label) {
  label_ = label;
  return platform::Now();
}

void ConsoleProgress::EndStep(window::Instant stepStart) {
  PrintRow(label_, window::FormatTenths(window::ElapsedTenths(stepStart)));
}

void ConsoleProgress::ShowTotal(window::Instant runStart) {
  PrintRow("total", window::FormatTenths(window::ElapsedTenths(runStart)));
}

void ConsoleProgress::FinishRun() {
  PrintRow("peak memory", std::to_string(PeakMemoryKiB()) + " KiB");
}

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int RunWholeBenchmark(int argc, char** argv, const char* name, window::RunHandler handler) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s INDEX [DIR]   (INDEX 0..4, or -1)\n", name);
    return 2;
  }
  char* end = nullptr;
  const long index = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || index < -1 || index > 4) {
    std::fprintf(stderr, "%s: INDEX must be 0..4 or -1\n", name);
    return 2;
  }
  if (argc == 3 && ::chdir(argv[2]) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  ConsoleProgress progress(static_cast<int>(index));
  try {
    handler(progress);
  } catch (const platform::EInOutError& error) {
    std::fprintf(stderr, "%s.\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace bench
