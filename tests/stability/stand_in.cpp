// A stand-in worker for the controller's tests, started as the program would
// be (`<exe> --choice N --json`, arguments ignored) in a CPU's folder.  What a
// loop does comes from STAND_IN_PLAN_<folder> ("STAND_IN_PLAN_cpu1") or else
// STAND_IN_PLAN: entries separated by commas, one per loop run in this folder
// (counted in the file "stand-in-loops"), the last one for every later loop.
//   pass          exit 0 at once
//   spin          spin for ever (a hang)
//   spin-cpu=S    spin until S seconds of processor time, then exit 0
//   sleep         sleep for ever (no progress)
//   nice-spin     move to the idle scheduling class and spin for ever
//   exit=N        "Noxel: stand-in exit N" on stderr, exit N
//   signal=N      end by signal N
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

double ProcessorSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

[[noreturn]] void Spin(double seconds) {
  volatile unsigned long long counter = 0;
  while (seconds <= 0 || ProcessorSeconds() < seconds) {
    for (int i = 0; i < 1'000'000; ++i) counter = counter + 1;
  }
  std::exit(0);
}

}  // namespace

int main() {
  // As the program does once its handler is in place: the controller starts
  // workers with the fault signals blocked.
  sigset_t faults;
  sigemptyset(&faults);
  for (int signal : {SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) sigaddset(&faults, signal);
  ::sigprocmask(SIG_UNBLOCK, &faults, nullptr);
  const std::string folder = std::filesystem::current_path().filename().string();
  const char* plan = std::getenv(("STAND_IN_PLAN_" + folder).c_str());
  if (plan == nullptr) plan = std::getenv("STAND_IN_PLAN");
  std::vector<std::string> entries;
  std::string text = plan != nullptr ? plan : "pass";
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    entries.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  int done = 0;
  std::ifstream("stand-in-loops") >> done;
  std::ofstream("stand-in-loops") << done + 1;
  const std::string entry = entries[std::min<std::size_t>(static_cast<std::size_t>(done), entries.size() - 1)];

  if (entry == "pass") return 0;
  if (entry == "spin") Spin(0);
  if (entry.rfind("spin-cpu=", 0) == 0) Spin(std::atof(entry.c_str() + 9));
  if (entry == "sleep") {
    while (true) ::pause();
  }
  if (entry == "nice-spin") {
    const sched_param none{};
    ::sched_setscheduler(0, SCHED_IDLE, &none);
    Spin(0);
  }
  if (entry.rfind("exit=", 0) == 0) {
    const int code = std::atoi(entry.c_str() + 5);
    std::fprintf(stderr, "Noxel: stand-in exit %d\n", code);
    return code;
  }
  if (entry.rfind("signal=", 0) == 0) {
    const int signal = std::atoi(entry.c_str() + 7);
    ::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
    while (true) ::pause();
  }
  std::fprintf(stderr, "Noxel: stand-in: unknown plan entry '%s'\n", entry.c_str());
  return 9;
}
