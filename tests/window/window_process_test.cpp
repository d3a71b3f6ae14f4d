// Each program's window as a real process on a real X server with a window
// manager (under_window_manager.sh), driven with xdotool as a user's keys
// drive it: SIGINT, SIGTERM or SIGHUP during a run ends the process as it
// ends a run without a window (the run's files removed, the earlier digit
// file whole, one line, 128 + the signal); with no run going, the signal
// ends it as usual.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kEarlier = "3.14 from an earlier run";

using testing_support::ReadText;

// The output of a shell command, or empty when it failed.
std::string Output(const std::string& command) {
  int status = 0;
  const std::string text = testing_support::ShellOutput(command, &status);
  return status == 0 ? text : std::string();
}

bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The program's window, started without arguments in a folder of its own
// that holds an earlier digit file; standard error goes beside the folder.
class WindowProcess {
 public:
  WindowProcess(const char* exe, const fs::path& folder, const fs::path& err) {
    pid_ = testing_support::StartChild(exe, {}, {"", err.string(), false, [&folder] {
                                         if (::chdir(folder.c_str()) != 0) ::_exit(127);
                                       }});
  }
  ~WindowProcess() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The window's id once it is on the screen, or empty.
  std::string Window() const {
    std::string id = Output("timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(pid_));
    if (const auto end = id.find('\n'); end != std::string::npos) id.resize(end);
    return id;
  }

  void Signal(int signal) const { ::kill(pid_, signal); }

  // The raw wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

struct Program {
  const char* exe;
  const char* name;
  const char* digitFile;
  const char* temporary;  // exists in the middle of a run
};

const Program kNoxel2M{NOXEL2M_EXE, "Noxel-2M", "Noxel.dat", "noxel1.tmp"};
const Program kNoxel{NOXEL_EXE, "Noxel", "noxel.dat", "noxel18.tmp"};

class WindowProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool not installed";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run by under_window_manager.sh only";
    std::string pattern = (fs::temp_directory_path() / "noxel-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    folder_ = base_ / "run";
    fs::create_directory(folder_);
  }
  void TearDown() override {
    if (!base_.empty()) fs::remove_all(base_);
  }

  void PrepareFolder(const Program& program) {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    std::ofstream(folder_ / program.digitFile, std::ios::binary) << kEarlier;
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    return names;
  }

  fs::path base_, folder_;
};

// The largest choice through the keyboard (Tab to the selector, four times
// Down, back to START, Space), as a user picks it.
void StartLargestRun(const std::string& window) {
  ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window +
                         " key --delay 50 Tab Tab Down Down Down Down shift+Tab shift+Tab space")
                            .c_str()),
            0);
}

TEST_F(WindowProcessTest, SignalDuringARunEndsItAsWithoutAWindow) {
  const struct {
    const Program& program;
    int signal;
    const char* name;
  } cases[] = {{kNoxel2M, SIGTERM, "SIGTERM"}, {kNoxel, SIGTERM, "SIGTERM"}, {kNoxel2M, SIGHUP, "SIGHUP"},
               {kNoxel2M, SIGINT, "SIGINT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program.name) + " " + c.name);
    PrepareFolder(c.program);
    WindowProcess process(c.program.exe, folder_, base_ / "err.txt");
    const std::string window = process.Window();
    ASSERT_FALSE(window.empty()) << "no window";
    StartLargestRun(window);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ / c.program.temporary); }, std::chrono::minutes(10)))
        << "the run never started";
    process.Signal(c.signal);
    const int status = process.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << status;
    const std::string line =
        std::string(c.program.name) + ": interrupted (" + c.name + "); no files of the run are left\n";
    EXPECT_TRUE(ReadText(base_ / "err.txt").ends_with(line)) << ReadText(base_ / "err.txt");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{c.program.digitFile});
    EXPECT_EQ(ReadText(folder_ / c.program.digitFile), kEarlier);
  }
}

TEST_F(WindowProcessTest, SignalWithNoRunGoingEndsTheProcessAsUsual) {
  PrepareFolder(kNoxel2M);
  WindowProcess process(kNoxel2M.exe, folder_, base_ / "err.txt");
  ASSERT_FALSE(process.Window().empty()) << "no window";
  process.Signal(SIGTERM);
  const int status = process.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(ReadText(base_ / "err.txt").find("interrupted"), std::string::npos);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"Noxel.dat"});
}

}  // namespace
