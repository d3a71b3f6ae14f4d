// The state file of a running stability test: what a crash leaves of it
// reads back as far as it got, a restart is told from a killed program, and
// nothing another user or a link puts in the folder is trusted.
#include "stability/state_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/stability/fake_tree.h"

namespace {

using stability::CpuCounts;
using stability::InterruptionCause;
using stability::RecordedOutcome;
using stability::StateFile;
using stability::StateRead;
using stability::TestState;
using stability_test::FakeTree;

// Two well-formed boot ids that differ: kBoot is the boot a file is written in and kNextBoot is a
// later one, so CauseOf with kNextBoot reads a restart.
const std::string kBoot = "8c4319be-d722-4910-9fe5-87dd81a62a12";
const std::string kNextBoot = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
// Times in the files and texts below are offsets from this: kStarted + 40 is 1797541510, the time
// recorded for the start of loop 3 in CrashedCycleTest.
constexpr std::int64_t kStarted = 1797541470;  // 2026-12-17 21:04:30 UTC

// Values hold spaces, '=', '%', a newline and non-ASCII text, so comparing what is read back with
// this list checks that the file's encoding keeps them whole.
const stability::StateSettings kSettings{
    {"program", "Noxel-2M"}, {"mode", "cycle"},   {"cpus", "0-7"},        {"order", "random 1234"},
    {"choice", "2"},         {"loops", "3"},      {"stop-on-error", "no"}, {"dir", "/tmp/a b=c%d\nline 2"},
    {"note", "テスト"},
};

// Reads the file in binary mode so that its bytes, line ends included, are compared unchanged.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry's name, hidden files included, so a test can check that the folder is empty or holds
// one file.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Counts and running loops as one comparable text.
std::string Summary(const TestState& state) {
  std::string text;
  // One line per CPU as "passed/errors/stops last L first F detail", for example "cpu 5: 1/1/0
  // last 3 first 2 wrong digits"; firstErrorLoop 0 with an empty detail means no error yet.
  for (const auto& [cpu, counts] : state.counts)
    text += "cpu " + std::to_string(cpu) + ": " + std::to_string(counts.passed) + "/" +
            std::to_string(counts.errors) + "/" + std::to_string(counts.stops) + " last " +
            std::to_string(counts.lastLoop) + " first " + std::to_string(counts.firstErrorLoop) + " " +
            counts.firstError + "\n";
  for (const auto& [cpu, running] : state.running)
    text += "running " + std::to_string(cpu) + " loop " + std::to_string(running.loop) + " at " +
            std::to_string(running.time) + "\n";
  return text;
}

// Checks the status ReadState gives and shows path and reason on a mismatch; the state is returned
// either way, so the caller goes on checking.
TestState Read(const std::string& path, StateRead expected) {
  TestState state;
  std::string reason;
  EXPECT_EQ(stability::ReadState(path, &state, &reason), expected) << path << ": " << reason;
  return state;
}

class StateFileTest : public ::testing::Test {
 protected:
  // The file name and the start time in InterruptionText are formatted in local time, so TZ is
  // fixed to UTC and tzset makes it take effect.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The state folder and its parent do not exist yet; Create makes both, which the first test
    // checks as mode 0700.
    folder_ = tree_.Path("state/noxel");
  }

  // A cycle test on CPUs 5 and 2: CPU 5 passed loop 1, failed loop 2 and
  // is in loop 3; the program then dies (the file is closed, unfinished).
  std::string CrashedCycleTest(const std::string& boot = kBoot) {
    StateFile file;
    std::string error;
    // Each Commit writes what was recorded since the last one, so after the third the file's last
    // record is the start of loop 3; the cut test relies on that record being last.
    EXPECT_TRUE(file.Create(folder_, kSettings, boot, kStarted, &error)) << error;
    file.LoopStarted(5, 1, kStarted + 1);
    EXPECT_TRUE(file.Commit(&error)) << error;
    file.LoopEnded(5, 1, RecordedOutcome::kPassed, "", kStarted + 20);
    file.LoopStarted(5, 2, kStarted + 20);
    EXPECT_TRUE(file.Commit(&error)) << error;
    file.LoopEnded(5, 2, RecordedOutcome::kMachineError, "wrong digits", kStarted + 40);
    file.LoopStarted(5, 3, kStarted + 40);
    EXPECT_TRUE(file.Commit(&error)) << error;
    // The StateFile is destroyed here without Finish, which these tests treat as a crash of the
    // program.
    return file.Path();
  }

