// Both programs as real processes in a folder of their own, ended every way a
// run can end: an interrupting signal (and one ignored since the start, as
// nohup leaves it), SIGKILL and the next run, files planted at the
// temporaries' names, the digit file's ".part" swapped, a temporary gone or
// stuck after its last use, a term file changed behind the run's back, too
// little memory, and errors whose line names the file.  After each, the
// folder holds what was there before (an earlier digit file byte for byte)
// or the new digits, which MPFR judges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/arctan/term_records.h"
#include "tests/pi_reference.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadText;
using Clock = std::chrono::steady_clock;

constexpr const char* kEarlier = "3.14 from an earlier run";

// A program started in the folder "run" below the current directory, with no
// display variables and the C locale's system texts; its streams go to files
// beside the folder, not in it.  `inChild` then changes what it starts with
// (ignored signals, limits, a pipe for its output); `named` writes its digit
// file under a ".part" name from the start, as on a file system without
// unnamed files.
class Process {
 public:
  Process(const char* exe, const std::vector<std::string>& args, const std::function<void()>& inChild = nullptr,
          bool named = false) {
    // Unlike testing_support::StartProgram: no group of its own, another
    // folder, another locale, and whatever the state variables say.
    pid_ = testing_support::StartChild(exe, args, {"out.txt", "err.txt", false, [named, &inChild] {
                                         ::unsetenv("DISPLAY");
                                         ::unsetenv("WAYLAND_DISPLAY");
                                         ::unsetenv("QT_QPA_PLATFORM");
                                         ::unsetenv("NOXEL_TEST_NAMED_PART");
                                         if (named) ::setenv("NOXEL_TEST_NAMED_PART", "1", 1);
                                         ::setenv("LC_ALL", "C.UTF-8", 1);
                                         if (::chdir("run") != 0) ::_exit(127);
                                         if (inChild) inChild();
                                       }});
  }
  ~Process() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int signal) const { ::kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
  // Whether it has ended (it stays to be waited for).
  bool Ended() const { return testing_support::Ended(pid_); }

  // The exit status (128 + the signal for a process killed by one), or -1
  // when it has not ended within `limit` (it is then killed).
  int Wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return testing_support::ShellStatus(status);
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

// Sets or clears the append-only flag (chattr +a) of a folder; false where
// the file system or the user cannot.
bool SetAppendOnly(const char* folder, bool on) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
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

class InterruptTest : public testing_support::InTempDir {};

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
  // The digit file being written has no name at all, so a killed run leaves
  // none; written under a ".part" name (no unnamed files), it leaves that.
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "Noxel-2M killed, named .part" : "Noxel-2M killed");
    PrepareFolder(kNoxel2M);
    Process killed(kNoxel2M.exe, {"--choice", "4"}, nullptr, named);
    ASSERT_TRUE(WaitFor([&] { return fs::exists("run/noxel2.tmp") && (!named || HasPart()); }));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(std::chrono::seconds(10)), 128 + SIGKILL);
    std::vector<std::string> left = {"Noxel.dat", "Noxel.dat.lock", "noxel1.tmp", "noxel2.tmp", "notes.txt"};
    if (named) left.push_back("Noxel.dat.*.part");
    EXPECT_EQ(RunFolder(), Sorted(left));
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
      // Found where the run takes its folder, not five steps later.
      {"directory at Noxel's last term file's name", kNoxel, [] { fs::create_directory("run/noxel239.tmp"); },
       "Noxel: ファイルへのアクセスが拒否されました. (noxel239.tmp: Is a directory)\n", {"noxel239.tmp"}},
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
    EXPECT_EQ(ReadText("out.txt"), "") << "a step ran before the error";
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

// An append-only folder (chattr +a) takes new files but lets none be renamed
// or removed: the digit file could never go in place.  The run stops at its
// start, before any step, and the lock file it could not remove is named in
// a warning line instead of being left without a word.
TEST_F(InterruptTest, AppendOnlyFolderIsFoundAtTheStartAndWhatStaysIsNamed) {
  for (const Program* program : {&kNoxel, &kNoxel2M}) {
    SCOPED_TRACE(program->name);
    PrepareFolder(*program);
    if (!SetAppendOnly("run", true)) {
      GTEST_SKIP() << "this file system or user cannot set the append-only flag (needs CAP_LINUX_IMMUTABLE)";
    }
    Process run(program->exe, {"--choice", "0"});
    const int status = run.Wait(std::chrono::seconds(120));
    SetAppendOnly("run", false);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(ReadText("out.txt"), "");  // no step was run
    const std::string digitFile = program->digitFile;
    EXPECT_EQ(ReadText("err.txt"), std::string(program->name) + ": warning: " + digitFile +
                                       ".lock: not removed: Operation not permitted\n" + program->name +
                                       ": ファイルへのアクセスが拒否されました. (" + digitFile +
                                       ": its folder: immutable or append-only)\n");
    EXPECT_EQ(RunFolder(), Sorted({digitFile, digitFile + ".lock", "notes.txt"}));
    EXPECT_EQ(ReadText("run/" + digitFile), kEarlier);
  }
}

