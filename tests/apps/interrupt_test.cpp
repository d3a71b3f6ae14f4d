// Both programs as real processes in a folder of their own, ended every way a
// run can end: an interrupting signal, SIGKILL and the next run, files
// planted at the temporaries' names, a term file changed behind the run's
// back, and errors whose line names the file.  After each, the folder holds
// what was there before (an earlier digit file byte for byte) or the new
// digits, which MPFR judges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/arctan/temp_dir.h"
#include "tests/pi_reference.h"

namespace {

namespace fs = std::filesystem;
using arctan_testing::ReadText;
using Clock = std::chrono::steady_clock;

constexpr const char* kEarlier = "3.14 from an earlier run";

// A program started in the folder "run" below the current directory, with no
// display variables and the C locale's system texts; its streams go to files
// beside the folder, not in it.
class Process {
 public:
  Process(const char* exe, const std::vector<std::string>& args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("QT_QPA_PLATFORM");
      ::setenv("LC_ALL", "C.UTF-8", 1);
      if (std::freopen("out.txt", "w", stdout) == nullptr || std::freopen("err.txt", "w", stderr) == nullptr ||
          ::chdir("run") != 0) {
        ::_exit(127);
      }
      std::vector<char*> argv{const_cast<char*>(exe)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(exe, argv.data());
      ::_exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int signal) const { ::kill(pid_, signal); }

  // The exit status (128 + the signal for a process killed by one), or -1
  // when it has not ended within `limit` (it is then killed).
  int Wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Waits until `ready` holds (checked every 5 ms); false after ten minutes, a
// guard against a run that hangs (a sanitized build on a loaded machine takes
// minutes to reach Noxel's first term file).
bool WaitFor(const std::function<bool()>& ready) {
  const auto end = Clock::now() + std::chrono::minutes(10);
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Names in the folder "run", sorted; a ".part" file shows as "<stem>.*.part".
std::vector<std::string> RunFolder() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("run")) {
    std::string name = entry.path().filename();
    if (name.ends_with(".part") && name.size() > 12) name = name.substr(0, name.size() - 12) + ".*.part";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool HasPart() {
  const auto names = RunFolder();
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".part"); });
}

// Sets or clears the immutable flag; false where the file system or the user
// cannot.
bool SetImmutable(const char* name, bool on) {
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

struct Program {
  const char* exe;
  const char* name;
  const char* digitFile;
  const char* temporary;  // a temporary that exists in the middle of a run
  std::vector<std::string> temporaries;
  long digitFileSize;     // at choice 0
  long exactDecimals;     // of those, checked against MPFR
};

const Program kNoxel2M{NOXEL2M_EXE, "Noxel-2M", "Noxel.dat", "noxel1.tmp", {"noxel1.tmp", "noxel2.tmp"},
                       131'070, 131'052};
const Program kNoxel{NOXEL_EXE, "Noxel", "noxel.dat", "noxel18.tmp",
                     {"noxel18.tmp", "noxel57.tmp", "noxel239.tmp"}, 10'026, 10'024};

// A fresh folder "run" holding an earlier digit file and a file of the user's.
void PrepareFolder(const Program& program) {
  fs::remove_all("run");
  fs::create_directory("run");
  std::ofstream("run/" + std::string(program.digitFile)) << kEarlier;
  std::ofstream("run/notes.txt") << "the user's own";
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The digit file of a choice 0 run is pi, as far as its decimals are exact.
void ExpectPiAtChoiceZero(const Program& program) {
  const std::string digits = ReadText("run/" + std::string(program.digitFile));
  ASSERT_EQ(static_cast<long>(digits.size()), program.digitFileSize);
  EXPECT_EQ(digits.substr(0, static_cast<std::size_t>(program.exactDecimals) + 2),
            testing_support::PiText(static_cast<int>(program.exactDecimals)));
}

class InterruptTest : public arctan_testing::InTempDir {};

// SIGINT, SIGTERM or SIGHUP in the middle of a run: it ends at once with 128
// + the signal and one line, and the folder holds exactly what it held before
// (the earlier digit file byte for byte): no temporary, ".part" or lock.
TEST_F(InterruptTest, InterruptedRunLeavesTheFolderAsItWas) {
  const struct {
    const Program& program;
    int signal;
    const char* signalName;
  } cases[] = {{kNoxel2M, SIGINT, "SIGINT"}, {kNoxel2M, SIGTERM, "SIGTERM"}, {kNoxel2M, SIGHUP, "SIGHUP"},
               // Noxel's first term file comes a third into its largest run:
               // one signal there (the handler is the same for all three).
               {kNoxel, SIGINT, "SIGINT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program.name) + " " + c.signalName);
    PrepareFolder(c.program);
    Process run(c.program.exe, {"--choice", "4"});
    const fs::path temporary = fs::path("run") / c.program.temporary;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(temporary); })) << "no temporary appeared";
    run.Signal(c.signal);
    // At once: the run's steps take seconds, so a wait for the step's end
    // shows here (generous for a loaded machine).
    EXPECT_EQ(run.Wait(std::chrono::seconds(2)), 128 + c.signal);
    EXPECT_EQ(ReadText("err.txt"),
              std::string(c.program.name) + ": interrupted (" + c.signalName + "); no files of the run are left\n");
    EXPECT_EQ(RunFolder(), Sorted({c.program.digitFile, "notes.txt"}));
    EXPECT_EQ(ReadText("run/" + std::string(c.program.digitFile)), kEarlier);
  }
}

// SIGKILL cannot clean up: the next run in the folder, once it holds the
// lock, removes what the killed one left (its ".part", temporaries, lock),
// regular files only: a link at such a name and its target stay.
TEST_F(InterruptTest, KilledRunsLeftoversGoWithTheNextRun) {
  {
    SCOPED_TRACE("Noxel-2M killed");
    PrepareFolder(kNoxel2M);
    Process killed(kNoxel2M.exe, {"--choice", "4"});
    ASSERT_TRUE(WaitFor([] { return fs::exists("run/noxel2.tmp") && HasPart(); }));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(std::chrono::seconds(10)), 128 + SIGKILL);
    EXPECT_EQ(RunFolder(), Sorted({"Noxel.dat", "Noxel.dat.*.part", "Noxel.dat.lock", "noxel1.tmp", "noxel2.tmp",
                                   "notes.txt"}));
    Process next(kNoxel2M.exe, {"--choice", "0"});
    EXPECT_EQ(next.Wait(std::chrono::seconds(120)), 0) << ReadText("err.txt");
    EXPECT_EQ(RunFolder(), Sorted({"Noxel.dat", "notes.txt"}));
    ExpectPiAtChoiceZero(kNoxel2M);
  }
  {
    SCOPED_TRACE("Noxel's leftovers");
    PrepareFolder(kNoxel);
    std::ofstream("outside.txt") << "precious";
    for (const char* name : {"noxel.dat.Ab3xY9.part", "noxel.dat.lock", "noxel18.tmp", "noxel57.tmp", "noxel239.tmp"}) {
      std::ofstream("run/" + std::string(name)) << "left by a killed run";
    }
    fs::create_symlink("../outside.txt", "run/noxel.dat.zzzzzz.part");
    Process next(kNoxel.exe, {"--choice", "0"});
    EXPECT_EQ(next.Wait(std::chrono::seconds(120)), 0) << ReadText("err.txt");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("run")) names.push_back(entry.path().filename());
    EXPECT_EQ(Sorted(names), Sorted({"noxel.dat", "noxel.dat.zzzzzz.part", "notes.txt"}));
    EXPECT_EQ(ReadText("outside.txt"), "precious");
    ExpectPiAtChoiceZero(kNoxel);
  }
}

