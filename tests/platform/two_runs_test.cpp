// Two runs in one directory, in two processes: the run that comes second
// while the first holds the directory stops at once with I/O error 32 and
// touches none of the first run's files; the first finishes with the right
// digits (MPFR's).  Noxel and Noxel-2M do not block each other.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

#include "agm/driver.h"
#include "arctan/combine.h"
#include "platform/io_error.h"
#include "tests/pi_reference.h"

namespace {

struct Program {
  const char* name;
  run::RunHandler run;
  const char* digitFile;
  std::size_t fileSize;     // choice 0
  int inexactDecimals;      // trailing decimals that may differ from pi
};

const Program kNoxel2M{"Noxel-2M", &agm::Button1Click, "Noxel.dat", 131'070, 16};
const Program kNoxel{"Noxel", &arctan::Button1Click, "noxel.dat", 10'026, 0};

// Choice 0 without a window.  With pipes given, the run stops at its first
// step (after StartRun and all the set-up that takes the directory), tells
// the parent and waits for its go-ahead.
class PausingProgress : public run::RunProgress {
 public:
  PausingProgress(int toParent, int fromParent) : toParent_(toParent), fromParent_(fromParent) {}
  run::Instant StartRun() override { return platform::Now(); }
  int SelectorIndex() override { return 0; }
  run::Instant BeginStep(const std::string&) override {
    if (toParent_ >= 0) {
      char byte = 'p';
      if (write(toParent_, &byte, 1) != 1 || read(fromParent_, &byte, 1) != 1) _exit(90);
      toParent_ = -1;
    }
    return platform::Now();
  }
  void EndStep(run::Instant) override {}
  void ShowTotal(run::Instant) override {}
  void FinishRun() override {}

 private:
  int toParent_;
  int fromParent_;
};

// Exit status of a run in a child: 0 finished, the I/O error code otherwise
// (32 for a sharing violation), 99 for anything else.
[[noreturn]] void RunInChild(const Program& program, int toParent, int fromParent) {
  alarm(120);  // a hang ends the child with SIGALRM, which the parent sees
  PausingProgress progress(toParent, fromParent);
  try {
    program.run(progress);
  } catch (const platform::EInOutError& e) {
    _exit(e.ErrorCode() & 0xFF);
  } catch (...) {
    _exit(99);
  }
  _exit(0);
}

// Waits at most `seconds` for the child; returns its status, or kills it and
// fails when it hangs.
int WaitFor(pid_t pid, int seconds) {
  for (int ms = 0; ms < seconds * 1000; ms += 10) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ADD_FAILURE() << "process " << pid << " hung";
  return -1;
}

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the directory with what would show a change to it.
using Listing = std::map<std::string, std::tuple<ino_t, off_t, long long>>;
Listing ListDirectory() {
  Listing listing;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    struct stat st;
    std::string name = entry.path().filename().string();
    if (lstat(name.c_str(), &st) != 0) continue;
    listing[name] = {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return listing;
}

void ExpectPi(const Program& program) {
  SCOPED_TRACE(program.name);
  const std::string text = ReadWhole(program.digitFile);
  ASSERT_EQ(text.size(), program.fileSize);
  const int decimals = static_cast<int>(text.size()) - 2;
  EXPECT_GE(testing_support::MatchingPrefix(text) - 2, decimals - program.inexactDecimals);
}

class TwoRuns : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "noxel-two-runs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path previous_, dir_;
};

TEST_F(TwoRuns, SecondRunStopsAtOnceWhileTheFirstHoldsTheDirectory) {
  struct Case {
    const Program& first;
    const Program& second;
    int secondStatus;  // exit status of the second run
  } cases[] = {
      {kNoxel2M, kNoxel2M, platform::kIoSharingViolation},
      {kNoxel, kNoxel, platform::kIoSharingViolation},
      {kNoxel2M, kNoxel, 0},
      {kNoxel, kNoxel2M, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first.name) + " then " + c.second.name);
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    const std::string earlier = "3.14 from an earlier run";
    std::ofstream(c.first.digitFile) << earlier;

    int toParent[2], fromParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(fromParent), 0);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) RunInChild(c.first, toParent[1], fromParent[0]);
    pollfd ready{toParent[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60'000), 1) << "the first run never reached its first step";
    char byte;
    ASSERT_EQ(read(toParent[0], &byte, 1), 1);

    // The first run holds the directory: its files as they are now.
    const Listing during = ListDirectory();
    pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) RunInChild(c.second, -1, -1);
    int status = WaitFor(second, 60);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.secondStatus);
    if (c.secondStatus != 0) {
      EXPECT_EQ(ListDirectory(), during) << "the second run touched the directory";
      EXPECT_TRUE(ReadWhole(c.first.digitFile) == earlier) << "the earlier result was replaced early";
    } else {
      ExpectPi(c.second);
    }

    ASSERT_EQ(write(fromParent[1], "g", 1), 1);
    status = WaitFor(first, 60);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectPi(c.first);
    for (int fd : {toParent[0], toParent[1], fromParent[0], fromParent[1]}) close(fd);

    // Nothing of either run is left but the digit files.
    std::vector<std::string> names;
    for (const auto& [name, info] : ListDirectory()) names.push_back(name);
    std::vector<std::string> expected = {c.first.digitFile};
    if (c.secondStatus == 0) expected.push_back(c.second.digitFile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// Started at the same moment, again and again: whichever runs first, no run
// reports success with a wrong or spliced digit file, and none hangs.
TEST_F(TwoRuns, StartedTogetherNeverSpliceOrHang) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(kNoxel2M.digitFile);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t runs[2];
    for (pid_t& pid : runs) {
      pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        char byte;
        close(go[1]);
        if (read(go[0], &byte, 1) != 0) _exit(91);  // released when the pipe closes
        RunInChild(kNoxel2M, -1, -1);
      }
    }
    close(go[0]);
    close(go[1]);
    int finished = 0;
    for (pid_t pid : runs) {
      int status = WaitFor(pid, 120);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      int code = WEXITSTATUS(status);
      EXPECT_TRUE(code == 0 || code == platform::kIoSharingViolation) << code;
      finished += code == 0;
    }
    EXPECT_GE(finished, 1);
    ExpectPi(kNoxel2M);
  }
}

}  // namespace