// An interrupting signal right after the digit file's rename (raised by the
// program itself at that moment, NOXEL_TEST_SIGNAL_AFTER_RENAME): the run is
// done, so it ends as done, with its report, status 0 and one line that
// says when the signal came; never "no files of the run are left" and 128 +
// the signal over a replaced digit file.
TEST_F(InterruptTest, SignalRightAfterTheRenameReportsTheRunAsDone) {
  const struct {
    const Program& program;
    int signal;
    const char* signalName;
    bool named;
  } cases[] = {{kNoxel2M, SIGTERM, "SIGTERM", false},
               {kNoxel2M, SIGINT, "SIGINT", true},
               {kNoxel, SIGHUP, "SIGHUP", false},
               {kNoxel, SIGTERM, "SIGTERM", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program.name) + " " + c.signalName + (c.named ? ", named .part" : ""));
    PrepareFolder(c.program);
    const std::string number = std::to_string(c.signal);
    Process run(c.program.exe, {"--choice", "0"},
                [&number] { ::setenv("NOXEL_TEST_SIGNAL_AFTER_RENAME", number.c_str(), 1); }, c.named);
    EXPECT_EQ(run.Wait(std::chrono::minutes(2)), 0) << ReadText("err.txt");
    EXPECT_EQ(ReadText("err.txt"), std::string(c.program.name) + ": interrupted (" + c.signalName +
                                       ") after the digit file was written; the run was completed\n");
    EXPECT_NE(ReadText("out.txt").find("verified "), std::string::npos) << ReadText("out.txt");
    EXPECT_EQ(RunFolder(), Sorted({c.program.digitFile, "notes.txt"}));
    ExpectPiAtChoiceZero(c.program);
  }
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

