// Combination of the term files, the digit file, whole runs against MPFR's
// digits, and runs stopped by failed file operations.
#include <gtest/gtest.h>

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
#include "tests/arctan/temp_dir.h"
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

void WriteRecords(const std::string& name, const std::vector<std::int32_t>& records) {
  platform::RecordFile file;
  file.Assign(name);
  file.Rewrite(4);
  file.BlockWrite(records.data(), records.size());
  file.Close();
}

class Combine : public arctan_testing::InTempDir {};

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
    arctan::WriteDigitFile();
    EXPECT_EQ(arctan_testing::ReadText("noxel.dat"), c.text) << c.name;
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
  calls.push_back("ShowTotal");
  calls.push_back("FinishRun");
  return calls;
}

class WholeRun : public arctan_testing::InTempDir {};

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
    const std::string text = arctan_testing::ReadText("noxel.dat");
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
    EXPECT_EQ(arctan_testing::ReadText("noxel.dat"), testing_support::PiText(10024))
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
  const std::string text = arctan_testing::ReadText("noxel.dat");
  ASSERT_EQ(text.size(), 1000026u);
  EXPECT_EQ(testing_support::MatchingPrefix(text), 1000026);
}

// A second run replaces the digit file, also a longer one.
TEST_F(WholeRun, SecondRunReplacesTheDigitFile) {
  testing_support::RecordingProgress longer(1);
  arctan::Button1Click(longer);
  testing_support::RecordingProgress shorter(0);
  arctan::Button1Click(shorter);
  EXPECT_EQ(arctan_testing::ReadText("noxel.dat"), testing_support::PiText(10024));
}

// A run of the first choice that does something to the directory when a
// step with the given label begins.
class SabotagedProgress : public testing_support::RecordingProgress {
 public:
  SabotagedProgress(std::string label, void (*act)()) : RecordingProgress(0), label_(std::move(label)), act_(act) {}
  window::Instant BeginStep(const std::string& label) override {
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

struct FailureCase {
  const char* name;
  const char* label;  // the act happens when this step begins
  void (*act)();
  int code;
  std::vector<const char*> leftBehind;
};

const FailureCase kFailures[] = {
    {"term file removed before it is read", "arctan(1/239)", [] { std::filesystem::remove("noxel57.tmp"); },
     platform::kIoFileNotFound, {"noxel18.tmp", "noxel239.tmp"}},
    {"term file shorter than expected", "arctan(1/239)",
     [] { std::filesystem::resize_file("noxel18.tmp", 5052 - 4); }, platform::kIoReadPastEnd,
     {"noxel18.tmp", "noxel57.tmp", "noxel239.tmp"}},
    {"digit file name taken by a directory", "arctan(1/239)", [] { std::filesystem::create_directory("noxel.dat"); },
     platform::kIoAccessDenied, {"noxel18.tmp", "noxel57.tmp", "noxel239.tmp"}},
    {"term file with a group changed out of range", "arctan(1/239)",
     [] { ChangeRecord("noxel57.tmp", 700, -31750172); }, arctan::kIoDamagedTermFile, {"noxel18.tmp", "noxel57.tmp", "noxel239.tmp"}},
};

// The run stops with the file layer's error; nothing is reported as finished
// and the term files written so far stay.
TEST_F(WholeRun, FailedFileOperationStopsTheRun) {
  for (const FailureCase& c : kFailures) {
    std::filesystem::remove_all("noxel.dat");
    SabotagedProgress progress(c.label, c.act);
    try {
      arctan::Button1Click(progress);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const platform::EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), c.code) << c.name;
      EXPECT_EQ(std::string(error.what()), platform::IoErrorMessage(c.code)) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists("noxel.dat") && std::filesystem::is_regular_file("noxel.dat"))
        << c.name << ": a digit file was written";
    std::vector<std::string> calls = ExpectedCalls();
    calls.resize(calls.size() - 2);
    EXPECT_EQ(progress.calls, calls) << c.name;
    for (const char* name : c.leftBehind) EXPECT_TRUE(std::filesystem::exists(name)) << c.name << ": " << name;
    std::filesystem::remove("noxel18.tmp");
    std::filesystem::remove("noxel57.tmp");
    std::filesystem::remove("noxel239.tmp");
  }
}

}  // namespace
