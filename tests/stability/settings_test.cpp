// What of the stability test needs no worker: option texts, CPU lists,
// the room and memory checks at start, the bounded statistics, the verdict
// over hand-made CPU statistics, and stale private folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "apps/programs.h"
#include "stability/cgroup_memory.h"
#include "stability/outcome.h"
#include "stability/private_folder.h"
#include "stability/resume.h"
#include "stability/sensors.h"
#include "stability/settings.h"
#include "tests/arctan/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using stability::LoopOutcome;
using stability::StabilityMode;

TEST(StabilitySettingsTest, CpuListsParseOrAreRefusedWithTheirReason) {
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
    stability::StabilitySettings settings;
    const stability::Refusal refusal = stability::ParseStabilityOption(settings, "cpus", c.text);
    if (c.refusal != nullptr) {
      EXPECT_EQ(refusal.exitStatus, 2);
      EXPECT_EQ(refusal.message, c.refusal);
      continue;
    }
    EXPECT_FALSE(refusal) << refusal.message;
    EXPECT_EQ(settings.mode, c.mode);
    EXPECT_EQ(settings.cpus, c.cpus);
  }
}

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
  struct Case {
    const run::Program& program;
    long long measuredPeak;
  } cases[] = {{apps::NoxelProgram(), 1'504'252}, {apps::Noxel2mProgram(), 18'419'710}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.name);
    const long long digitFile = c.program.exactPrefix(4).fileSize;
    const long long one = stability::RoomNeededBytes(c.program, 4, 1);
    const long long two = stability::RoomNeededBytes(c.program, 4, 2);
    const long long perWorker = two - one;
    const long long shared = one - perWorker;
    EXPECT_GE(perWorker, c.measuredPeak);
    EXPECT_LT(perWorker, 2 * c.measuredPeak);
    EXPECT_EQ(shared, (1 + stability::kHeldWrongFiles) * digitFile);
    // Smaller choices need less.
    EXPECT_LT(stability::RoomNeededBytes(c.program, 0, 1), one);
  }
  // And the check at the default choice accepts a folder with that room.
  struct statvfs room {};
  ASSERT_EQ(::statvfs(fs::temp_directory_path().c_str(), &room), 0);
  const long long free = static_cast<long long>(room.f_bavail) * static_cast<long long>(room.f_frsize);
  stability::StabilitySettings settings;  // choice 4, every CPU
  const std::vector<int> allowed = stability::AllowedCpus();
  if (free < stability::RoomNeededBytes(apps::Noxel2mProgram(), 4, static_cast<long long>(allowed.size()))) {
    GTEST_SKIP() << "the temporary folder has too little room";
  }
  settings.parentDir = fs::temp_directory_path().string();
  std::vector<int> cpus;
  const stability::Refusal refusal = stability::CheckStabilitySettings(apps::Noxel2mProgram(), settings, &cpus);
  if (refusal && refusal.message.rfind("not enough memory", 0) == 0) GTEST_SKIP() << refusal.message;
  EXPECT_FALSE(refusal) << refusal.message;
  EXPECT_EQ(cpus, allowed);
}

class CgroupTest : public arctan_testing::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    stability::SetSysfsRoot((fs::current_path() / "sys").string());
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("0::", 0) == 0) unified_ = line.substr(3);
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (line.compare(first + 1, second - first - 1, "memory") == 0) memoryV1_ = line.substr(second + 1);
    }
  }
  void TearDown() override {
    stability::SetSysfsRoot("");
    InTempDir::TearDown();
  }
  // `file` of the cgroup `levels` up from this process's, in the hierarchy
  // under sys/fs/cgroup/`base`.
  void Write(const std::string& base, const std::string& own, int levels, const char* file, const std::string& value) {
    fs::path dir = own;
    for (int i = 0; i < levels; ++i) dir = dir.parent_path();
    const fs::path path = fs::path("sys/fs/cgroup") / base / dir.relative_path() / file;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << value << "\n";
  }
  std::string unified_, memoryV1_;
};

