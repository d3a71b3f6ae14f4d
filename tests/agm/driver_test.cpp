// Whole Noxel-2M runs in a fresh temporary directory: the framing of the run,
// the digit file against MPFR's pi, the first iteration's registers, and
// failed file operations that stop the run before its total.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "agm/driver.h"
#include "agm/engine_error.h"
#include "agm/fft.h"
#include "agm/fixed_number.h"
#include "agm/spill.h"
#include "platform/io_error.h"
#include "tests/agm/agm_test_util.h"
#include "tests/pi_reference.h"
#include "tests/recording_progress.h"

using namespace agm;
using agm_test::NumberText;
using agm_test::TempDirectory;

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records the run and keeps the registers as they stand after loop 1.
class FirstIterationProgress : public testing_support::RecordingProgress {
 public:
  using RecordingProgress::RecordingProgress;
  void EndStep(run::Instant stepStart) override {
    RecordingProgress::EndStep(stepStart);
    if (labels.size() == 1) {
      aSq = NumberText(ASq);
      bSq = NumberText(BSq);
      tSum = NumberText(TSum);
    }
  }
  std::string aSq, bSq, tSum;
};

std::vector<std::string> ExpectedCalls(int loopCount) {
  std::vector<std::string> calls = {"StartRun", "SelectorIndex"};
  for (int k = 1; k <= loopCount; ++k) {
    calls.push_back("BeginStep loop " + std::to_string(k));
    calls.push_back("EndStep");
  }
  calls.insert(calls.end(), {"BeginStep division etc.", "EndStep", "CheckDigits", "ShowTotal", "FinishRun"});
  return calls;
}

struct RunCase {
  int selectorIndex;
  int loopCount;
  std::size_t fileSize;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << "selector index " << c.selectorIndex; }

class WholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, WritesPiToNoxelDat) {
  const RunCase c = GetParam();
  TempDirectory dir;
  std::ofstream("Noxel.dat") << "an earlier result that must go";
  FirstIterationProgress progress(c.selectorIndex);
  const auto statedBefore = StatedReleaseCount;
  Button1Click(progress);
  EXPECT_EQ(StatedReleaseCount, statedBefore) << "a product left the integer carry chain";

  EXPECT_EQ(progress.calls, ExpectedCalls(c.loopCount));
  EXPECT_EQ(LoopCount, c.loopCount);
  EXPECT_EQ(FullLength, 1 << c.loopCount);
  EXPECT_EQ(LimbCount, FullLength / 2);

