// The series: bases and working lengths, the edge values of the program's
// three calls, and every limb 0..L against the plain term-by-term series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arctan/lanes.h"
#include "arctan/series.h"
#include "tests/arctan/every_lane_width.h"
#include "tests/arctan/reference.h"

namespace {

using arctan::Accumulator;

constexpr std::int32_t kWorkingDigits[5] = {10100, 30100, 100100, 300100, 1000100};

struct ShapeCase {
  std::int32_t m;
  std::int32_t k;
  std::int32_t B;
  std::int32_t L[5];  // for kWorkingDigits
};

const ShapeCase kShapes[] = {
    {18, 7, 612220032, {1149, 3425, 11391, 34153, 113817}},
    {57, 5, 601692057, {1150, 3428, 11401, 34182, 113914}},
    {239, 3, 13651919, {1415, 4218, 14029, 42059, 140164}},
};

TEST(SeriesShape, BaseAndWorkingLengthOfTheProgramsCalls) {
  for (const ShapeCase& c : kShapes) {
    const std::int32_t k = arctan::BaseExponent(c.m);
    EXPECT_EQ(k, c.k) << "m " << c.m;
    std::int32_t B = 1;
    for (int i = 0; i < k; ++i) B *= c.m;
    EXPECT_EQ(B, c.B) << "m " << c.m;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(arctan::WorkingLength(c.m, k, kWorkingDigits[i]), c.L[i])
          << "m " << c.m << ", N " << kWorkingDigits[i];
    }
  }
}

// The extended-precision formula gives the largest power within 2^30 for
// every m the caller may use, except where that power is 2^30 itself
// (m = 8, 32, 64, 1024): there the rounding of the logarithms may give one
// less (it does for 8 and 64), still a base within 2^30.
TEST(SeriesShape, BaseExponentIsTheLargestPowerWithinTwoToThirty) {
  for (std::int32_t m = 7; m <= 32767; ++m) {
    const std::int32_t exact = arctan_reference::ExactBaseExponent(m);
    std::int64_t power = 1;
    for (std::int32_t i = 0; i < exact; ++i) power *= m;
    if (power == (std::int64_t{1} << 30)) {
      const std::int32_t k = arctan::BaseExponent(m);
      EXPECT_TRUE(k == exact || k == exact - 1) << "m " << m << ", k " << k;
      continue;
    }
    ASSERT_EQ(arctan::BaseExponent(m), exact) << "m " << m;
  }
}

struct EdgeCase {
  std::int32_t m;
  std::int32_t coef;
  std::int32_t terms;
  std::uint32_t lastDivisor;
  bool limbsKnown;
  std::int32_t limbs[4];  // limbs 0..3
};

// Working digits 10,100, worked out by hand from the series' definition.
const EdgeCase kEdges[] = {
    {18, 12, 4022, 8043, true, {0, 407727559, 544765106, 448206184}},
    {57, 8, 2876, 5751, false, {}},
    {239, 5, 2124, 4247, true, {0, 285603, 4550878, 9060479}},
};

TEST(Series, TermCountsLastDivisorsAndFirstLimbs) {
  for (const EdgeCase& c : kEdges) {
    arctan::DigitTarget = 10100;
    const arctan::SeriesShape shape = arctan::SumArctanSeries(c.m, c.coef);
    EXPECT_EQ(shape.terms, c.terms) << "m " << c.m;
    EXPECT_EQ(shape.lastDivisor, c.lastDivisor) << "m " << c.m;
    if (!c.limbsKnown) continue;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Accumulator[i], c.limbs[i]) << "m " << c.m << ", limb " << i;
  }
}

struct SeriesCase {
  std::int32_t m;
  std::int32_t coef;
  std::int32_t n;
};

// The program's three calls at several lengths (a single limb, odd lengths,
// the first two choices, one above the third), and other bases within the
// caller's limits: B near 2^30 (m = 32767, 1000, 10), the largest exponent
// k = 10 (m = 7), k = 2 where the start limb moves every term.
const SeriesCase kSeriesCases[] = {
    {18, 12, 1},     {18, 12, 10},    {18, 12, 100},   {18, 12, 999},   {18, 12, 10100},
    {18, 12, 30100}, {18, 12, 54321}, {57, 8, 10},     {57, 8, 100},    {57, 8, 999},
    {57, 8, 10100},  {57, 8, 30100},  {57, 8, 54321},  {239, 5, 10},    {239, 5, 100},
    {239, 5, 999},   {239, 5, 10100}, {239, 5, 30100}, {239, 5, 54321}, {7, 6, 3001},
    {10, 9, 2500},   {1000, 999, 4000}, {32767, 32766, 5000}, {32767, 1, 777}, {255, 254, 3333},
};