// The tightest limit − usage up the cgroup path, in either hierarchy.
TEST_F(CgroupTest, MemoryRoomIsTheTightestLimitUpThePath) {
  EXPECT_EQ(stability::CgroupMemoryRoom().bytes, -1);  // nothing in the fake tree: no limit
  if (unified_.empty()) GTEST_SKIP() << "no cgroup v2 path";
  Write("", unified_, 0, "memory.max", "max");
  Write("", unified_, 0, "memory.current", "1000");
  EXPECT_EQ(stability::CgroupMemoryRoom().bytes, -1);
  Write("", unified_, 0, "memory.max", "52428800");
  EXPECT_EQ(stability::CgroupMemoryRoom().bytes, 52428800 - 1000);
  EXPECT_EQ(stability::CgroupMemoryRoom().limitFile, "memory.max");
  EXPECT_EQ(stability::CgroupMemoryRoom().cgroup, unified_);
  if (unified_ != "/") {
    // A parent with less room left decides.
    Write("", unified_, 1, "memory.max", "20971520");
    Write("", unified_, 1, "memory.current", "10485760");
    EXPECT_EQ(stability::CgroupMemoryRoom().bytes, 10485760);
    EXPECT_EQ(stability::CgroupMemoryRoom().limitBytes, 20971520);
  }
  if (!memoryV1_.empty()) {
    // v1 beside it, with its page-rounded "no limit".
    Write("memory", memoryV1_, 0, "memory.limit_in_bytes", "9223372036854771712");
    Write("memory", memoryV1_, 0, "memory.usage_in_bytes", "5000");
    const long long before = stability::CgroupMemoryRoom().bytes;
    EXPECT_GT(before, 0);
    Write("memory", memoryV1_, 0, "memory.limit_in_bytes", "6000");
    EXPECT_EQ(stability::CgroupMemoryRoom().bytes, 1000);
    EXPECT_EQ(stability::CgroupMemoryRoom().limitFile, "memory.limit_in_bytes");
  }
}

TEST_F(CgroupTest, OutOfMemoryKillsAreCountedFromTheCgroupsEvents) {
  if (unified_.empty()) GTEST_SKIP() << "no cgroup v2 path";
  const stability::OomKills none = stability::ReadOomKills();
  EXPECT_EQ(none.cgroup, -1);
  Write("", unified_, 0, "memory.events", "low 0\nhigh 0\nmax 2\noom 1\noom_kill 1\noom_group_kill 0");
  const stability::OomKills one = stability::ReadOomKills();
  EXPECT_EQ(one.cgroup, 1);
  EXPECT_FALSE(one.RoseSince(one));
  EXPECT_FALSE(one.RoseSince(none));  // unknown before: no rise seen
  Write("", unified_, 0, "memory.events", "low 0\nhigh 0\nmax 2\noom 2\noom_kill 2\noom_group_kill 0");
  EXPECT_TRUE(stability::ReadOomKills().RoseSince(one));
}