// The ".part" name of the digit file while the run writes under it (no
// unnamed files): a symbolic link, a FIFO, a file of wrong digits of the
// right size put there, or the name removed.  The run stops with exit 3 and
// a line naming the ".part"; the earlier digit file stays byte for byte,
// what was put at the name stays too, nothing waits, and nothing of the
// run's own is left.  Noxel-2M writes under the name for its whole run;
// Noxel only at its end, where the run is stopped (SIGSTOP) the moment the
// name appears.
TEST_F(InterruptTest, DigitFileIsReplacedOnlyByTheRunsOwnCheckedFile) {
  struct Swap {
    const char* name;
    void (*act)(const std::string& part, long size);
    const char* line;  // after "<program>: ", before " (<part>: "
    const char* reason;
  };
  const Swap swaps[] = {
      {"symbolic link",
       [](const std::string& part, long) {
         fs::remove(part);
         fs::create_symlink("../outside.txt", part);
       },
       "ファイルへのアクセスが拒否されました.", "not the file this run wrote"},
      {"FIFO",
       [](const std::string& part, long) {
         fs::remove(part);
         ASSERT_EQ(::mkfifo(part.c_str(), 0644), 0);
       },
       "ファイルへのアクセスが拒否されました.", "not the file this run wrote"},
      {"wrong digits, right size",
       [](const std::string& part, long size) {
         std::ofstream("wrong.txt", std::ios::binary) << "3." << std::string(static_cast<std::size_t>(size) - 2, '1');
         fs::rename("wrong.txt", part);
       },
       "ファイルへのアクセスが拒否されました.", "not the file this run wrote"},
      {"removed", [](const std::string& part, long) { fs::remove(part); }, "ファイルが見つかりません.",
       "No such file or directory"},
  };
  const struct {
    const Program& program;
    const char* choice;
    long size;
  } programs[] = {{kNoxel2M, "2", 524'286}, {kNoxel, "3", 300'026}};
  for (const auto& p : programs) {
    for (const Swap& swap : swaps) {
      SCOPED_TRACE(std::string(p.program.name) + ", " + swap.name);
      std::string part;
      int status = -1;
      // Noxel's ".part" lives for milliseconds: a stop that comes too late
      // (the name already renamed) is tried again.
      for (int attempt = 0; attempt < 5 && part.empty(); ++attempt) {
        PrepareFolder(p.program);
        std::ofstream("outside.txt") << "precious";
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, "run", IN_CREATE), 0);
        Process run(p.program.exe, {"--choice", p.choice}, nullptr, true);
        // The first ".part" created in the folder; the run is stopped there.
        std::string created;
        while (created.empty()) {
          pollfd ready{watch, POLLIN, 0};
          ASSERT_EQ(::poll(&ready, 1, 600'000), 1) << "no .part appeared";
          alignas(inotify_event) char events[4096];
          const ssize_t got = ::read(watch, events, sizeof events);
          ASSERT_GT(got, 0);
          for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len > 0 ? event->name : "";
            if (created.empty() && name.ends_with(".part")) {
              created = name;
              run.Signal(SIGSTOP);
            }
            at += sizeof(inotify_event) + event->len;
          }
        }
        ::close(watch);
        const std::string path = "run/" + created;
        if (!fs::exists(fs::symlink_status(path))) {
          run.Signal(SIGCONT);
          run.Wait(std::chrono::minutes(10));
          continue;  // put in place before the stop
        }
        part = created;
        swap.act(path, p.size);
        run.Signal(SIGCONT);
        status = run.Wait(std::chrono::minutes(10));
      }
      ASSERT_FALSE(part.empty()) << "never stopped while the .part was there";
      EXPECT_EQ(status, 3);
      EXPECT_EQ(ReadText("err.txt"), std::string(p.program.name) + ": " + swap.line + " (" + part + ": " +
                                         swap.reason + ")\n");
      EXPECT_EQ(ReadText("run/" + std::string(p.program.digitFile)), kEarlier);
      EXPECT_EQ(ReadText("outside.txt"), "precious");
      std::vector<std::string> left = {p.program.digitFile, "notes.txt"};
      if (std::string(swap.name) != "removed") left.push_back(p.program.digitFile + std::string(".*.part"));
      EXPECT_EQ(RunFolder(), Sorted(left));
      if (std::string(swap.name) == "wrong digits, right size") {
        EXPECT_EQ(fs::file_size("run/" + part), static_cast<std::uintmax_t>(p.size));
      }
    }
  }
}