void ExpectSeriesAsPlain(const std::string& lanes);
void ExpectTermsAsPlain(const std::string& lanes);

using arctan_testing::ForEveryLaneWidth;

// Every limb 0..L equals the plain series, scratch limbs and the limbs beyond
// full of leftovers; limbs beyond L are not touched.
TEST(Series, EqualsPlainSeriesLimbForLimb) {
  ForEveryLaneWidth([](const std::string& lanes) { ExpectSeriesAsPlain(lanes); });
}

void ExpectSeriesAsPlain(const std::string& lanes) {
  constexpr std::int32_t kGuard = 32;
  for (const SeriesCase& c : kSeriesCases) {
    const arctan_reference::Series expected = arctan_reference::SumSeries(c.m, c.coef, c.n);
    for (std::int32_t j = 0; j <= expected.L + kGuard; ++j) {
      Accumulator[j] = static_cast<std::int32_t>(0x9e3779b9u * static_cast<std::uint32_t>(j + 1));
    }
    arctan::DigitTarget = c.n;
    const arctan::SeriesShape shape = arctan::SumArctanSeries(c.m, c.coef);
    const std::string name = lanes + ", m " + std::to_string(c.m) + ", N " + std::to_string(c.n);
    ASSERT_EQ(shape.k, expected.k) << name;
    ASSERT_EQ(shape.L, expected.L) << name;
    ASSERT_EQ(shape.B, expected.B) << name;
    EXPECT_EQ(shape.terms, expected.terms) << name;
    EXPECT_EQ(shape.lastDivisor, expected.lastDivisor) << name;
    for (std::int32_t j = 0; j <= expected.L; ++j) {
      ASSERT_EQ(Accumulator[j], expected.limbs[j]) << name << ", limb " << j;
    }
    for (std::int32_t j = std::max(expected.L + 1, 0); j <= expected.L + kGuard; ++j) {
      ASSERT_EQ(Accumulator[j], static_cast<std::int32_t>(0x9e3779b9u * static_cast<std::uint32_t>(j + 1)))
          << name << ", limb beyond L " << j;
    }
  }
}

// A longer series leaves its limbs beyond a shorter one's L; the shorter one
// comes out as if alone.
TEST(Series, LeftoversOfALongerSeriesDoNotMatter) {
  arctan::DigitTarget = 30100;
  arctan::SumArctanSeries(239, 5);
  const arctan_reference::Series expected = arctan_reference::SumSeries(18, 12, 10100);
  arctan::DigitTarget = 10100;
  arctan::SumArctanSeries(18, 12);
  for (std::int32_t j = 0; j <= expected.L; ++j) ASSERT_EQ(Accumulator[j], expected.limbs[j]) << "limb " << j;
}

// The scratch limbs the plain series runs on into: the subtract half of the
// last pair of m = 57 at N = 10,100 starts at L + 1 and reaches limb 1,158.
TEST(Series, LastSubtractHalfRunsIntoTheScratchLimbs) {
  const arctan_reference::Series expected = arctan_reference::SumSeries(57, 8, 10100);
  ASSERT_EQ(expected.L, 1150);
  EXPECT_NE(expected.limbs[1158], 0);
  arctan::DigitTarget = 10100;
  arctan::SumArctanSeries(57, 8);
  for (std::int32_t j = 0; j <= expected.L; ++j) ASSERT_EQ(Accumulator[j], expected.limbs[j]) << "limb " << j;
}

struct KernelCase {
  const char* name;
  std::int32_t B;
  std::int32_t L;
  int count;             // terms
  std::uint32_t dLow;    // divisors odd in dLow..dHigh
  std::uint32_t dHigh;
  std::int32_t startStep;  // s grows by 0..startStep−1 from term to term
};