// Bounded statistics: exact while they fit, a fixed size however many.
TEST(BoundedSampleTest, ExactUpToItsCapacityThenAFixedSize) {
  stability::BoundedSample sample;
  EXPECT_EQ(sample.Median(), 0);
  std::vector<double> all;
  for (int i = 0; i < static_cast<int>(stability::BoundedSample::kCapacity); ++i) {
    const double value = (i * 7919) % 1000 / 10.0;
    sample.Add(value);
    all.push_back(value);
  }
  EXPECT_DOUBLE_EQ(sample.Median(), stability::Median(all));
  for (int i = 0; i < 100'000; ++i) sample.Add(1000.0 + i % 3);
  EXPECT_EQ(sample.Count(), static_cast<long long>(stability::BoundedSample::kCapacity) + 100'000);
  EXPECT_DOUBLE_EQ(sample.Min(), 0.0);
  EXPECT_DOUBLE_EQ(sample.Max(), 1002.0);
  // Nearly all values are 1000 .. 1002 now: so is the sample's median.
  EXPECT_GE(sample.Median(), 1000.0);
  EXPECT_LE(sample.Median(), 1002.0);
}

stability::LoopRecord Loop(int cpu, int loop, LoopOutcome outcome, const std::string& detail = {}) {
  stability::LoopRecord record;
  record.cpu = cpu;
  record.loop = loop;
  record.outcome = outcome;
  record.detail = detail;
  if (outcome == LoopOutcome::kEnvironmentStop) record.stopCause = stability::StopCause::kKilled;
  return record;
}

stability::CpuStats Cpu(int cpu, int passed, std::vector<stability::LoopRecord> others) {
  stability::CpuStats stats;
  stats.cpu = cpu;
  stats.loops = passed + static_cast<int>(others.size());
  stats.passed = passed;
  for (const stability::LoopRecord& record : others) {
    if (record.Reference()) stats.loops -= 1;
    stats.errors[static_cast<int>(record.outcome)] += 1;
    (record.outcome == LoopOutcome::kEnvironmentStop ? stats.stopLoops : stats.errorLoops).push_back(record);
  }
  return stats;
}

// The verdict over every mix of ends: machine errors decide (4); run
// errors, environment stops and CPUs not tested keep it from passing (3).
TEST(StabilityVerdictTest, ExitStatusAndTextForEveryKindOfEnd) {
  struct Case {
    const char* name;
    std::vector<stability::CpuStats> cpus;
    int exitStatus;
    std::string text;
  } cases[] = {
      {"all passed", {Cpu(2, 3, {}), Cpu(3, 3, {})}, 0, "no errors in 6 loops on 2 CPUs"},
      {"one loop", {Cpu(2, 1, {})}, 0, "no errors in 1 loop on 1 CPU"},
      {"wrong digits", {Cpu(2, 2, {Loop(2, 3, LoopOutcome::kWrongDigits, "x")}), Cpu(3, 3, {})}, 4,
       "errors on CPU 2 (wrong digits (x), loop 3)"},
      {"crash and run error", {Cpu(2, 2, {Loop(2, 1, LoopOutcome::kCrash, "SIGSEGV")}),
                               Cpu(3, 2, {Loop(3, 2, LoopOutcome::kRunError, "disk full")})},
       4, "errors on CPU 2 (crash (SIGSEGV), loop 1), CPU 3 (run error (disk full), loop 2)"},
      {"run error alone", {Cpu(2, 2, {Loop(2, 1, LoopOutcome::kRunError, "disk full")})}, 3,
       "errors on CPU 2 (run error (disk full), loop 1)"},
      {"hang in the reference loop", {Cpu(2, 2, {Loop(2, 0, LoopOutcome::kHang, "h")}), Cpu(3, 2, {})}, 4,
       "errors on CPU 2 (hang (h), reference loop)"},
      {"environment stop", {Cpu(2, 2, {Loop(2, 2, LoopOutcome::kEnvironmentStop, "killed from outside (SIGKILL)")}),
                            Cpu(3, 3, {})},
       3, "no errors in 5 loops on 2 CPUs; environment stops on CPU 2 (killed from outside (SIGKILL), loop 2)"},
      {"not tested", {Cpu(2, 1, {}), Cpu(3, 0, {})}, 3, "no errors in 1 loop on 1 CPU; not tested: CPU 3 (no loop finished in 0.6 s)"},
      {"machine error beats the rest",
       {Cpu(2, 0, {Loop(2, 1, LoopOutcome::kWrongDigits, "x")}), Cpu(3, 0, {Loop(3, 1, LoopOutcome::kEnvironmentStop, "s")}),
        Cpu(4, 0, {})},
       4, "errors on CPU 2 (wrong digits (x), loop 1); environment stops on CPU 3 (s, loop 1); not tested: CPU 3 and 4 "
          "(no loop finished in 0.6 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stability::StabilityVerdict verdict = stability::MakeVerdict(c.cpus, 0.6, false);
    EXPECT_EQ(verdict.ExitStatus(), c.exitStatus);
    EXPECT_EQ(verdict.text, c.text);
  }
}

// Retests after the first error say whether the fault stays; the hardware's
// own error counts make a machine error of a test whose digits were all
// right; CPUs go by the names the context gives them.
TEST(StabilityVerdictTest, RetestsHardwareErrorsAndCpuNames) {
  const auto retested = [](int run, int failed) {
    stability::CpuStats stats = Cpu(1, 2, {Loop(1, 1, LoopOutcome::kCrash, "SIGSEGV")});
    stats.retestsRun = run;
    stats.retestsFailed = failed;
    return stats;
  };
  stability::MachineCheckRise cpu1;
  cpu1.perCpu[1] = 3;
  stability::MachineCheckRise memory;
  memory.memoryCorrected = 2;
  const stability::CpuNamer named = [](int cpu) { return "CPU " + std::to_string(cpu) + " (core 7)"; };
  struct Case {
    const char* name;
    std::vector<stability::CpuStats> cpus;
    stability::VerdictContext context;
    int exitStatus;
    std::string text;
  } cases[] = {
      {"persistent", {retested(3, 3)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1): persistent (failed 3 of 3 retests)"},
      {"intermittent", {retested(3, 0)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1): intermittent (passed 3 retests)"},
      {"partly", {retested(3, 1)}, {}, 4,
       "errors on CPU 1 (crash (SIGSEGV), loop 1): intermittent (failed 1 of 3 retests)"},
      {"one retest", {retested(1, 0)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1): intermittent (passed 1 retest)"},
      {"not retested", {retested(0, 0)}, {}, 4, "errors on CPU 1 (crash (SIGSEGV), loop 1)"},
      {"named", {retested(2, 2), Cpu(2, 2, {})}, {named, {}}, 4,
       "errors on CPU 1 (core 7) (crash (SIGSEGV), loop 1): persistent (failed 2 of 2 retests)"},
      {"hardware errors, every digit right", {Cpu(1, 3, {}), Cpu(2, 3, {})}, {named, cpu1}, 4,
       "machine error: corrected hardware errors: 3 on CPU 1 (core 7), although all 6 loops on 2 CPUs were right"},
      {"hardware errors in memory, one loop", {Cpu(1, 1, {})}, {{}, memory}, 4,
       "machine error: corrected hardware errors: 2 in memory (machine-wide), although the 1 loop on 1 CPU was right"},
      {"hardware errors beside a loop error", {retested(0, 0)}, {{}, cpu1}, 4,
       "errors on CPU 1 (crash (SIGSEGV), loop 1); corrected hardware errors: 3 on CPU 1"},
      {"nothing rose", {Cpu(1, 3, {})}, {named, {}}, 0, "no errors in 3 loops on 1 CPU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stability::StabilityVerdict verdict = stability::MakeVerdict(c.cpus, 0.6, false, c.context);
    EXPECT_EQ(verdict.ExitStatus(), c.exitStatus);
    EXPECT_EQ(verdict.text, c.text);
    EXPECT_EQ(verdict.hardwareErrors.empty(), !c.context.hardwareErrors.Any());
  }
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
  const stability::SystemRoots nowhere{"/nonexistent/sys", "/nonexistent/proc"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stability::TestState state;
    state.settings = stability::StateSettingsOf(apps::NoxelProgram(), c.settings, "command line", 7);
    if (c.olderFile) std::erase_if(state.settings, [](const auto& setting) { return setting.first == "retest"; });
    stability::InterruptedTest resumed;
    std::string why;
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

// Folders of controllers that are gone go; live ones and strangers stay.
TEST(PrivateFolderTest, StaleFoldersAreThoseWhoseLockIsFree) {
  char pattern[] = "/tmp/noxel-private-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path parent = pattern;
  {
    stability::PrivateFolder live;
    std::string error;
    ASSERT_TRUE(live.Make(parent.string(), &error)) << error;
    EXPECT_EQ(fs::path(live.Path()).parent_path(), parent);
    EXPECT_TRUE(fs::exists(fs::path(live.Path()) / "lock"));
    // Gone: its lock file without a holder.
    fs::create_directories(parent / "noxel-stability.gone01/cpu3");
    std::ofstream(parent / "noxel-stability.gone01/lock");
    // Not ours to judge: no lock file, a name of another form, a link.
    fs::create_directories(parent / "noxel-stability.nolock");
    fs::create_directories(parent / "noxel-stability.toolongname");
    std::ofstream(parent / "noxel-stability.toolongname/lock");
    fs::create_directories(parent / "elsewhere");
    std::ofstream(parent / "elsewhere/lock");
    fs::create_directory_symlink(parent / "elsewhere", parent / "noxel-stability.link01");

    EXPECT_EQ(stability::RemoveStaleFolders(parent.string()), 1);
    EXPECT_FALSE(fs::exists(parent / "noxel-stability.gone01"));
    EXPECT_TRUE(fs::exists(live.Path()));
    EXPECT_TRUE(fs::exists(parent / "noxel-stability.nolock"));
    EXPECT_TRUE(fs::exists(parent / "noxel-stability.toolongname"));
    EXPECT_TRUE(fs::exists(parent / "elsewhere/lock"));
    // Once the test is over, its folder is gone too.
    const std::string path = live.Path();
    live.Remove();
    EXPECT_FALSE(fs::exists(path));
  }
  fs::remove_all(parent);
}

}  // namespace
