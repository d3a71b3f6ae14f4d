// The stability test's settings without a worker: option texts, CPU lists,
// the room and memory checks at start, the retest count, the settings a
// state file keeps, and the fault the harness asks for (NOXEL_TEST_FAULT).
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "apps/programs.h"
#include "stability/resume.h"
#include "stability/settings.h"

namespace {

namespace fs = std::filesystem;
using stability::StabilityMode;

// Each row feeds one text to ParseStabilityOption as the "cpus" option. Accepted lists come back
// sorted, so "7,0,2,5-6" gives 0,2,5,6,7. A repeat is refused with the first CPU seen twice, which
// is 2 in "0-3,2-5". 1023 is accepted and 1024 refused. An empty text and a trailing comma get the
// general message, not a range message.
TEST(StabilitySettingsTest, CpuListsParseOrAreRefusedWithTheirReason) {
  // mode and cpus are only compared for accepted rows; refused rows carry kList and an empty list
  // without them being checked.
  struct Case {
    const char* text;
    StabilityMode mode;
    std::vector<int> cpus;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"all", StabilityMode::kAll, {}, nullptr},
      {"cycle", StabilityMode::kCycle, {}, nullptr},
      {"cores", StabilityMode::kCores, {}, nullptr},
      {"0-1", StabilityMode::kList, {0, 1}, nullptr},
      {"0-0", StabilityMode::kList, {0}, nullptr},
      {"5", StabilityMode::kList, {5}, nullptr},
      {"7,0,2,5-6", StabilityMode::kList, {0, 2, 5, 6, 7}, nullptr},
      {"1023", StabilityMode::kList, {1023}, nullptr},
      {"0,0", StabilityMode::kList, {}, "--cpus 0,0: CPU 0 is listed twice."},
      {"0-3,2-5", StabilityMode::kList, {}, "--cpus 0-3,2-5: CPU 2 is listed twice."},
      {"1024", StabilityMode::kList, {}, "--cpus 1024: CPU 1024 does not exist."},
      {"3-1", StabilityMode::kList, {}, "--cpus 3-1: the range 3-1 runs backwards."},
      {"", StabilityMode::kList, {}, "--cpus : not all, cycle, cores or a list of CPU numbers such as 0,2,5-7."},
      {"0,", StabilityMode::kList, {}, "--cpus 0,: not all, cycle, cores or a list of CPU numbers such as 0,2,5-7."},
      {"-1", StabilityMode::kList, {}, "--cpus -1: '-1' is not a range of CPU numbers such as 5-7."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh settings object per row, so the mode or list of one row cannot carry into the next.
    stability::StabilitySettings settings;
    const stability::Refusal refusal = stability::ParseStabilityOption(settings, "cpus", c.text);
    if (c.refusal != nullptr) {
      // Every refused option text in these rows carries exit status 2, and the whole message is
      // compared, not just its start.
      EXPECT_EQ(refusal.exitStatus, 2);
      EXPECT_EQ(refusal.message, c.refusal);
      // After a refusal the settings are not checked, since nothing here says what a refused parse
      // leaves in them.
      continue;
    }
    // A Refusal converts to true only when it refuses; its message is streamed so a failure shows
    // the reason.
    EXPECT_FALSE(refusal) << refusal.message;
    EXPECT_EQ(settings.mode, c.mode);
    EXPECT_EQ(settings.cpus, c.cpus);
  }
}

// CpuRanges writes runs of consecutive numbers in two forms: by default as prose with ", " and a
// final " and ", and with false in the kernel's comma list. {0,1,2,3,5,7,8,9} has the runs 0-3, 5
// and 7-9, giving "0-3, 5 and 7-9" and "0-3,5,7-9".
TEST(StabilitySettingsTest, CpuRangesNameRunsOfNumbers) {
  struct Case {
    std::vector<int> cpus;
    const char* prose;
    const char* kernel;
  } cases[] = {
      {{0}, "0", "0"},
      {{0, 1}, "0-1", "0-1"},
      {{0, 2}, "0 and 2", "0,2"},
      {{0, 1, 2, 3, 5, 7, 8, 9}, "0-3, 5 and 7-9", "0-3,5,7-9"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stability::CpuRanges(c.cpus), c.prose);
    EXPECT_EQ(stability::CpuRanges(c.cpus, false), c.kernel);
    std::vector<int> parsed;
    // The kernel form must parse back to the same list. ParseCpuRanges returns false on the empty
    // text, so the empty row expects false and its parsed list is not compared.
    EXPECT_EQ(stability::ParseCpuRanges(c.kernel, &parsed), !c.cpus.empty()) << c.kernel;
    if (!c.cpus.empty()) {
      EXPECT_EQ(parsed, c.cpus);
    }
  }
}

// The room a test needs against what a worker's folder held at its peak at
// the largest choice (sampled every 20 ms: Noxel-2M 18,419,710 bytes, Noxel
// 1,504,252), with the reference and the held wrong files: never less,
// never twice as much.  A slip of units here would refuse every real test.
TEST(StabilitySettingsTest, RoomAtTheLargestChoiceIsWhatAWorkerUses) {
  // Each row pairs a program with the peak bytes in the comment above; the program is held by
  // reference to the object the apps function returns.
  struct Case {
    const run::Program& program;
    long long measuredPeak;
  } cases[] = {{apps::NoxelProgram(), 1'504'252}, {apps::Noxel2mProgram(), 18'419'710}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.name);
    // The size of one digit file at choice 4; the shared part of the room is measured in these.
    const long long digitFile = c.program.exactPrefix(4).fileSize;
    const long long one = stability::RoomNeededBytes(c.program, 4, 1);
    const long long two = stability::RoomNeededBytes(c.program, 4, 2);
    // RoomNeededBytes is taken to be linear in the worker count: shared plus workers times
    // per-worker. With one = S + P and two = S + 2P, two - one is P and one - P is S.
    const long long perWorker = two - one;
    const long long shared = one - perWorker;
    EXPECT_GE(perWorker, c.measuredPeak);
    EXPECT_LT(perWorker, 2 * c.measuredPeak);
    // The shared room is the reference file plus kHeldWrongFiles held wrong files, each as large
    // as the digit file.
    EXPECT_EQ(shared, (1 + stability::kHeldWrongFiles) * digitFile);
    // Smaller choices need less.
    EXPECT_LT(stability::RoomNeededBytes(c.program, 0, 1), one);
  }
  // And the check at the default choice accepts a folder with that room.
  struct statvfs room {};
  // f_bavail counts the blocks an unprivileged user may still take, and f_frsize is their size, so
  // their product is the free bytes.
  ASSERT_EQ(::statvfs(fs::temp_directory_path().c_str(), &room), 0);
  const long long free = static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize);
  stability::StabilitySettings settings;  // choice 4, every CPU
  const std::vector<int> allowed = stability::AllowedCpus();
  // With less room than one worker per allowed CPU needs, the check would refuse for a real
  // reason, so the test skips instead of failing.
  if (free < stability::RoomNeededBytes(apps::Noxel2mProgram(), 4, static_cast<long long>(allowed.size()))) {
    GTEST_SKIP() << "the temporary folder has too little room";
  }
  settings.parentDir = fs::temp_directory_path().string();
  std::vector<int> cpus;
  const stability::Refusal refusal = stability::CheckStabilitySettings(apps::Noxel2mProgram(), settings, &cpus);
  // rfind with position 0 is a prefix test. A shortage of memory depends on the machine, so that
  // refusal skips too.
  if (refusal && refusal.message.rfind("not enough memory", 0) == 0) GTEST_SKIP() << refusal.message;
  EXPECT_FALSE(refusal) << refusal.message;
  // With the default mode the check hands back every CPU AllowedCpus names, in the same order.
  EXPECT_EQ(cpus, allowed);
}


