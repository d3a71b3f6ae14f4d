// The run-time choice of lane widths: the processor's widest as the runner
// expects it (under an emulated baseline processor: the baseline), a forced
// width never wider than the processor runs, and every width's results
// independent of the caller's rounding mode.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "arctan/groups.h"
#include "arctan/lanes.h"
#include "arctan/series.h"
#include "tests/arctan/reference.h"

namespace {

// NOXEL_EXPECT_WIDEST names the width the processor should offer (the qemu64
// run sets it to the baseline); without it there is nothing to compare.
TEST(LaneWidth, WidestIsWhatTheProcessorOffers) {
  const char* expected = std::getenv("NOXEL_EXPECT_WIDEST");
  if (expected == nullptr) GTEST_SKIP() << "NOXEL_EXPECT_WIDEST not set";
  EXPECT_EQ(std::string(arctan::LaneWidthName(arctan::WidestLaneWidth())), expected);
}

TEST(LaneWidth, ForcedWidthIsCappedAtTheProcessors) {
  const arctan::LaneWidth widest = arctan::WidestLaneWidth();
  for (int w = 0; w <= static_cast<int>(arctan::LaneWidth::kAvx512); ++w) {
    const auto width = static_cast<arctan::LaneWidth>(w);
    arctan::ForceLaneWidth(width);
    EXPECT_EQ(arctan::ChosenLaneWidth(), w <= static_cast<int>(widest) ? width : widest)
        << arctan::LaneWidthName(width);
    arctan::LaneWidth parsed;
    ASSERT_TRUE(arctan::ParseLaneWidth(arctan::LaneWidthName(width), parsed));
    EXPECT_EQ(parsed, width);
  }
  arctan::LaneWidth parsed;
  EXPECT_FALSE(arctan::ParseLaneWidth("sse2", parsed));
  arctan::ForceLaneWidth(widest);
}

// The series and the conversion at every width with the caller's SSE rounding
// toward zero, down and up: the same limbs and groups as the plain reference,
// and the caller's mode back afterwards.
TEST(LaneWidth, ResultsDoNotDependOnTheCallersRoundingMode) {
  const std::int32_t n = 10100;
  const arctan_reference::Series expected = arctan_reference::SumSeries(239, 5, n);
  const std::vector<std::int32_t> groups = arctan_reference::ConvertToGroups(expected.limbs, expected.L, expected.B, n);
  const unsigned saved = _mm_getcsr();
  const arctan::LaneWidth widest = arctan::WidestLaneWidth();
  for (int w = 0; w <= static_cast<int>(widest); ++w) {
    arctan::ForceLaneWidth(static_cast<arctan::LaneWidth>(w));
    for (unsigned mode : {_MM_ROUND_TOWARD_ZERO, _MM_ROUND_DOWN, _MM_ROUND_UP}) {
      const std::string name = std::string(arctan::LaneWidthName(static_cast<arctan::LaneWidth>(w))) +
                               " lanes, rounding mode " + std::to_string(mode >> 13);
      _mm_setcsr((saved & ~0x6000u) | mode);
      arctan::DigitTarget = n;
      const arctan::SeriesShape shape = arctan::SumArctanSeries(239, 5);
      bool limbsEqual = true;
      for (std::int32_t j = 0; j <= expected.L; ++j) limbsEqual = limbsEqual && arctan::Accumulator[j] == expected.limbs[j];
      arctan::ConvertToGroups(shape);
      const unsigned after = _mm_getcsr();
      _mm_setcsr(saved);
      EXPECT_TRUE(limbsEqual) << name;
      for (std::int32_t j = 0; j <= n / 8; ++j) ASSERT_EQ(arctan::GroupBuffer[j], groups[j]) << name << ", group " << j;
      EXPECT_EQ(after & 0x6000u, mode) << name;
    }
  }
  arctan::ForceLaneWidth(widest);
}

}  // namespace