  FakeTree tree_;
  std::string folder_;
};

TEST_F(StateFileTest, WrittenRecordsReadBackWhileRunningAndAfterACrash) {
  auto file = std::make_unique<StateFile>();
  std::string error;
  ASSERT_TRUE(file->Create(folder_, kSettings, kBoot, kStarted, &error)) << error;
  // Folders made private; the file named for its start and process.
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(tree_.Path("state").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(file->Path(), folder_ + "/stability-20261217-210430-" + std::to_string(::getpid()) + ".state");
  ASSERT_EQ(::stat(file->Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // All CPUs at once: three loops start together, one commit.
  for (int cpu : {0, 1, 7}) file->LoopStarted(cpu, 1, kStarted + 1);
  ASSERT_TRUE(file->Commit(&error)) << error;
  // An environment stop counts in stops, giving CPU 1 the counts 0/0/1 and no running entry.
  file->LoopEnded(1, 1, RecordedOutcome::kEnvironmentStop, "killed from outside (SIGKILL)", kStarted + 9);
  file->LoopEnded(0, 1, RecordedOutcome::kPassed, "", kStarted + 10);
  file->LoopStarted(0, 2, kStarted + 10);
  ASSERT_TRUE(file->Commit(&error)) << error;

  // A test that runs is not an unfinished one.
  Read(file->Path(), StateRead::kRunning);
  EXPECT_TRUE(stability::FindUnfinished(folder_).tests.empty());

  const std::string expected = Summary(file->State());
  // CPU 0 passed loop 1 and runs loop 2 from kStarted + 10 = 1797541480. CPU 7 still runs loop 1
  // from kStarted + 1 = 1797541471. CPU 1 was stopped, so it has no running entry.
  EXPECT_EQ(expected,
            "cpu 0: 1/0/0 last 2 first 0 \ncpu 1: 0/0/1 last 1 first 0 \ncpu 7: 0/0/0 last 1 first 0 \n"
            "running 0 loop 2 at 1797541480\nrunning 7 loop 1 at 1797541471\n");
  const std::string path = file->Path();
  // Destroying the StateFile without Finish leaves the file, which then reads as kUnfinished
  // instead of kRunning.
  file.reset();  // as a kill: no Finish

  const TestState state = Read(path, StateRead::kUnfinished);
  EXPECT_EQ(Summary(state), expected);
  EXPECT_EQ(state.settings, kSettings);
  EXPECT_EQ(state.started, kStarted);
  EXPECT_EQ(state.bootId, kBoot);
  EXPECT_EQ(state.pid, ::getpid());
  // Setting returns a pointer into the settings, null for a key the file does not hold such as
  // "minutes".
  EXPECT_EQ(*state.Setting("dir"), "/tmp/a b=c%d\nline 2");
  EXPECT_EQ(state.Setting("minutes"), nullptr);
  // note stays empty when the file ends on a whole line; it is filled only when a cut last line is
  // dropped.
  EXPECT_EQ(state.note, "");
}

TEST_F(StateFileTest, CutAtEveryByteOfTheLastRecordReadsAsFarAsItGot) {
  const std::string path = CrashedCycleTest();
  const std::string whole = Contents(path);
  ASSERT_EQ(whole.back(), '\n');
  // Offset where the final record begins: rfind starts before the file's last '\n', so it finds
  // the line end before the final record.
  const std::size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
  const std::string withLast = Summary(Read(path, StateRead::kUnfinished));
  // One pass and one machine error (in loop 2, "wrong digits"), last loop 3, and loop 3 running
  // from kStarted + 40 = 1797541510.
  EXPECT_EQ(withLast,
            "cpu 5: 1/1/0 last 3 first 2 wrong digits\nrunning 5 loop 3 at 1797541510\n");
  for (std::size_t size = lastLine; size <= whole.size(); ++size) {
    // Each prefix goes into its own folder, away from the real state file, so the original stays
    // whole for the next size.
    const std::string cut = tree_.Write("cut/stability-cut.state", whole.substr(0, size));
    const TestState state = Read(cut, StateRead::kUnfinished);
    if (size == whole.size()) {
      EXPECT_EQ(Summary(state), withLast);
      EXPECT_EQ(state.note, "");
    } else {
      // Without its line end a record is not trusted: loop 3 had not begun.
      EXPECT_EQ(Summary(state), "cpu 5: 1/1/0 last 2 first 2 wrong digits\n") << size;
      // A cut exactly at the line's start leaves no partial line, so no note; any longer cut
      // leaves part of a record, which gives a note.
      EXPECT_EQ(state.note.empty(), size == lastLine) << size;
    }
  }
}

TEST_F(StateFileTest, BootIdTellsARestartFromAKilledProgram) {
  const std::string path = CrashedCycleTest();
  // ReadBootId reads the kernel's boot_id under the proc root; the trailing newline is not part of
  // the id it returns.
  tree_.Write("proc/sys/kernel/random/boot_id", kBoot + "\n");
  // Roots for sysfs and proc: the tree's root and its proc folder.
  const stability::SystemRoots roots{tree_.Root(), tree_.Path("proc")};
  ASSERT_EQ(stability::ReadBootId(roots), kBoot);

  const stability::Unfinished found = stability::FindUnfinished(folder_);
  ASSERT_EQ(found.tests.size(), 1u);
  const TestState& state = found.tests.front();
  EXPECT_EQ(state.path, path);
  // InterruptionText takes an optional callback that names a CPU; without it the text says only
  // "CPU n".
  const auto name = [](int cpu) { return "CPU " + std::to_string(cpu) + " (core 2, thread 1)"; };
  struct Case {
    std::string bootNow;
    InterruptionCause cause;
    const char* text;
    const char* carried;
  };
  // A different boot now means a restart, and the running loop 3 becomes an error (1/1/0 to
  // 1/2/0). The same boot means the program was stopped, and it becomes a stop (1/1/1). With no
  // boot id now the cause is unknown and is counted as a stop.
  const Case cases[] = {
      {kNextBoot, InterruptionCause::kMachineRestarted,
       "the test started 2026-12-17 21:04 did not end: the machine stopped during CPU 5 (core 2, thread 1), loop 3",
       "cpu 5: 1/2/0 last 3 first 2 wrong digits\n"},
      {kBoot, InterruptionCause::kProgramStopped,
       "the test started 2026-12-17 21:04 did not end: the program was stopped during CPU 5 (core 2, thread 1), "
       "loop 3",
       "cpu 5: 1/1/1 last 3 first 2 wrong digits\n"},
      {"", InterruptionCause::kUnknown,
       "the test started 2026-12-17 21:04 did not end: it stopped during CPU 5 (core 2, thread 1), loop 3",
       "cpu 5: 1/1/1 last 3 first 2 wrong digits\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stability::CauseOf(state, c.bootNow), c.cause);
    EXPECT_EQ(stability::InterruptionText(state, c.cause, name), c.text);
    TestState carried;
    carried.counts = stability::CarriedCounts(state, c.cause);
    EXPECT_EQ(Summary(carried), c.carried);
  }
  // A restart during a CPU's first loop makes that loop its first error.
  TestState first;
  // CPU 4 has only a running loop 1 and no counts, so the restart must create its counts with loop
  // 1 as the first error.
  first.running[4] = {1, kStarted};
  const std::map<int, CpuCounts> counts = stability::CarriedCounts(first, InterruptionCause::kMachineRestarted);
  EXPECT_EQ(counts.at(4).firstError, "machine stopped during the loop");
  EXPECT_EQ(counts.at(4).firstErrorLoop, 1);

  // Boot ids that are not one.
  for (const char* bad : {"", "8c4319be-d722-4910-9fe5-87dd81a62a1", "8c4319be-d722-4910-9fe5-87dd81a62a1z",
                          "8c4319bed-722-4910-9fe5-87dd81a62a12"}) {
    tree_.Write("proc/sys/kernel/random/boot_id", std::string(bad) + "\n");
    EXPECT_EQ(stability::ReadBootId(roots), "") << bad;
  }
}

TEST_F(StateFileTest, SeveralCpusRunningAtTheStop) {
  auto file = std::make_unique<StateFile>();
  std::string error;
  ASSERT_TRUE(file->Create(folder_, kSettings, kBoot, kStarted, &error)) << error;
  // Six CPUs start loop 4 and CPU 2 then ends it, so five remain running at the stop.
  for (int cpu = 0; cpu < 6; ++cpu) file->LoopStarted(cpu, 4, kStarted + 100);
  file->LoopEnded(2, 4, RecordedOutcome::kPassed, "", kStarted + 150);  // CPU 2 was between loops
  ASSERT_TRUE(file->Commit(&error)) << error;
  const std::string path = file->Path();
  file.reset();  // as a kill: no Finish

  const TestState state = Read(path, StateRead::kUnfinished);
  // The text names the first four running CPUs and then counts the rest, here CPU 5 as "1 more
  // CPU"; CPU 2 is left out as it was between loops.
  EXPECT_EQ(stability::InterruptionText(state, InterruptionCause::kMachineRestarted),
            "the test started 2026-12-17 21:04 did not end: the machine stopped during CPU 0, loop 4; CPU 1, loop 4; "
            "CPU 3, loop 4; CPU 4, loop 4; and 1 more CPU");
  TestState carried;
  carried.counts = stability::CarriedCounts(state, InterruptionCause::kMachineRestarted);
  // All six CPUs get counts. CPU 2 keeps its pass with no error, and each CPU that was running
  // takes one error from the restart, as CPU 5 shows.
  EXPECT_EQ(carried.counts.size(), 6u);
  EXPECT_EQ(carried.counts.at(2).errors, 0);
  EXPECT_EQ(carried.counts.at(2).passed, 1);
  EXPECT_EQ(carried.counts.at(5).errors, 1);
  // A default state has start time 0 and nothing running, so it is formatted from time 0 and
  // stopped "between loops".
  TestState idle;
  EXPECT_EQ(stability::InterruptionText(idle, InterruptionCause::kProgramStopped),
            "the test started 1970-01-01 00:00 did not end: the program was stopped between loops");
}

// Retests after CPU 3's first error are no loops: their own counts, kept
// through a rewrite and a resume; one running at the stop is named and,
// after a restart only, failed.
TEST_F(StateFileTest, RetestsAreCountedApartAndARunningOneIsNamed) {
  auto file = std::make_unique<StateFile>();
  std::string error;
  ASSERT_TRUE(file->Create(folder_, kSettings, kBoot, kStarted, &error)) << error;
  file->LoopStarted(3, 1, kStarted + 1);
  file->LoopEnded(3, 1, RecordedOutcome::kMachineError, "wrong digits", kStarted + 10);
  for (int retest = 1; retest <= 2; ++retest) {
    // The last argument is the retest number. Retests repeat loop 1 and are recorded with loop 1,
    // and retest 1 fails while retest 2 passes.
    file->LoopStarted(3, 1, kStarted + 10 * retest, retest);
    file->LoopEnded(3, 1, retest == 1 ? RecordedOutcome::kMachineError : RecordedOutcome::kPassed, "wrong digits",
                    kStarted + 10 * retest + 5, retest);
  }
  // Retest 3 starts at kStarted + 40 = 1797541510 and is still running when the file is dropped.
  file->LoopStarted(3, 1, kStarted + 40, 3);
  ASSERT_TRUE(file->Commit(&error)) << error;
  const std::string path = file->Path();
  file.reset();  // as a kill: no Finish

  const TestState state = Read(path, StateRead::kUnfinished);
  // Retests leave passed, errors and the last loop alone: loop 1's own error is the only count,
  // and the running entry is loop 1.
  EXPECT_EQ(Summary(state), "cpu 3: 0/1/0 last 1 first 1 wrong digits\nrunning 3 loop 1 at 1797541510\n");
  EXPECT_EQ(state.running.at(3).retest, 3);
  EXPECT_EQ(state.counts.at(3).retests, 2);
  EXPECT_EQ(state.counts.at(3).retestsFailed, 1);
  EXPECT_EQ(stability::InterruptionText(state, InterruptionCause::kMachineRestarted),
            "the test started 2026-12-17 21:04 did not end: the machine stopped during CPU 3, retest 3 of loop 1");
  const struct {
    InterruptionCause cause;
    long long retests, failed;
  } cases[] = {{InterruptionCause::kMachineRestarted, 3, 2}, {InterruptionCause::kProgramStopped, 2, 1}};
  for (const auto& c : cases) {
    const CpuCounts carried = stability::CarriedCounts(state, c.cause).at(3);
    EXPECT_EQ(carried.errors, 1);
    EXPECT_EQ(carried.stops, 0);
    EXPECT_EQ(carried.retests, c.retests);
    EXPECT_EQ(carried.retestsFailed, c.failed);
  }

  // Resumed after a restart: the counts line keeps the retests.
  {
    StateFile resumed;
    // Resuming under kNextBoot rewrites the file; the scope ends without Finish, so the file stays
    // unfinished.
    ASSERT_TRUE(resumed.Resume(state, kNextBoot, &error)) << error;
  }
  const TestState again = Read(path, StateRead::kUnfinished);
  EXPECT_TRUE(again.running.empty());
  EXPECT_EQ(again.counts.at(3).errors, 1);
  // The running retest is folded in as after a restart (3 retests, 2 failed) and no CPU is running
  // any more.
  EXPECT_EQ(again.counts.at(3).retests, 3);
  EXPECT_EQ(again.counts.at(3).retestsFailed, 2);

  // Retest fields that do not hold.
  const std::string head = "test format=1 started=1797541470 boot_id=" + kBoot + " pid=1\n";
  // Each line makes the whole file kIgnored: a retest numbered 0 or not a number, more failed
  // retests than retests, and a counts line with retests but without retests_failed.
  for (const char* line : {"start cpu=1 loop=1 retest=0 time=5", "start cpu=1 loop=1 retest=x time=5",
                           "counts cpu=1 passed=0 errors=1 stops=0 last_loop=1 retests=1 retests_failed=2",
                           "counts cpu=1 passed=0 errors=1 stops=0 last_loop=1 retests=1"}) {
    const std::string bad = tree_.Write("bad/stability-bad.state", head + line + "\n");
    Read(bad, StateRead::kIgnored);
  }
}

TEST_F(StateFileTest, ResumedTestCarriesItsCountsInItsOwnFileUntilItFinishes) {
  const std::string path = CrashedCycleTest();
  const stability::Unfinished found = stability::FindUnfinished(folder_);
  ASSERT_EQ(found.tests.size(), 1u);
  {
    StateFile resumed;
    std::string error;
    // Resume takes over the file at its old path rather than making a new one.
    ASSERT_TRUE(resumed.Resume(found.tests.front(), kNextBoot, &error)) << error;
    EXPECT_EQ(resumed.Path(), path);
    // Only one start may take it over.
    StateFile second;
    // A second Resume of the same state fails while the first holds the file, and the file is no
    // longer offered as unfinished.
    EXPECT_FALSE(second.Resume(found.tests.front(), kNextBoot, &error));
    EXPECT_TRUE(stability::FindUnfinished(folder_).tests.empty());

    resumed.LoopStarted(2, 1, kStarted + 500);
    ASSERT_TRUE(resumed.Commit(&error)) << error;
    // CPU 5 shows the restart's carry, 1/2/0, because kNextBoot differs from the boot the file was
    // written in. CPU 2 is new, running loop 1 from kStarted + 500 = 1797541970.
    EXPECT_EQ(Summary(resumed.State()),
              "cpu 2: 0/0/0 last 1 first 0 \ncpu 5: 1/2/0 last 3 first 2 wrong digits\n"
              "running 2 loop 1 at 1797541970\n");
  }
  // It died again, in the new boot: what it carried is still there.
  TestState again = Read(path, StateRead::kUnfinished);
  // The file now names the resume's boot, while the start time and the settings stay those of the
  // first start.
  EXPECT_EQ(again.bootId, kNextBoot);
  EXPECT_EQ(again.started, kStarted);
  EXPECT_EQ(again.settings, kSettings);
  EXPECT_EQ(Summary(again),
            "cpu 2: 0/0/0 last 1 first 0 \ncpu 5: 1/2/0 last 3 first 2 wrong digits\n"
            "running 2 loop 1 at 1797541970\n");

  StateFile last;
  std::string error;
  ASSERT_TRUE(last.Resume(again, kNextBoot, &error)) << error;
  last.LoopStarted(2, 2, kStarted + 600);
  ASSERT_TRUE(last.Commit(&error)) << error;
  last.LoopEnded(2, 2, RecordedOutcome::kPassed, "", kStarted + 620);
  // Finish with an ending closes the file and removes it, so the folder is left empty.
  ASSERT_TRUE(last.Finish("end", kStarted + 620, &error)) << error;
  EXPECT_FALSE(last.IsOpen());
  EXPECT_TRUE(Names(folder_).empty());
  EXPECT_TRUE(stability::FindUnfinished(folder_).tests.empty());
}

TEST_F(StateFileTest, ReportedInterruptionStaysResumableAndDiscardRemovesIt) {
  const std::string path = CrashedCycleTest();
  // A crash cut the last record's write.
  const std::string whole = Contents(path);
  // Rewrites the state file without its last 5 bytes, so the final record ends mid-line.
  tree_.Write("state/noxel/" + std::filesystem::path(path).filename().string(), whole.substr(0, whole.size() - 5));
  std::string error;
  // MarkReported rewrites the file with the reported flag and drops the partial line, so the note
  // is empty and loop 3 is no longer running.
  ASSERT_TRUE(stability::MarkReported(path, &error)) << error;
  const TestState state = Read(path, StateRead::kUnfinished);
  EXPECT_TRUE(state.reported);
  EXPECT_EQ(state.note, "");  // rewritten without the cut line
  EXPECT_EQ(Summary(state), "cpu 5: 1/1/0 last 2 first 2 wrong digits\n");
  EXPECT_EQ(state.settings, kSettings);
  // A reported test is still offered by FindUnfinished. Discard then removes the file, and a
  // second Discard fails because there is nothing left to remove.
  EXPECT_EQ(stability::FindUnfinished(folder_).tests.size(), 1u);
  ASSERT_TRUE(stability::Discard(path, &error)) << error;
  EXPECT_TRUE(Names(folder_).empty());
  EXPECT_FALSE(stability::Discard(path, &error));
}

TEST_F(StateFileTest, WhatTheFolderHoldsIsTrustedOnlyWhenItIsOurs) {
  const std::string unfinished = CrashedCycleTest();
  const std::string whole = Contents(unfinished);
  // A finished test whose removal did not reach the disk.
  const std::string finished = tree_.Write("state/noxel/stability-finished.state", whole + "finished time=1 ending=end\n");
  // A test running in another process (here: another open file).
  StateFile running;
  std::string error;
  // A second open StateFile in the same folder must be neither offered nor removed.
  ASSERT_TRUE(running.Create(folder_, kSettings, kBoot, kStarted + 5, &error)) << error;
  // Damage and tricks.
  const std::string damaged = tree_.Write("state/noxel/stability-damaged.state",
                                          whole.substr(0, whole.find('\n') + 1) + "start cpu=x loop=1 time=2\n");
  const std::string foreign = tree_.Write("state/noxel/stability-other.state", "hello\n");
  // A whole valid file outside the folder, reached only through the link made next; the link is
  // not followed.
  const std::string elsewhere = tree_.Write("elsewhere/stability-x.state", whole);
  const std::string link = folder_ + "/stability-link.state";
  std::filesystem::create_symlink(elsewhere, link);
  const std::string fifo = folder_ + "/stability-fifo.state";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A name without the state file pattern is passed over silently and is not in the ignored list.
  tree_.Write("state/noxel/unrelated.txt", "x");
  // Hidden files of a crash during a rewrite: an old one goes, a new one may
  // be about to get its name and stays.
  const std::string stale = tree_.Write("state/noxel/.stability-AbCdEf", "test");
  const std::string fresh = tree_.Write("state/noxel/.stability-GhIjKl", "test");
  const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  // Sets the stale hidden file's access and modification times an hour back, without following
  // links; only the old one is removed.
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);

  const stability::Unfinished found = stability::FindUnfinished(folder_);
  ASSERT_EQ(found.tests.size(), 1u);
  EXPECT_EQ(found.tests.front().path, unfinished);
  // The expected reasons are in file-name order: damaged, fifo, link, other.
  EXPECT_EQ(found.ignored,
            (std::vector<std::string>{damaged + ": line 2: a start without its CPU, loop or time",
                                      fifo + ": not a regular file", link + ": a link; not followed",
                                      foreign + ": not a stability test's state"}));
  EXPECT_FALSE(std::filesystem::exists(finished));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(running.Path()));
}

TEST_F(StateFileTest, FileOfAnotherUserIsIgnored) {
  // Giving a file to another user needs root, so without root the test skips.
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  const std::string unfinished = CrashedCycleTest();
  // Gives the file to a user and group other than the one running the test; FindUnfinished and
  // MarkReported must then both refuse it with the same reason.
  ASSERT_EQ(::chown(unfinished.c_str(), 65534, 65534), 0);
  const stability::Unfinished found = stability::FindUnfinished(folder_);
  EXPECT_TRUE(found.tests.empty());
  EXPECT_EQ(found.ignored, std::vector<std::string>{unfinished + ": belongs to another user"});
  std::string error;
  EXPECT_FALSE(stability::MarkReported(unfinished, &error));
  EXPECT_EQ(error, unfinished + ": belongs to another user");
}

TEST_F(StateFileTest, TextsAndLongDetailsRoundTrip) {
  auto file = std::make_unique<StateFile>();
  std::string error;
  // An empty boot id is accepted; CauseOf then gives kUnknown whatever the boot now is.
  ASSERT_TRUE(file->Create(folder_, kSettings, "", kStarted, &error)) << error;
  // A detail longer than the bound is cut on a character's edge.
  std::string detail = "crash (SIGSEGV) ";
  while (detail.size() < 300) detail += "壊れた ";
  file->LoopStarted(3, 1, kStarted);
  file->LoopEnded(3, 1, RecordedOutcome::kMachineError, detail, kStarted + 1);
  ASSERT_TRUE(file->Commit(&error)) << error;
  const std::string path = file->Path();
  const std::string firstError = file->State().counts.at(3).firstError;
  // The stored detail is at most 200 bytes and at least 197, and is a prefix of the full detail.
  EXPECT_LE(firstError.size(), 200u);
  EXPECT_GE(firstError.size(), 197u);
  EXPECT_EQ(detail.compare(0, firstError.size(), firstError), 0);
  file.reset();  // as a kill: no Finish
  const TestState state = Read(path, StateRead::kUnfinished);
  EXPECT_EQ(state.counts.at(3).firstError, firstError);
  EXPECT_EQ(state.settings, kSettings);
  EXPECT_EQ(state.bootId, "");
  EXPECT_EQ(stability::CauseOf(state, kBoot), InterruptionCause::kUnknown);
}

TEST_F(StateFileTest, LongTestKeepsASmallFile) {
  auto file = std::make_unique<StateFile>();
  std::string error;
  ASSERT_TRUE(file->Create(folder_, kSettings, kBoot, kStarted, &error)) << error;
  std::size_t largest = 0;
  // 5000 loops on each of 4 CPUs. Each CPU ends its previous loop and starts the next with the
  // same time, and a commit comes every 50 loops.
  for (long long loop = 1; loop <= 5000; ++loop) {
    for (int cpu = 0; cpu < 4; ++cpu) {
      const RecordedOutcome outcome =
          cpu == 3 && loop == 77 ? RecordedOutcome::kMachineError : RecordedOutcome::kPassed;
      // The outcome is chosen with the current loop number but ends loop - 1, so CPU 3's error
      // falls in loop 76, as the expected "first 76" shows.
      if (loop > 1) file->LoopEnded(cpu, loop - 1, outcome, "wrong digits", kStarted + loop);
      file->LoopStarted(cpu, loop, kStarted + loop);
    }
    if (loop % 50 != 0) continue;  // a sync costs milliseconds: commits of many loops
    ASSERT_TRUE(file->Commit(&error)) << error;
    largest = std::max<std::size_t>(largest, std::filesystem::file_size(file->Path()));
  }
  // 300u << 10 is 307200 bytes. 20000 loops recorded stay under that, and no hidden file is left,
  // so the file is rewritten from the counts rather than only appended to.
  EXPECT_LT(largest, 300u << 10);
  EXPECT_EQ(Names(folder_).size(), 1u);  // no hidden file left by the rewrites
  const std::string expected = Summary(file->State());
  // Loops 1 to 4999 ended on each CPU, all passes except CPU 3's one error, giving 4999 and
  // 4998/1; loop 5000 runs everywhere.
  EXPECT_EQ(expected.substr(0, expected.find("running")),
            "cpu 0: 4999/0/0 last 5000 first 0 \ncpu 1: 4999/0/0 last 5000 first 0 \n"
            "cpu 2: 4999/0/0 last 5000 first 0 \ncpu 3: 4998/1/0 last 5000 first 76 wrong digits\n");
  const std::string path = file->Path();
  file.reset();  // as a kill: no Finish
  EXPECT_EQ(Summary(Read(path, StateRead::kUnfinished)), expected);
}

TEST_F(StateFileTest, AFailedWriteIsFollowedByAWholeRewrite) {
  auto file = std::make_unique<StateFile>();
  std::string error;
  ASSERT_TRUE(file->Create(folder_, kSettings, kBoot, kStarted, &error)) << error;
  file->LoopStarted(0, 1, kStarted);
  ASSERT_TRUE(file->Commit(&error)) << error;
  // The disk fills in the middle of a record: part of it is written.
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(file->Path()));
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit saved = limit;
  // Only 20 more bytes fit, so the next Commit writes part of its first record and then fails.
  limit.rlim_cur = size + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  file->LoopEnded(0, 1, RecordedOutcome::kPassed, "", kStarted + 1);
  file->LoopStarted(0, 2, kStarted + 1);
  EXPECT_FALSE(file->Commit(&error));
  // The file holds exactly those 20 extra bytes: a cut record at its end.
  EXPECT_EQ(std::filesystem::file_size(file->Path()), size + 20);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  // Room again: the next commit does not glue records onto the cut one.
  file->LoopEnded(0, 2, RecordedOutcome::kPassed, "", kStarted + 2);
  file->LoopStarted(0, 3, kStarted + 2);
  // With the limit lifted, the next commit succeeds and the file reads back as the state in
  // memory. The result is two passes, with loop 3 running from kStarted + 2 = 1797541472, so the
  // cut bytes left no damaged record.
  ASSERT_TRUE(file->Commit(&error)) << error;
  const std::string expected = Summary(file->State());
  EXPECT_EQ(expected, "cpu 0: 2/0/0 last 3 first 0 \nrunning 0 loop 3 at 1797541472\n");
  const std::string path = file->Path();
  file.reset();  // as a kill: no Finish
  EXPECT_EQ(Summary(Read(path, StateRead::kUnfinished)), expected);
}

TEST_F(StateFileTest, KilledControllerFreesItsTestEvenWhileItsWorkerLives) {
  // A controller process with a running loop and a worker it started (a
  // process that outlives it), killed with SIGKILL.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t controller = ::fork();
  ASSERT_GE(controller, 0);
  // The child is the controller. It records a running loop, starts a worker, reports "pid path"
  // through the pipe and waits to be killed.
  if (controller == 0) {
    ::close(report[0]);
    StateFile file;
    std::string error;
    // _exit in the forked child, so it does not go on into the test framework's code from its copy
    // of the parent.
    if (!file.Create(folder_, kSettings, kBoot, kStarted, &error)) ::_exit(1);
    file.LoopStarted(1, 1, kStarted + 1);
    if (!file.Commit(&error)) ::_exit(1);
    pid_t worker = 0;
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* const argv[] = {sleep, seconds, nullptr};
    // posix_spawnp finds sleep on the PATH and gives it this environment; the worker lives on
    // after the controller dies.
    if (::posix_spawnp(&worker, "sleep", nullptr, nullptr, argv, environ) != 0) ::_exit(1);
    const std::string line = std::to_string(worker) + " " + file.Path() + "\n";
    if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char c;
  while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(report[0]);
  ASSERT_NE(line.find(' '), std::string::npos) << "the controller did not start";
  const pid_t worker = std::stoi(line.substr(0, line.find(' ')));
  const std::string path = line.substr(line.find(' ') + 1);

  // While the controller lives the file reads as running. After SIGKILL and waitpid it reads as
  // unfinished even though the worker still lives.
  Read(path, StateRead::kRunning);
  ::kill(controller, SIGKILL);
  ::waitpid(controller, nullptr, 0);
  const TestState state = Read(path, StateRead::kUnfinished);
  ::kill(worker, SIGKILL);
  EXPECT_EQ(Summary(state), "cpu 1: 0/0/0 last 1 first 0 \nrunning 1 loop 1 at 1797541471\n");
  // The pid kept in the file is the controller's, not the worker's.
  EXPECT_EQ(state.pid, controller);
}

TEST(StateFolder, FollowsXdgStateHome) {
  ::setenv("XDG_STATE_HOME", "/x/state", 1);
  ::setenv("HOME", "/home/u", 1);
  // An absolute XDG_STATE_HOME is used with the folder name appended. A relative one, or none,
  // falls back to HOME's .local/state.
  EXPECT_EQ(stability::StateFolder(), "/x/state/noxel");
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(stability::StateFolder(), "/home/u/.local/state/noxel");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(stability::StateFolder(), "/home/u/.local/state/noxel");
}

}  // namespace