TEST(StabilitySettingsTest, RetestCountsFromNoneToAHundred) {
  const struct {
    const char* text;
    int retests;  // -1: refused
  } cases[] = {{"0", 0}, {"3", 3}, {"100", 100}, {"101", -1}, {"-1", -1}, {"x", -1}, {"", -1}, {"2.5", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    stability::StabilitySettings settings;
    const stability::Refusal refusal = stability::ParseStabilityOption(settings, "retest", c.text);
    if (c.retests < 0) {
      EXPECT_EQ(refusal.exitStatus, 2);
      // The refusal message is the option and its text followed by one fixed sentence, whatever
      // made the text bad.
      EXPECT_EQ(refusal.message, std::string("--retest ") + c.text +
                                     ": the number of retests after an error is a whole number from 0 to 100.");
    } else {
      EXPECT_FALSE(refusal) << refusal.message;
      EXPECT_EQ(settings.retests, c.retests);
    }
  }
}

// A resumed test runs with the settings its state file kept, its retests
// included; a state file from before retests were kept resumes with none.
TEST(StabilitySettingsTest, StateFileSettingsResumeAsTheTestWasStarted) {
  // Builds settings that differ only in the fields under test; choice is always 2 so that it can
  // be compared after the resume.
  const auto settingsOf = [](StabilityMode mode, int loops, double minutes, int retests, bool stopOnError) {
    stability::StabilitySettings settings;
    settings.mode = mode;
    settings.choice = 2;
    settings.loopsPerCpu = loops;
    settings.minutes = minutes;
    settings.retests = retests;
    settings.stopOnError = stopOnError;
    return settings;
  };
  const struct {
    const char* name;
    stability::StabilitySettings settings;
    bool olderFile;  // written without the retest setting
    int retests;     // of the resumed test
  } cases[] = {
      {"cycle with retests", settingsOf(StabilityMode::kCycle, 3, 0, 3, true), false, 3},
      {"all CPUs for minutes, no retests", settingsOf(StabilityMode::kAll, 0, 1.5, 0, false), false, 0},
      {"older file", settingsOf(StabilityMode::kCycle, 3, 0, 3, true), true, 0},
  };
  // System roots that point at folders that do not exist; resuming is still expected to succeed
  // with them.
  const stability::SystemRoots nowhere{"/nonexistent/sys", "/nonexistent/proc"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stability::TestState state;
    // The seed 7 passed here is expected back as resumed.seed, so the state settings carry the
    // seed.
    state.settings = stability::StateSettingsOf(apps::NoxelProgram(), c.settings, "command line", 7);
    // Dropping the "retest" pair gives the older file, which must resume with 0 retests even
    // though 3 were set.
    if (c.olderFile) std::erase_if(state.settings, [](const auto& setting) { return setting.first == "retest"; });
    stability::InterruptedTest resumed;
    std::string why;
    // On failure, why holds the reason InterruptedTestOf gives, and the assertion prints it.
    ASSERT_TRUE(stability::InterruptedTestOf(state, apps::NoxelProgram(), "", nowhere, &resumed, &why)) << why;
    EXPECT_EQ(resumed.settings.retests, c.retests);
    EXPECT_EQ(resumed.settings.mode, c.settings.mode);
    EXPECT_EQ(resumed.settings.choice, c.settings.choice);
    EXPECT_EQ(resumed.settings.loopsPerCpu, c.settings.loopsPerCpu);
    EXPECT_EQ(resumed.settings.minutes, c.settings.minutes);
    EXPECT_EQ(resumed.settings.stopOnError, c.settings.stopOnError);
    EXPECT_EQ(resumed.seed, 7u);
  }
}

// NOXEL_TEST_FAULT: a loop of a CPU (0: the reference loop), and with a
// third number the first retests of that CPU too.
TEST(StabilitySettingsTest, TestFaultNamesItsCpuLoopAndRetests) {
  struct Case {
    const char* text;
    bool valid;
    int cpu, loop, retests;
  } cases[] = {
      {"1:2", true, 1, 2, 0},
      {"0:0", true, 0, 0, 0},
      {"3:1:2", true, 3, 1, 2},
      {"banana", false, -1, -1, 0},
      {"1", false, -1, -1, 0},
      {"1:", false, -1, -1, 0},
      {":2", false, -1, -1, 0},
      {"1:2:", false, -1, -1, 0},
      {"-1:2", false, -1, -1, 0},
      {"1:2:3:4", false, -1, -1, 0},
      {"1:1234567890", false, -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    stability::TestFault fault;
    const stability::Refusal refusal = stability::ParseTestFault(c.text, &fault);
    // !refusal is true exactly when the text was accepted.
    EXPECT_EQ(!refusal, c.valid);
    EXPECT_EQ(fault.cpu, c.cpu);
    EXPECT_EQ(fault.loop, c.loop);
    EXPECT_EQ(fault.retests, c.retests);
    if (!c.valid) {
      EXPECT_EQ(refusal.exitStatus, 2);
      EXPECT_EQ(refusal.message, std::string("NOXEL_TEST_FAULT=") + c.text +
                                     ": not CPU:LOOP or CPU:LOOP:RETESTS, such as 1:2 (loops count from 1; 0 is "
                                     "the reference loop).");
    }
  }
  stability::TestFault fault;
  // "3:1:2" names CPU 3, loop 1 and its first two retests.
  ASSERT_FALSE(stability::ParseTestFault("3:1:2", &fault));
  struct Hit {
    int cpu, loop, retest;
    bool hits;
  } hits[] = {{3, 1, 0, true}, {3, 2, 0, false}, {2, 1, 0, false}, {3, 1, 1, true},
              {3, 1, 2, true}, {3, 1, 3, false}, {3, 5, 2, true}};
  // Retest 0 hits only the named loop (3:1 hits, 3:2 does not), and another CPU is never hit.
  // Retests 1 and 2 of CPU 3 hit whatever the loop (loop 5, retest 2 hits), and retest 3 is past
  // the count.
  for (const Hit& h : hits) EXPECT_EQ(fault.Hits(h.cpu, h.loop, h.retest), h.hits) << h.cpu << ":" << h.loop << ":" << h.retest;
}

}  // namespace
