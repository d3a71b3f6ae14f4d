// Combination of the term files, the digit file, whole runs against MPFR's
// digits, and runs stopped by failed file operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arctan/combine.h"
#include "arctan/groups.h"
#include "arctan/lanes.h"
#include "arctan/series.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "tests/arctan/term_records.h"
#include "tests/pi_reference.h"
#include "tests/recording_progress.h"

namespace {

using arctan::Accumulator;

TEST(RequestedDigits, SelectorIndexToDigits) {
  const struct {
    int index;
    std::int32_t digits;
  } cases[] = {{0, 10000}, {1, 30000}, {2, 100000}, {3, 300000}, {4, 1000000}, {-1, 1000000}, {5, 1000000}};
  for (const auto& c : cases) EXPECT_EQ(arctan::RequestedDigits(c.index), c.digits) << "index " << c.index;
}

// Term file `name` ("noxel<m>.tmp") = records, written as the run writes it
// (so that the combination takes it as the run's own).
void WriteRecords(const std::string& name, const std::vector<std::int32_t>& records) {
  const std::int32_t m = std::stoi(name.substr(5));
  const std::int32_t digitTarget = arctan::DigitTarget;
  std::copy(records.begin(), records.end(), arctan::GroupBuffer);
  arctan::DigitTarget = 8 * (static_cast<std::int32_t>(records.size()) - 1);
  arctan::WriteTermFile(m);
  arctan::DigitTarget = digitTarget;
}

class Combine : public testing_support::InTempDir {};

struct CombineCase {
  const char* name;
  std::vector<std::int32_t> t18, t57, t239;
  std::vector<std::int32_t> expected;  // 4·(t18 + t57 − t239), groups of 8 decimals
};

// N = 16: three records per file.  Worked by hand.
const CombineCase kCombineCases[] = {
    {"no carries", {0, 10000000, 20000000}, {0, 1, 2}, {0, 0, 1}, {0, 40000004, 80000004}},
    {"carry through every limb", {0, 99999999, 99999999}, {0, 0, 1}, {0, 0, 0}, {4, 0, 0}},
    {"borrow through every limb", {0, 50000000, 0}, {0, 0, 0}, {0, 0, 1}, {1, 99999999, 99999996}},
    {"times four carries 3", {0, 78539816, 33974483}, {0, 0, 0}, {0, 0, 0}, {3, 14159265, 35897932}},
    {"add then borrow", {0, 99999999, 99999999}, {0, 0, 1}, {0, 50000000, 2}, {1, 99999999, 99999992}},
};

TEST_F(Combine, AddsSubtractsAndMultipliesByFour) {
  for (const CombineCase& c : kCombineCases) {
    WriteRecords("noxel18.tmp", c.t18);
    WriteRecords("noxel57.tmp", c.t57);
    WriteRecords("noxel239.tmp", c.t239);
    arctan::DigitTarget = 16;
    arctan::CombineTerms();
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(Accumulator[i], c.expected[i]) << c.name << ", limb " << i;
  }
}

TEST_F(Combine, ShortTermFileIsReadPastEnd) {
  WriteRecords("noxel18.tmp", {0, 1, 2});
  WriteRecords("noxel57.tmp", {0, 1});
  WriteRecords("noxel239.tmp", {0, 1, 2});
  arctan::DigitTarget = 16;
  try {
    arctan::CombineTerms();
    FAIL() << "no error";
  } catch (const platform::EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), platform::kIoReadPastEnd);
  }
}

// A group outside 0..10^8−1 in any of the three files, at either end of the
// range and at either end of a file, stops the combination with the
// damaged-term-file error.
TEST_F(Combine, GroupOutsideItsRangeIsAnError) {
  const struct {
    const char* file;
    std::size_t record;
    std::int32_t value;
  } cases[] = {{"noxel18.tmp", 0, -1},         {"noxel18.tmp", 2, 100000000}, {"noxel57.tmp", 1, -31750172},
               {"noxel57.tmp", 2, 100000000},  {"noxel239.tmp", 0, 100000000}, {"noxel239.tmp", 2, -1},
               {"noxel239.tmp", 1, INT32_MIN}};
  for (const auto& c : cases) {
    const std::string name = std::string(c.file) + ", record " + std::to_string(c.record);
    for (const char* file : {"noxel18.tmp", "noxel57.tmp", "noxel239.tmp"}) {
      std::vector<std::int32_t> records = {0, 99999999, 0};
      if (std::string(file) == c.file) records[c.record] = c.value;
      WriteRecords(file, records);
    }
    arctan::DigitTarget = 16;
    try {
      arctan::CombineTerms();
      ADD_FAILURE() << name << ": no error";
    } catch (const platform::EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), arctan::kIoDamagedTermFile) << name;
      EXPECT_EQ(std::string(error.what()), "I/O エラー (23)") << name;
    }
  }
}

