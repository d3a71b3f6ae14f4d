// A stability test run from a test: its log read back, the controller's
// workers found among the machine's processes, fake sysfs files, and the
// fixture of the tests that run one (tests/support/stability_env.h's
// surroundings, the CPUs this process may use, waits on the log).
// Needs the stability library and Qt Core (target stability_fixtures).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stability/settings.h"
#include "stability/system_file.h"
#include "tests/support/stability_env.h"

namespace testing_support {

inline QJsonObject Json(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return document.object();
}

// Every line of a --log file; a line that is not a whole JSON object fails.
inline std::vector<QJsonObject> LogLines(const std::string& path) {
  std::vector<QJsonObject> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(Json(line));
  return lines;
}

inline std::vector<QJsonObject> Events(const std::vector<QJsonObject>& lines, const char* event) {
  std::vector<QJsonObject> chosen;
  for (const QJsonObject& line : lines)
    if (line["event"].toString() == event) chosen.push_back(line);
  return chosen;
}

struct Process {
  pid_t pid;
  char state;
  std::filesystem::path cwd;
};

// Processes whose parent is `parent` (0: any) and whose working directory is
// inside `under`.  A process may end while it is read: its files are read
// as the controller reads them, never throwing.
inline std::vector<Process> Processes(pid_t parent, const std::filesystem::path& under) {
  std::vector<Process> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    if (!stability::ReadSmallFile((entry.path() / "stat").string(), &stat, 1024)) continue;
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 4 >= stat.size()) continue;
    const char state = stat[paren + 2];
    const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + paren + 4));
    if (parent != 0 && ppid != parent) continue;
    std::error_code linkError;
    const std::filesystem::path cwd = std::filesystem::read_symlink(entry.path() / "cwd", linkError);
    if (linkError) continue;
    const std::string text = cwd.string();
    if (text.rfind(under.string() + "/", 0) != 0) continue;
    found.push_back({static_cast<pid_t>(std::stoi(name)), state, cwd});
  }
  return found;
}

// The running worker of `controller` on `cpu` (its folder is named after
// the CPU), or 0.
inline pid_t WorkerOn(pid_t controller, const std::filesystem::path& under, int cpu) {
  for (const Process& process : Processes(controller, under)) {
    if (process.cwd.filename() == "cpu" + std::to_string(cpu) && process.state != 'Z') return process.pid;
  }
  return 0;
}

inline bool Empty(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

// Files relative to a fake root, each holding one line.
inline void WriteTree(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, line] : files) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path) << line << "\n";
  }
}

// A fake sysfs with one processor temperature and CPU 0's frequency.
inline void WriteFakeSysfs(const std::filesystem::path& root) {
  WriteTree(root, {{"class/hwmon/hwmon0/name", "k10temp"},
                   {"class/hwmon/hwmon0/temp1_label", "Tctl"},
                   {"class/hwmon/hwmon0/temp1_input", "65250"},
                   {"devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3450000"}});
}

// This process's cgroup v2 path ("/" at the root), or "" without one.
inline std::string UnifiedCgroup() {
  std::string text;
  if (!stability::ReadSmallFile("/proc/self/cgroup", &text, 16384)) return {};
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 3, "0::") == 0) return text.substr(at + 3, end - at - 3);
    at = end + 1;
  }
  return {};
}

// The tests that run a stability test: its private folders in dir_, the
// CPUs this process may use in cpus_.
class StabilityTest : public InStabilityEnvironment {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    InStabilityEnvironment::SetUp();
    dir_ = tmp;
    cpus_ = stability::AllowedCpus();
  }
  std::string Dir() const { return dir_.string(); }
  std::string Path(const char* name) const { return (std::filesystem::current_path() / name).string(); }
  void NeedTwoCpus() {
    if (cpus_.size() < 2) GTEST_SKIP() << "needs two CPUs";
  }
  // Waits until `log` holds `count` lines of `event` or `seconds` pass;
  // false on a timeout.
  static bool WaitForLines(const std::string& log, const char* event, std::size_t count, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      if (std::filesystem::exists(log) && Events(LogLines(log), event).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until every CPU of the test has a loop line in `log`.
  bool WaitForEveryCpu(const std::string& log, double seconds) const {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      std::set<int> seen;
      if (std::filesystem::exists(log)) {
        for (const QJsonObject& loop : Events(LogLines(log), "loop")) seen.insert(loop["cpu"].toInt());
      }
      if (seen.size() == cpus_.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path dir_;
  std::vector<int> cpus_;
};

}  // namespace testing_support
