// The largest choice as one whole run (selector index 4: LoopCount 20,
// 524,288 limbs, 2,097,148 decimals) against MPFR's pi: the sizes that only
// this choice reaches (registers, buffers and cosine table filled to the
// last slot) are exercised by nothing else.  Labelled slow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "agm/driver.h"
#include "agm/fft.h"
#include "tests/agm/agm_test_util.h"
#include "tests/pi_reference.h"
#include "tests/recording_progress.h"

namespace {

TEST(WholeRunLargest, WritesPiToNoxelDat) {
  agm_test::TempDirectory dir;
  testing_support::RecordingProgress progress(4);
  const auto statedBefore = agm::StatedReleaseCount;
  agm::Button1Click(progress);
  EXPECT_EQ(agm::StatedReleaseCount, statedBefore) << "a product left the integer carry chain";
  EXPECT_EQ(agm::LoopCount, 20);
  EXPECT_EQ(progress.labels.size(), 21u);
  EXPECT_EQ(progress.calls.back(), "FinishRun");

  std::ifstream in("Noxel.dat", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(text.size(), 2097150u);
  const int decimals = static_cast<int>(text.size()) - 2;
  const int correct = testing_support::MatchingPrefix(text) - 2;
  std::cout << "selector index 4: " << correct << " of " << decimals << " decimals correct\n";
  RecordProperty("CorrectDecimals", correct);
  EXPECT_GE(correct, decimals - 16);
  EXPECT_FALSE(std::filesystem::exists("noxel1.tmp"));
  EXPECT_FALSE(std::filesystem::exists("noxel2.tmp"));
}

}  // namespace