// Hard links to files elsewhere and FIFOs at the temporaries' names before a
// run: the run replaces each name with a new file of its own, writes nothing
// through them, waits on nothing, and ends with pi.
TEST_F(InterruptTest, TemporariesNeverWriteThroughWhatStandsAtTheirNames) {
  for (const Program* program : {&kNoxel2M, &kNoxel}) {
    SCOPED_TRACE(program->name);
    PrepareFolder(*program);
    const std::string outside = "26 bytes of someone's text";
    std::ofstream("outside.txt") << outside;
    const std::vector<std::string>& names = program->temporaries;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string at = "run/" + names[i];
      if (i == 0) {
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      } else {
        ASSERT_EQ(::link("outside.txt", at.c_str()), 0);
      }
    }
    Process run(program->exe, {"--choice", "0"});
    EXPECT_EQ(run.Wait(std::chrono::seconds(120)), 0) << ReadText("err.txt");
    EXPECT_EQ(ReadText("outside.txt"), outside);
    EXPECT_EQ(RunFolder(), Sorted({program->digitFile, "notes.txt"}));
    ExpectPiAtChoiceZero(*program);
  }
}

// A run that stops on an error: one line, the error box's text and then the
// file and the reason; status 3; the earlier digit file byte for byte and
// nothing of the run's own left (what the test planted stays).
TEST_F(InterruptTest, ErrorLinesNameTheFileAndTheReason) {
  int heldLock = -1;
  const struct {
    const char* name;
    const Program& program;
    std::function<void()> plant;  // in the folder "run"
    const char* line;
    std::vector<std::string> after;  // besides the digit file and notes.txt
  } cases[] = {
      {"directory at a spill file's name", kNoxel2M, [] { fs::create_directory("run/noxel1.tmp"); },
       "Noxel-2M: ファイルへのアクセスが拒否されました. (noxel1.tmp: Is a directory)\n", {"noxel1.tmp"}},
      {"symbolic link at a term file's name", kNoxel,
       [] { fs::create_symlink("notes.txt", "run/noxel18.tmp"); },
       "Noxel: ファイルへのアクセスが拒否されました. (noxel18.tmp: a symbolic link)\n", {"noxel18.tmp"}},
      {"the folder's lock held by another run", kNoxel2M,
       [&heldLock] {
         heldLock = ::open("run/Noxel.dat.lock", O_RDWR | O_CREAT, 0644);
         ::flock(heldLock, LOCK_EX);
       },
       "Noxel-2M: I/O エラー (32). (Noxel.dat.lock: another Noxel-2M run is using this folder)\n",
       {"Noxel.dat.lock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareFolder(c.program);
    c.plant();
    Process run(c.program.exe, {"--choice", "0"});
    EXPECT_EQ(run.Wait(std::chrono::seconds(120)), 3);
    EXPECT_EQ(ReadText("err.txt"), c.line);
    std::vector<std::string> after = c.after;
    after.push_back(c.program.digitFile);
    after.push_back("notes.txt");
    EXPECT_EQ(RunFolder(), Sorted(after));
    EXPECT_EQ(ReadText("run/" + std::string(c.program.digitFile)), kEarlier);
    if (heldLock >= 0) ::close(std::exchange(heldLock, -1));
  }
}

// A digit file that cannot be replaced (chattr +i) is found at the start of
// Noxel's run (which writes its digit file only at the end), before any step.
TEST_F(InterruptTest, UnreplaceableDigitFileIsFoundAtTheStart) {
  PrepareFolder(kNoxel);
  if (!SetImmutable("run/noxel.dat", true)) {
    GTEST_SKIP() << "this file system or user cannot set the immutable flag (needs CAP_LINUX_IMMUTABLE)";
  }
  Process run(kNoxel.exe, {"--choice", "4"});
  const int status = run.Wait(std::chrono::seconds(120));
  SetImmutable("run/noxel.dat", false);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(ReadText("out.txt"), "");  // no step was run
  EXPECT_EQ(ReadText("err.txt"),
            "Noxel: ファイルへのアクセスが拒否されました. (noxel.dat: Operation not permitted)\n");
  EXPECT_EQ(RunFolder(), Sorted({"noxel.dat", "notes.txt"}));
  EXPECT_EQ(ReadText("run/noxel.dat"), kEarlier);
}

// A term file changed while the run goes on, every group still in 0..10^8-1
// (two groups swapped): a run error naming the file, never "the machine made
// an error" (4), and the earlier noxel.dat is not replaced.
TEST_F(InterruptTest, ChangedTermFileIsARunErrorNotAMachineError) {
  PrepareFolder(kNoxel);
  Process run(kNoxel.exe, {"--choice", "4"});
  // 1,000,100 decimals: 125,013 groups of 4 bytes, written at once; the file
  // is read back only when all three are written.
  ASSERT_TRUE(WaitFor([] { return fs::exists("run/noxel18.tmp") && fs::file_size("run/noxel18.tmp") == 500'052; }));
  std::vector<std::int32_t> records = arctan_testing::ReadRecords("run/noxel18.tmp");
  ASSERT_NE(records[1000], records[1001]);
  std::swap(records[1000], records[1001]);
  {
    std::fstream file("run/noxel18.tmp", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4 * 1000);
    file.write(reinterpret_cast<const char*>(&records[1000]), 8);
  }
  EXPECT_EQ(run.Wait(std::chrono::seconds(600)), 3);
  EXPECT_EQ(ReadText("err.txt"), "Noxel: I/O エラー (23). (noxel18.tmp: changed since it was written)\n");
  EXPECT_EQ(RunFolder(), Sorted({"noxel.dat", "notes.txt"}));
  EXPECT_EQ(ReadText("run/noxel.dat"), kEarlier);
}

}  // namespace
