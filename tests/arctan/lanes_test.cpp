// The run-time choice of lane widths: the processor's widest as the
// processor reports it (under an emulated baseline processor: the baseline,
// as the runner says), each width's own kernels, a forced width never wider
// than the processor runs, and every width's results independent of the
// caller's rounding mode.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "arctan/groups.h"
#include "arctan/lane_kernels.h"
#include "arctan/lanes.h"
#include "arctan/series.h"
#include "tests/arctan/reference.h"

namespace {

// The widest width the kernel's "flags" line in /proc/cpuinfo allows: the
// processor's features as the operating system reports and enables them.
std::string WidestInCpuinfo() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string flag; words >> flag;) flags.insert(flag);
    auto has = [&](const char* flag) { return flags.count(flag) != 0; };
    const bool sse41 = has("ssse3") && has("sse4_1");
    const bool avx2 = sse41 && has("avx2") && has("fma");
    return avx2 && has("avx512f") ? "avx512" : avx2 ? "avx2" : sse41 ? "sse4.1" : "baseline";
  }
  return "no flags line in /proc/cpuinfo";
}

// NOXEL_EXPECT_WIDEST names the width where /proc/cpuinfo does not describe
// the processor the test runs on (the qemu64 run sets it to the baseline).
TEST(LaneWidth, WidestIsWhatTheProcessorOffers) {
  const char* named = std::getenv("NOXEL_EXPECT_WIDEST");
  const std::string expected = named != nullptr ? named : WidestInCpuinfo();
  EXPECT_EQ(std::string(arctan::LaneWidthName(arctan::WidestLaneWidth())), expected);
}

// Each width hands out its own table, whose kernels are its own functions
// and take 12 vectors of that width's doubles a group (2, 2, 4, 8 doubles to
// a vector): a forced AVX2 width runs the 256-bit kernels, not the enum's
// neighbour's.
TEST(LaneWidth, EachWidthHandsOutItsOwnKernels) {
  struct Case {
    arctan::LaneWidth width;
    const arctan::LaneKernels* table;
    int doubles;
  } cases[] = {
      {arctan::LaneWidth::kBaseline, &arctan::kBaselineKernels, 2},
      {arctan::LaneWidth::kSse41, &arctan::kSse41Kernels, 2},
      {arctan::LaneWidth::kAvx2, &arctan::kAvx2Kernels, 4},
      {arctan::LaneWidth::kAvx512, &arctan::kAvx512Kernels, 8},
  };
  std::set<const void*> kernels;
  for (const Case& c : cases) {
    SCOPED_TRACE(arctan::LaneWidthName(c.width));
    const arctan::LaneKernels& table = arctan::LaneKernelsFor(c.width);
    EXPECT_EQ(&table, c.table);
    EXPECT_EQ(table.seriesTerms, 12 * c.doubles);
    for (const void* kernel : {reinterpret_cast<const void*>(table.addSeriesTerms),
                               reinterpret_cast<const void*>(table.sweepAbove),
                               reinterpret_cast<const void*>(table.sweepBelow),
                               reinterpret_cast<const void*>(table.jointAbove),
                               reinterpret_cast<const void*>(table.jointBelow)}) {
      EXPECT_NE(kernel, nullptr);
      EXPECT_TRUE(kernels.insert(kernel).second) << "a kernel shared with another width or slot";
    }
  }
  // Forced, each width the processor runs is the one whose table is used.
  const arctan::LaneWidth widest = arctan::WidestLaneWidth();
  for (const Case& c : cases) {
    if (c.width > widest) continue;
    arctan::ForceLaneWidth(c.width);
    EXPECT_EQ(&arctan::LaneKernelsFor(arctan::ChosenLaneWidth()), c.table) << arctan::LaneWidthName(c.width);
  }
  arctan::ForceLaneWidth(widest);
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