struct DigitCase {
  const char* name;
  std::int32_t n;
  std::vector<std::int32_t> limbs;
  const char* text;
};

const DigitCase kDigitCases[] = {
    {"leading zeros kept", 16, {3, 4592199, 7}, "3.0459219900000007"},
    {"no groups", 7, {3}, "3."},
    {"no groups, N negative", -5, {3}, "3."},
    {"largest group", 8, {3, 99999999}, "3.99999999"},
};

TEST_F(Combine, DigitFileHasEightDigitsPerLimbAndNoLineEnd) {
  for (const DigitCase& c : kDigitCases) {
    for (std::size_t i = 0; i < c.limbs.size(); ++i) Accumulator[i] = c.limbs[i];
    arctan::DigitTarget = c.n;
    testing_support::RecordingProgress progress(0);
    arctan::WriteDigitFile(progress);
    EXPECT_EQ(progress.calls, std::vector<std::string>{"CheckDigits"}) << c.name;
    EXPECT_EQ(testing_support::ReadText("noxel.dat"), c.text) << c.name;
  }
}

// The calls of a whole run, in order.
std::vector<std::string> ExpectedCalls() {
  std::vector<std::string> calls = {"StartRun", "SelectorIndex"};
  for (const char* m : {"18", "57", "239"}) {
    calls.push_back(std::string("BeginStep arctan(1/") + m + ")");
    calls.push_back("EndStep");
    calls.push_back(std::string("BeginStep 進数変換 ") + m + "→10");
    calls.push_back("EndStep");
  }
  calls.push_back("CheckDigits");
  calls.push_back("ShowTotal");
  calls.push_back("FinishRun");
  return calls;
}

class WholeRun : public testing_support::InTempDir {};

// The first three choices write π's decimals exactly, MPFR being the judge.
TEST_F(WholeRun, DigitsOfTheFirstThreeChoicesArePis) {
  const struct {
    int index;
    int decimals;
  } cases[] = {{0, 10024}, {1, 30024}, {2, 100024}};
  for (const auto& c : cases) {
    testing_support::RecordingProgress progress(c.index);
    arctan::Button1Click(progress);
    EXPECT_EQ(progress.calls, ExpectedCalls()) << "index " << c.index;
    const std::string text = testing_support::ReadText("noxel.dat");
    EXPECT_EQ(text.size(), static_cast<std::size_t>(c.decimals + 2)) << "index " << c.index;
    EXPECT_EQ(testing_support::MatchingPrefix(text), c.decimals + 2) << "index " << c.index;
    EXPECT_EQ(text, testing_support::PiText(c.decimals)) << "index " << c.index;
    EXPECT_EQ(arctan::DigitTarget, arctan::RequestedDigits(c.index) + 30);
    for (const char* name : {"noxel18.tmp", "noxel57.tmp", "noxel239.tmp"}) {
      EXPECT_FALSE(std::filesystem::exists(name)) << name << " left behind";
    }
  }
}

// The first choice at every lane width the processor runs (on an emulated
// baseline processor: the baseline lanes only), MPFR being the judge.
TEST_F(WholeRun, FirstChoiceAtEveryLaneWidthIsPi) {
  const arctan::LaneWidth widest = arctan::WidestLaneWidth();
  for (int w = 0; w <= static_cast<int>(widest); ++w) {
    arctan::ForceLaneWidth(static_cast<arctan::LaneWidth>(w));
    testing_support::RecordingProgress progress(0);
    arctan::Button1Click(progress);
    EXPECT_EQ(testing_support::ReadText("noxel.dat"), testing_support::PiText(10024))
        << arctan::LaneWidthName(static_cast<arctan::LaneWidth>(w)) << " lanes";
  }
  arctan::ForceLaneWidth(widest);
}