// Where the digit file is written as an unnamed file, nothing of it has a
// name while the run goes: there is nothing to swap.  It appears whole.
TEST_F(InterruptTest, DigitFileHasNoNameUntilItIsInPlace) {
  PrepareFolder(kNoxel2M);
  Process run(kNoxel2M.exe, {"--choice", "1"});
  ASSERT_TRUE(WaitFor([] { return fs::exists("run/noxel2.tmp"); }));
  EXPECT_EQ(RunFolder(), Sorted({"Noxel.dat", "Noxel.dat.lock", "noxel1.tmp", "noxel2.tmp", "notes.txt"}));
  EXPECT_EQ(ReadText("run/Noxel.dat"), kEarlier);
  EXPECT_EQ(run.Wait(std::chrono::minutes(10)), 0) << ReadText("err.txt");
  EXPECT_EQ(RunFolder(), Sorted({"Noxel.dat", "notes.txt"}));
  EXPECT_EQ(fs::file_size("run/Noxel.dat"), 262'142u);
}

// The output of a run, read through a pipe that the test can fill: once
// full, the run's next line of progress waits until the test reads.
class ProgressPipe {
 public:
  ProgressPipe() {
    if (::pipe2(ends_.data(), O_CLOEXEC) != 0) ends_ = {-1, -1};
  }
  ~ProgressPipe() {
    for (int fd : ends_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // In the child: the pipe as standard output.
  void UseAsStdout() const { ::dup2(ends_[1], STDOUT_FILENO); }
  // In the parent, once the child runs: its own end of writing closed, so
  // that the end of the child is the end of the pipe.
  void ChildStarted() { ::close(std::exchange(ends_[1], -1)); }

  // Reads lines until one begins with `prefix`; false at the end of the pipe.
  bool ReadUntilLineStarting(const std::string& prefix) {
    for (;;) {
      for (std::size_t end; (end = text_.find('\n')) != std::string::npos;) {
        const std::string line = text_.substr(0, end);
        text_.erase(0, end + 1);
        if (line.starts_with(prefix)) return true;
      }
      char chunk[256];
      const ssize_t n = ::read(ends_[0], chunk, sizeof chunk);
      if (n <= 0) return false;
      text_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Fills the pipe through a writing end of the test's own (the child's keeps
  // blocking writes): its next write waits until Drain.
  void Fill(pid_t child) {
    const int own = ::open(("/proc/" + std::to_string(child) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(own, 0);
    const std::string filler(4096, '#');
    while (::write(own, filler.data(), filler.size()) > 0) {
    }
    while (::write(own, filler.data(), 1) > 0) {
    }
    ::close(own);
  }

  // Reads everything to the end of the pipe.
  void Drain() {
    char chunk[4096];
    while (::read(ends_[0], chunk, sizeof chunk) > 0) {
    }
  }

 private:
  std::array<int, 2> ends_{-1, -1};
  std::string text_;
};

// True once `pid` waits in a write to its standard output (x86-64: system
// call 1 on descriptor 1).
bool WaitingToWriteItsOutput(pid_t pid) {
  const std::string call = ReadText("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with("1 0x1 ");
}

// A spill file gone, replaced or impossible to remove once its last use is
// over (the last iteration has ended; the final division uses none): the
// digits are right and go in place, the run ends with 0, and a file someone
// put at a temporary's name stays with its content.  A temporary that cannot
// be removed costs one warning line.  The run is held at its next line of
// progress, after its last iteration, while the test acts.
TEST_F(InterruptTest, TemporaryGoneOrStuckAfterItsLastUseDoesNotFailTheRun) {
  struct Case {
    const char* name;
    bool (*act)();  // false: cannot be done here (skipped)
    std::vector<std::string> left;  // besides Noxel.dat and notes.txt
    const char* err;
  } cases[] = {
      {"noxel1.tmp removed, noxel2.tmp replaced by someone's file",
       [] {
         fs::remove("run/noxel1.tmp");
         std::ofstream("someone.txt") << "someone's own";
         fs::rename("someone.txt", "run/noxel2.tmp");
         return true;
       },
       {"noxel2.tmp"}, ""},
      {"noxel1.tmp immutable", [] { return SetImmutable("run/noxel1.tmp", true); }, {"noxel1.tmp"},
       "Noxel-2M: warning: noxel1.tmp: not removed: Operation not permitted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareFolder(kNoxel2M);
    ProgressPipe progress;
    Process run(kNoxel2M.exe, {"--choice", "2"}, [&progress] { progress.UseAsStdout(); });
    progress.ChildStarted();
    // Choice 2: loops 1 to 18.  Filled during loop 18, the pipe holds the
    // run at the line of loop 18 or of the division, before the digit file
    // goes in place and the temporaries are removed.
    ASSERT_TRUE(progress.ReadUntilLineStarting("loop 17 "));
    progress.Fill(run.Pid());
    ASSERT_TRUE(WaitFor([&] { return WaitingToWriteItsOutput(run.Pid()); }));
    ASSERT_TRUE(fs::exists("run/noxel1.tmp") && fs::exists("run/noxel2.tmp"));
    const bool done = c.act();
    progress.Drain();
    EXPECT_EQ(run.Wait(std::chrono::minutes(10)), 0) << ReadText("err.txt");
    if (!done) {
      GTEST_SKIP() << "this file system or user cannot set the immutable flag (needs CAP_LINUX_IMMUTABLE)";
    }
    SetImmutable("run/noxel1.tmp", false);
    EXPECT_EQ(ReadText("err.txt"), c.err);
    std::vector<std::string> left = c.left;
    left.push_back("Noxel.dat");
    left.push_back("notes.txt");
    EXPECT_EQ(RunFolder(), Sorted(left));
    const std::string digits = ReadText("run/Noxel.dat");
    ASSERT_EQ(digits.size(), 524'286u);
    EXPECT_EQ(digits.substr(0, 524'270), testing_support::PiText(524'268));
    if (fs::exists("run/noxel2.tmp") && c.left.front() == "noxel2.tmp") {
      EXPECT_EQ(ReadText("run/noxel2.tmp"), "someone's own");
    }
  }
}

// Signals ignored when the run starts stay ignored, as nohup, `trap '' HUP`
// and a shell's background jobs expect: the run goes on to its end and
// replaces the digit file with pi.  A signal not ignored still stops it.
TEST_F(InterruptTest, SignalsIgnoredAtStartStayIgnored) {
  // Choices whose runs last long enough to be signalled in the middle.
  const struct {
    const Program& program;
    const char* choice;
    long size;
    long exact;
  } runs[] = {{kNoxel2M, "1", 262'142, 262'124}, {kNoxel, "3", 300'026, 300'024}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.program.name);
    PrepareFolder(r.program);
    Process run(r.program.exe, {"--choice", r.choice}, [] {
      std::signal(SIGHUP, SIG_IGN);  // nohup
      std::signal(SIGINT, SIG_IGN);  // a background job of a shell
    });
    const fs::path temporary = fs::path("run") / r.program.temporary;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(temporary) || run.Ended(); }));
    ASSERT_FALSE(run.Ended()) << "the run ended before it could be signalled";
    run.Signal(SIGHUP);
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(std::chrono::minutes(10)), 0) << ReadText("err.txt");
    EXPECT_EQ(ReadText("err.txt"), "");
    EXPECT_EQ(RunFolder(), Sorted({r.program.digitFile, "notes.txt"}));
    const std::string digits = ReadText("run/" + std::string(r.program.digitFile));
    ASSERT_EQ(static_cast<long>(digits.size()), r.size);
    EXPECT_EQ(digits.substr(0, static_cast<std::size_t>(r.exact) + 2), testing_support::PiText(static_cast<int>(r.exact)));
  }
  PrepareFolder(kNoxel2M);
  Process run(kNoxel2M.exe, {"--choice", "4"}, [] { std::signal(SIGHUP, SIG_IGN); });
  ASSERT_TRUE(WaitFor([] { return fs::exists("run/noxel1.tmp"); }));
  run.Signal(SIGHUP);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(std::chrono::minutes(1)), 128 + SIGTERM);
  EXPECT_EQ(ReadText("err.txt"), "Noxel-2M: interrupted (SIGTERM); no files of the run are left\n");
  EXPECT_EQ(RunFolder(), Sorted({"Noxel.dat", "notes.txt"}));
  EXPECT_EQ(ReadText("run/Noxel.dat"), kEarlier);
}

// Runs under a limit on their address space (ulimit -v), over a range that
// goes from too little to start the program to enough for the whole run:
// each either puts pi in place and ends with 0, or keeps the earlier digit
// file whole (out of memory, exit 3; or the program's libraries could not
// be loaded, before it starts).  Never a crash, never exit 3 with the file
// replaced.
TEST_F(InterruptTest, TooLittleMemoryNeverCostsTheEarlierDigitFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#else
  // The smallest limit in MiB at which the program starts, up to 1 GiB.
  auto limited = [](rlim_t mib) {
    return [mib] {
      const rlimit limit{mib << 20, mib << 20};
      ::setrlimit(RLIMIT_AS, &limit);
    };
  };
  rlim_t start = 16;
  for (; start < 1024; start += 4) {
    PrepareFolder(kNoxel2M);
    Process version(kNoxel2M.exe, {"--version"}, limited(start));
    if (version.Wait(std::chrono::minutes(1)) == 0) break;
  }
  ASSERT_LT(start, 1024u);
  int finished = 0, short_ = 0;
  for (rlim_t mib = start - 4; mib <= start + 20; mib += 1) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    PrepareFolder(kNoxel2M);
    Process run(kNoxel2M.exe, {"--choice", "0"}, limited(mib));
    const int status = run.Wait(std::chrono::minutes(10));
    const std::string err = ReadText("err.txt");
    if (status == 0) {
      ++finished;
      ExpectPiAtChoiceZero(kNoxel2M);
    } else {
      ++short_;
      // A limit at which even --version fails is one the program cannot
      // start under: the loader (127) or a library's own initialisation
      // (libgomp's message; Qt's static initialisers end in std::terminate)
      // failed before main.  (--version leaves the run's folder as it is.)
      Process version(kNoxel2M.exe, {"--version"}, limited(mib));
      const bool beforeMain =
          status == 127 || err.starts_with("libgomp:") || version.Wait(std::chrono::minutes(1)) != 0;
      EXPECT_TRUE(beforeMain || (status == 3 && err == "Noxel-2M: out of memory: the run needs more memory than "
                                                        "this process may have\n"))
          << status << " " << err;
      EXPECT_EQ(ReadText("run/Noxel.dat"), kEarlier);
    }
    EXPECT_EQ(RunFolder(), Sorted({"Noxel.dat", "notes.txt"}));
  }
  EXPECT_GT(finished, 0);
  EXPECT_GT(short_, 0);
#endif
}

}  // namespace