// The term kernels at the edges of their ranges: divisors up to 2^23, bases
// from 2^30 down to 51, dividends up to B, terms all starting at limb 1 or
// spread up to limb L; counts that use the eight-, four- or two-double lanes,
// the integer divisions in fours and the rest, or all of them.  The eight-
// double lanes take bases from 98 up (their limbs' carries reach ±96), 97
// and below go to the narrower lanes.
const KernelCase kKernelCases[] = {
    {"largest base, largest divisors, two-double lanes", 1 << 30, 300, 24, (1u << 23) - 4001, (1u << 23) - 1, 1},
    {"largest base, largest divisors, four-double lanes", 1 << 30, 260, 48, (1u << 23) - 9001, (1u << 23) - 1, 1},
    {"largest base, largest divisors, eight-double lanes", 1 << 30, 240, 96, (1u << 23) - 9001, (1u << 23) - 1, 1},
    {"largest base, mixed divisors, every path", 1 << 30, 250, 96 + 48 + 24 + 7, 1, (1u << 23) - 1, 8},
    {"largest base, two groups of eight-double lanes", 1 << 30, 200, 2 * 96 + 1, 1, 4001, 2},
    {"base 98, eight-double lanes", 98, 300, 96, 1, (1u << 23) - 1, 1},
    {"base 98, small divisors", 98, 300, 96 * 2, 1, 15, 2},
    {"base 97, narrower lanes only", 97, 300, 96 + 48 + 24 + 5, 1, (1u << 23) - 1, 2},
    {"base 18^7, small divisors", 612220032, 200, 48, 1, 99, 3},
    {"base 239^3, large divisors, one short of a lane group", 13651919, 180, 23, 1u << 22, (1u << 23) - 1, 4},
    {"base 10^9, divisor 1 only", 1000000000, 120, 26, 1, 1, 2},
    {"base 51", 51, 400, 50, 1, 999999, 5},
    {"base 51, all paths", 51, 300, 48 + 24 + 4 + 2, 1, (1u << 23) - 1, 2},
    {"base 51, a group of 96 on narrower lanes", 51, 300, 96 + 3, 1, (1u << 23) - 1, 1},
    {"terms starting near L", 999999937, 40, 30, 3, 70001, 3},
    {"terms starting near L, eight-double lanes", 999999937, 40, 100, 3, 70001, 2},
};

// Every limb 0..L equals the plain term-by-term addition with the series'
// carry passes; limbs beyond L untouched.
TEST(SeriesTerms, EqualPlainLongDivisionAtTheEdgesOfTheirRanges) {
  ForEveryLaneWidth([](const std::string& lanes) { ExpectTermsAsPlain(lanes); });
}

void ExpectTermsAsPlain(const std::string& lanes) {
  std::mt19937_64 random(17);
  for (const KernelCase& c : kKernelCases) {
    std::vector<arctan::SeriesTerm> terms;
    std::int32_t s = 1;
    for (int t = 0; t < c.count; ++t) {
      std::uint32_t d = c.dLow + static_cast<std::uint32_t>(random() % (c.dHigh - c.dLow + 1));
      d |= 1;
      if (d > c.dHigh) d -= 2;
      terms.push_back({d, s, random() % static_cast<std::uint64_t>(c.B)});
      s = std::min<std::int32_t>(c.L, s + static_cast<std::int32_t>(random() % c.startStep));
    }
    std::vector<std::int32_t> expected(c.L + 1);
    expected[0] = 7;
    for (std::int32_t j = 1; j <= c.L; ++j) expected[j] = static_cast<std::int32_t>(random() % c.B);
    for (std::int32_t j = 0; j <= c.L; ++j) Accumulator[j] = expected[j];
    for (std::int32_t j = c.L + 1; j <= c.L + 16; ++j) Accumulator[j] = -j;
    for (int t = 0; t < c.count; ++t) {
      arctan_reference::AddTerm(expected, terms[t].dividend, terms[t].d, terms[t].s, c.L, c.B, t % 2 == 0);
    }
    arctan::AddSeriesTerms(terms.data(), c.count, c.L, c.B);
    for (std::int32_t j = 0; j <= c.L; ++j) {
      ASSERT_EQ(Accumulator[j], expected[j]) << lanes << ", " << c.name << ", limb " << j;
    }
    for (std::int32_t j = c.L + 1; j <= c.L + 16; ++j) {
      ASSERT_EQ(Accumulator[j], -j) << lanes << ", " << c.name << ", limb " << j;
    }
  }
}

}  // namespace