// The largest choice, 1,000,024 decimals, MPFR being the judge: the whole
// length of the accumulator and of the term files is used only here.  Run
// under the ctest label "slow".
TEST_F(WholeRun, SlowLargestChoiceIsPi) {
  testing_support::RecordingProgress progress(4);
  arctan::Button1Click(progress);
  const std::string text = testing_support::ReadText("noxel.dat");
  ASSERT_EQ(text.size(), 1000026u);
  EXPECT_EQ(testing_support::MatchingPrefix(text), 1000026);
}

// A second run replaces the digit file, also a longer one.
TEST_F(WholeRun, SecondRunReplacesTheDigitFile) {
  testing_support::RecordingProgress longer(1);
  arctan::Button1Click(longer);
  testing_support::RecordingProgress shorter(0);
  arctan::Button1Click(shorter);
  EXPECT_EQ(testing_support::ReadText("noxel.dat"), testing_support::PiText(10024));
}

// A run of the first choice that does something to the directory when a
// step with the given label begins.
class SabotagedProgress : public testing_support::RecordingProgress {
 public:
  SabotagedProgress(std::string label, void (*act)()) : RecordingProgress(0), label_(std::move(label)), act_(act) {}
  run::Instant BeginStep(const std::string& label) override {
    if (label == label_) act_();
    return RecordingProgress::BeginStep(label);
  }

 private:
  std::string label_;
  void (*act_)();
};