  const std::string text = ReadFile("Noxel.dat");
  EXPECT_EQ(text.size(), c.fileSize);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(0, 52), "3.14159265358979323846264338327950288419716939937510");
  const int decimals = static_cast<int>(text.size()) - 2;
  const int correct = testing_support::MatchingPrefix(text) - 2;
  std::cout << "selector index " << c.selectorIndex << ": " << correct << " of " << decimals
            << " decimals correct\n";
  RecordProperty("CorrectDecimals", correct);
  EXPECT_GE(correct, decimals - 16);

  // a_1^2 = ((1 + 1/sqrt2)/2)^2, b_1^2 = 1/sqrt2, TSum = 1/4 + a_1^2 - b_1^2.
  EXPECT_EQ(progress.aSq.substr(0, 26), "0.728553390593273762200422");
  EXPECT_EQ(progress.bSq.substr(0, 26), "0.707106781186547524400844");
  EXPECT_EQ(progress.tSum.substr(0, 26), "0.271446609406726237799577");

  EXPECT_FALSE(std::filesystem::exists("noxel1.tmp"));
  EXPECT_FALSE(std::filesystem::exists("noxel2.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Choices, WholeRun,
                         ::testing::Values(RunCase{-1, 15, 65534}, RunCase{0, 16, 131070},
                                           RunCase{1, 17, 262142}, RunCase{2, 18, 524286}),
                         [](const auto& info) {
                           return info.param.selectorIndex < 0 ? std::string("NoSelection")
                                                               : "Index" + std::to_string(info.param.selectorIndex);
                         });

// Both branches of the sum update, at FullLength 64 (32 limbs).
TEST(GaussLegendre, SumUpdateBranches) {
  TempDirectory dir;
  agm_test::SetLengths(6, 6);
  // a^2 = 1, b^2 = 1/2: the first iteration, a_1^2 > b_1^2.
  agm_test::SetNumber(ASq, "1.");
  agm_test::SetNumber(BSq, "0.5");
  agm_test::SetNumber(TSum, "0.5");
  GaussLegendreIteration();
  EXPECT_EQ(NumberText(ASq).substr(0, 26), "0.728553390593273762200422");
  EXPECT_EQ(NumberText(BSq).substr(0, 26), "0.707106781186547524400844");
  EXPECT_EQ(NumberText(TSum).substr(0, 26), "0.271446609406726237799577");
  // a^2 = b^2 = 1 stays put: ASq = BSq, so TSum is only halved.
  agm_test::SetNumber(ASq, "1.");
  agm_test::SetNumber(BSq, "1.");
  agm_test::SetNumber(TSum, "0.3");
  GaussLegendreIteration();
  EXPECT_EQ(NumberText(ASq), "1." + std::string(124, '0'));
  EXPECT_EQ(NumberText(BSq), "1." + std::string(124, '0'));
  EXPECT_EQ(NumberText(TSum), "0.15" + std::string(122, '0'));
}

TEST(DigitFile, GroupsOfFourDigits) {
  TempDirectory dir;
  agm_test::SetLengths(4, 4);
  static FixedNumber x;
  const Limb limbs[8] = {1234, 0, 1000, 999, 42, 7, 9999, 3};
  for (int i = 0; i < 8; ++i) x[i] = limbs[i];
  DigitFile.Assign("digits.txt");
  DigitFile.Rewrite();
  WriteDigits(x);
  DigitFile.Close();
  EXPECT_EQ(ReadFile("digits.txt"), "3.9999000700420999100000001234");
}

struct FaultCase {
  const char* name;
  void (*prepare)();
  int code;
  bool digitFileStarted;  // the run stopped after starting its digit file
};

// A file size limit fails the first write past it as a full disk would.
void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// A failed file operation stops the run with the platform's I/O error before
// the total and the completion message.
TEST(FailedRun, StopsWithIoError) {
  const FaultCase cases[] = {
      {"digit file is a directory", [] { std::filesystem::create_directory("Noxel.dat"); },
       platform::kIoAccessDenied, false},
      {"spill slot 1 is a directory", [] { std::filesystem::create_directory("noxel1.tmp"); },
       platform::kIoAccessDenied, true},
      {"full disk", [] { LimitFileSize(64 * 1024); }, platform::kIoDiskFull, true},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    c.prepare();
    testing_support::RecordingProgress progress(-1);
    try {
      Button1Click(progress);
      ADD_FAILURE() << c.name << ": the run reported success";
    } catch (const platform::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.name;
    }
    LimitFileSize(RLIM_INFINITY);
    for (const auto& call : progress.calls) {
      EXPECT_NE(call, "ShowTotal") << c.name;
      EXPECT_NE(call, "FinishRun") << c.name;
    }
    if (c.digitFileStarted) {  // only a finished digit file takes the name
      EXPECT_FALSE(std::filesystem::exists("Noxel.dat")) << c.name;
    }
    // The spill files the run made go with it (a directory put there stays).
    for (const char* name : {"noxel1.tmp", "noxel2.tmp"}) {
      EXPECT_FALSE(std::filesystem::is_regular_file(name)) << c.name << ": " << name << " left behind";
    }
  }
}

// A spill file changed on disk between its save and its load, in the middle
// of a whole run: the run stops with an error before its total and leaves no
// digits behind, and does not hang.
struct DamageCase {
  const char* name;
  int slot;
  int save;  // the damage follows this save of the slot (1 = the first)
  void (*damage)(const char* file);
};

int damageSlot, damageSave, savesSeen;
void (*damageFile)(const char*);

void DamageAfterSave(int K) {
  if (K == damageSlot && ++savesSeen == damageSave) damageFile(SpillFileName(K).c_str());
}

void FillWith(const char* file, double v) {
  const auto records = std::filesystem::file_size(file) / 8;
  std::ofstream out(file, std::ios::binary | std::ios::in);
  for (std::uintmax_t i = 0; i < records; ++i) out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(FailedRun, DamagedSpillFileStopsTheRun) {
  const DamageCase cases[] = {
      {"slot 1 zeroed in loop 2", 1, 20, [](const char* f) { FillWith(f, 0.0); }},
      {"slot 1 filled with NaN in loop 1", 1, 5, [](const char* f) { FillWith(f, std::nan("")); }},
      {"slot 1 truncated in loop 3", 1, 30, [](const char* f) { std::filesystem::resize_file(f, 8); }},
      {"slot 2 zeroed in loop 3", 2, 3, [](const char* f) { FillWith(f, 0.0); }},
      {"slot 2 filled with NaN in loop 15", 2, 15, [](const char* f) { FillWith(f, std::nan("")); }},
      {"slot 2 emptied in loop 1", 2, 1, [](const char* f) { std::filesystem::resize_file(f, 0); }},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    damageSlot = c.slot;
    damageSave = c.save;
    damageFile = c.damage;
    savesSeen = 0;
    SpillSaveHook = DamageAfterSave;
    testing_support::RecordingProgress progress(-1);
    std::string error;
    try {
      Button1Click(progress);
    } catch (const EComputationError& e) {
      error = e.what();
    } catch (const platform::EInOutError& e) {
      error = e.what();
      EXPECT_EQ(e.ErrorCode(), platform::kIoReadPastEnd) << c.name;
    }
    SpillSaveHook = nullptr;
    EXPECT_EQ(savesSeen, c.save) << c.name << ": the damage was not made";
    EXPECT_FALSE(error.empty()) << c.name << ": the run reported success";
    std::cout << c.name << ": " << error << "\n";
    for (const auto& call : progress.calls) {
      EXPECT_NE(call, "ShowTotal") << c.name;
      EXPECT_NE(call, "FinishRun") << c.name;
    }
    // No digit file that looks finished (an empty one, or none at all).
    EXPECT_TRUE(!std::filesystem::exists("Noxel.dat") || std::filesystem::file_size("Noxel.dat") == 0) << c.name;
  }
}

// The selector index fixes every size; one outside -1..4 is refused before
// any size, register or file is touched.
TEST(FailedRun, SelectorIndexOutOfRange) {
  for (int index : {-2, 5, 16, -100000}) {
    TempDirectory dir;
    LoopCount = 16;
    testing_support::RecordingProgress progress(index);
    EXPECT_THROW(Button1Click(progress), EComputationError) << "index " << index;
    EXPECT_EQ(LoopCount, 16) << "index " << index;
    EXPECT_FALSE(std::filesystem::exists("Noxel.dat")) << "index " << index;
  }
}

}  // namespace