// Record `index` of a term file overwritten in place.
void ChangeRecord(const char* name, std::int64_t index, std::int32_t value) {
  std::fstream file(name, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(index * 4);
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  file.write(reinterpret_cast<const char*>(bytes), 4);
}

// Records i and j of a term file exchanged in place.
void SwapRecords(const char* name, std::int64_t i, std::int64_t j) {
  const std::vector<std::int32_t> records = arctan_testing::ReadRecords(name);
  ChangeRecord(name, i, records[static_cast<std::size_t>(j)]);
  ChangeRecord(name, j, records[static_cast<std::size_t>(i)]);
}

// The term file replaced by another file: `make` creates "noxel.new" (or a
// link of that name), which is then renamed over the term file.
void ReplaceTermFile(const char* name, void (*make)(const char* path)) {
  make("noxel.new");
  std::filesystem::rename("noxel.new", name);
}

// The content of a regular file the sabotage put in the folder, to be found
// there unchanged after the run; empty for none.
std::string gPlanted;

struct FailureCase {
  const char* name;
  const char* label;  // the act happens when this step begins
  void (*act)();
  int code;
  const char* file;  // the file the error names
  const char* detail;
  const char* stays = nullptr;  // what the sabotage put in the folder, not the run's to remove
};

const FailureCase kFailures[] = {
    {"term file removed before it is read", "arctan(1/239)", [] { std::filesystem::remove("noxel57.tmp"); },
     platform::kIoFileNotFound, "noxel57.tmp", "No such file or directory"},
    {"term file shorter than expected", "arctan(1/239)",
     [] { std::filesystem::resize_file("noxel18.tmp", 5052 - 4); }, platform::kIoReadPastEnd, "noxel18.tmp",
     "end of file after 5048 bytes"},
    {"digit file name taken by a directory", "arctan(1/239)", [] {
       std::filesystem::remove("noxel.dat");
       std::filesystem::create_directory("noxel.dat");
     },
     platform::kIoAccessDenied, "noxel.dat", "not a regular file", "noxel.dat"},
    {"term file with a group changed out of range", "arctan(1/239)",
     [] { ChangeRecord("noxel57.tmp", 700, -31750172); }, arctan::kIoDamagedTermFile, "noxel57.tmp",
     "a group outside 0..99999999 at record 700"},
    // Changed with every group still in range: only the length and the check
    // value kept from the writing tell.
    {"one group one larger", "arctan(1/239)",
     [] { ChangeRecord("noxel18.tmp", 600, arctan_testing::ReadRecords("noxel18.tmp")[600] + 1); },
     arctan::kIoDamagedTermFile, "noxel18.tmp", "changed since it was written"},
    {"two groups swapped", "arctan(1/239)", [] { SwapRecords("noxel57.tmp", 10, 11); }, arctan::kIoDamagedTermFile,
     "noxel57.tmp", "changed since it was written"},
    {"zero-filled", "arctan(1/239)",
     [] {
       const auto size = std::filesystem::file_size("noxel18.tmp");
       std::filesystem::resize_file("noxel18.tmp", 0);
       std::filesystem::resize_file("noxel18.tmp", size);
     },
     arctan::kIoDamagedTermFile, "noxel18.tmp", "changed since it was written"},
    {"a group appended", "arctan(1/239)", [] { std::ofstream("noxel57.tmp", std::ios::app).write("\0\0\0\0", 4); },
     arctan::kIoDamagedTermFile, "noxel57.tmp", "changed since it was written"},
    {"an exact copy in its place", "arctan(1/239)",
     [] {
       gPlanted = testing_support::ReadText("noxel18.tmp");
       ReplaceTermFile("noxel18.tmp", [](const char* p) { std::filesystem::copy_file("noxel18.tmp", p); });
     },
     arctan::kIoDamagedTermFile, "noxel18.tmp", "not the file this run wrote", "noxel18.tmp"},
    {"replaced by a link to /dev/zero", "arctan(1/239)",
     [] { ReplaceTermFile("noxel18.tmp", [](const char* p) { std::filesystem::create_symlink("/dev/zero", p); }); },
     platform::kIoAccessDenied, "noxel18.tmp", "a symbolic link", "noxel18.tmp"},
    {"replaced by a FIFO", "arctan(1/239)",
     [] { ReplaceTermFile("noxel57.tmp", [](const char* p) { ::mkfifo(p, 0644); }); }, platform::kIoAccessDenied,
     "noxel57.tmp", "not a regular file", "noxel57.tmp"},
};

// The run stops with the file layer's error naming the file, without a wait;
// nothing is reported as finished, the earlier digit file stays as it was,
// and the term files the run wrote are gone with it.
TEST_F(WholeRun, FailedFileOperationStopsTheRun) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("noxel.dat");
    { std::ofstream("noxel.dat") << "3.14 of an earlier run"; }
    gPlanted.clear();
    SabotagedProgress progress(c.label, c.act);
    alarm(60);  // a wait on the FIFO fails the test instead of hanging it
    try {
      arctan::Button1Click(progress);
      ADD_FAILURE() << "no error";
    } catch (const platform::EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), c.code);
      EXPECT_EQ(std::string(error.what()), platform::IoErrorMessage(c.code));
      EXPECT_EQ(error.FileName(), c.file);
      EXPECT_EQ(error.Detail(), c.detail);
    }
    alarm(0);
    if (std::filesystem::is_regular_file("noxel.dat")) {
      EXPECT_EQ(testing_support::ReadText("noxel.dat"), "3.14 of an earlier run");
    }
    std::vector<std::string> calls = ExpectedCalls();
    calls.resize(calls.size() - 3);  // no check, total or completion
    EXPECT_EQ(progress.calls, calls);
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "noxel.dat" || (c.stays != nullptr && name == c.stays)) << name << " left behind";
    }
    // What someone else put at a name is theirs: the run leaves it as it is.
    if (c.stays != nullptr) {
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(c.stays))) << c.stays << " removed";
      if (!gPlanted.empty()) {
        EXPECT_EQ(testing_support::ReadText(c.stays), gPlanted) << c.stays << " changed";
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
  }
}

// A digit file that cannot be replaced (the immutable flag) stops the run
// before its first step, not after the whole computation.
TEST_F(WholeRun, UnreplaceableDigitFileStopsTheRunAtItsStart) {
  { std::ofstream("noxel.dat") << "3.14"; }
  const int fd = ::open("noxel.dat", O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= FS_IMMUTABLE_FL;
  set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (!set) {
    ::close(fd);
    GTEST_SKIP() << "this file system or user cannot set the immutable flag (needs CAP_LINUX_IMMUTABLE)";
  }
  testing_support::RecordingProgress progress(4);
  int code = 0;
  try {
    arctan::Button1Click(progress);
  } catch (const platform::EInOutError& error) {
    code = error.ErrorCode();
  }
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(code, platform::kIoAccessDenied);
  EXPECT_EQ(progress.calls, (std::vector<std::string>{"StartRun", "SelectorIndex"}));
  EXPECT_EQ(testing_support::ReadText("noxel.dat"), "3.14");
}

}  // namespace
