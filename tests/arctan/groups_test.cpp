// Conversion to base 10^8 against the plain sweep and repeated subtraction,
// the first groups of the program's three terms, and the term files.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "arctan/groups.h"
#include "arctan/lane_kernels.h"
#include "arctan/lanes.h"
#include "arctan/series.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "tests/arctan/every_lane_width.h"
#include "tests/arctan/reference.h"
#include "tests/arctan/term_records.h"

namespace {

using arctan::Accumulator;
using arctan::GroupBuffer;

// Converts `limbs` with the engine and compares groups 0..n div 8 with the
// plain conversion; the entry after the last group must stay untouched.
void ExpectConversionAsPlain(const std::vector<std::int32_t>& limbs, std::int32_t L, std::int32_t B,
                             std::int32_t n, const std::string& name) {
  const std::vector<std::int32_t> expected = arctan_reference::ConvertToGroups(limbs, L, B, n);
  for (std::size_t j = 0; j < limbs.size(); ++j) Accumulator[j] = limbs[j];
  const std::int32_t guard = n / 8 + 1;
  GroupBuffer[guard] = -12345;
  arctan::DigitTarget = n;
  arctan::SeriesShape shape;
  shape.L = L;
  shape.B = B;
  arctan::ConvertToGroups(shape);
  ASSERT_EQ(static_cast<std::int32_t>(expected.size()), n / 8 + 1) << name;
  for (std::int32_t j = 0; j <= n / 8; ++j) ASSERT_EQ(GroupBuffer[j], expected[j]) << name << ", group " << j;
  EXPECT_EQ(GroupBuffer[guard], -12345) << name;
}

struct SeriesInput {
  std::int32_t m;
  std::int32_t coef;
  std::int32_t n;
};

// The program's terms; for m = 18 at N = 30,100 and 100,100 the active
// length falls below 0 in the last group.
const SeriesInput kSeriesInputs[] = {
    {18, 12, 10100}, {18, 12, 30100}, {18, 12, 100100}, {57, 8, 10100},  {57, 8, 30100},
    {239, 5, 10100}, {239, 5, 30100}, {239, 5, 12345},  {18, 12, 7},     {239, 5, 1},
};

using arctan_testing::ForEveryLaneWidth;

TEST(ConvertToGroups, EqualsPlainConversionOfTheSeries) {
  for (const SeriesInput& c : kSeriesInputs) {
    const arctan_reference::Series series = arctan_reference::SumSeries(c.m, c.coef, c.n);
    ForEveryLaneWidth([&](const std::string& lanes) {
      ExpectConversionAsPlain(series.limbs, series.L, series.B, c.n,
                              lanes + ", m " + std::to_string(c.m) + ", N " + std::to_string(c.n));
    });
  }
}

TEST(ConvertToGroups, ActiveLengthFallsBelowZeroInTheLastGroup) {
  for (std::int32_t n : {30100, 100100}) {
    const std::int32_t L = arctan::WorkingLength(18, 7, n);
    const double step = static_cast<double>(8.0L / std::log10(612220032.0L));
    double x = L;
    for (std::int32_t j = 0; j < n / 8; ++j) x = x - step;
    EXPECT_LT(x, 0.0) << "N " << n;
  }
}

struct BaseInput {
  std::int32_t B;
  const char* fill;  // "max": every limb B−1; "random"; "edge": 10^8·limb ≡ −1 (mod B);
                     // "low": 10^8·limb ≡ 1..4 (mod B);
                     // "chain", "ripple": CarryChainLimbs
};

// Fractions that stress the carries: every limb B − 1, random limbs, and limbs
// whose product with 10^8 lies one below a multiple of B (the remainder one
// short of 0), for bases above, at and below 10^8 (the normalisation may
// subtract many times); and runs of normalisation carries through many limbs,
// which the lanes of a block must pass on one by one.
const BaseInput kBaseInputs[] = {
    {612220032, "max"},   {612220032, "random"},  {13651919, "max"},   {13651919, "random"},
    {13651919, "edge"},   {100000000, "max"},     {100000000, "random"}, {1073676289, "max"},
    {1073676289, "random"}, {1073676289, "edge"}, {16581375, "max"},   {32768, "max"},
    {32768, "random"},    {601692057, "chain"},   {13651919, "chain"}, {1073676289, "chain"},
    {601692057, "ripple"}, {1073676289, "ripple"},
    // Bases up to 10^8 whose sweep carries reach 15·B (6,547,203 and
    // 6,547,207, where the largest sum r + q nears 2^28) and just under B
    // (10^8 − 1).
    {6547207, "max"},     {6547207, "random"},    {6547207, "edge"},   {6547207, "chain"},
    {6547203, "max"},     {6547203, "chain"},     {99999999, "max"},   {99999999, "edge"},
    {99999999, "chain"},
    // The edges of the lanes' integer reciprocals: products with 10^8 just
    // above multiples of B, where the estimate falls one short, at the largest
    // base, at bases just above powers of two (the largest W) and just below
    // one (the smallest), at and below 10^8, and at the smallest bases whose
    // sweep carry is split by B.
    {1073676289, "low"},  {536870913, "low"},     {536870913, "max"},    {134217727, "low"},
    {134217727, "max"},   {67108867, "low"},      {67108867, "max"},     {13651919, "low"},
    {99999999, "low"},    {6547207, "low"},       {6547203, "low"},      {32769, "low"},
    {32769, "max"},
};

// y with 10^8·y ≡ 1 (mod B), for B prime to 10.
std::int32_t InverseOfGroup(std::int32_t B) {
  std::int64_t r0 = B, r1 = 100000000 % B, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const std::int64_t q = r0 / r1;
    std::int64_t next = r0 - q * r1;
    r0 = r1;
    r1 = next;
    next = t0 - q * t1;
    t0 = t1;
    t1 = next;
  }
  return static_cast<std::int32_t>(((t0 % B) + B) % B);
}

// x with 10^8·x ≡ −1 (mod B), for B prime to 10.
std::int32_t EdgeLimb(std::int32_t B) { return (B - InverseOfGroup(B)) % B; }

// x with 10^8·x ≡ r (mod B), for B prime to 10.
std::int32_t LowLimb(std::int32_t B, std::int32_t r) {
  return static_cast<std::int32_t>(std::int64_t{r} * InverseOfGroup(B) % B);
}

// Limbs 1..L (B prime to 10) whose first sweep chains normalisation carries
// through long runs of limbs: walking up from limb L, limb i is chosen so
// that its remainder (10^8·limb mod B) plus the sweep carry of limb i+1 is,
// modulo B, mostly B − 1 (a carry from below passes on), sometimes 0 (with a
// carry from the sweep, the sum reaches B and starts a run) and sometimes
// random.  Runs cross the blocks of every lane width and their borders.
// With `ripple` one run starts at limb L − 1 and reaches limb 0: for B above
// 10^8 the first group after the point is one more than its sweep carry alone.
std::vector<std::int32_t> CarryChainLimbs(std::int32_t B, std::int32_t L, bool ripple, std::mt19937& random) {
  const std::int64_t inverse = InverseOfGroup(B);
  std::vector<std::int32_t> limbs(L + 1, 0);
  limbs[L] = ripple ? B - 1 : static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(B));
  for (std::int32_t i = L - 1; i >= 1; --i) {
    const std::int64_t carry = std::int64_t{100000000} * limbs[i + 1] / B;  // sweep carry of limb i+1
    const std::uint32_t choice = ripple ? (i == L - 1 ? 8 : 0) : random() % 10;
    const std::int64_t sum = choice < 8 ? B - 1 : choice < 9 ? 0 : random() % static_cast<std::uint32_t>(B);
    const std::int64_t remainder = ((sum - carry) % B + B) % B;
    limbs[i] = static_cast<std::int32_t>(remainder * inverse % B);
  }
  return limbs;
}

TEST(ConvertToGroups, EqualsPlainConversionOnStressedLimbs) {
  std::mt19937 random(20261217);
  for (const BaseInput& c : kBaseInputs) {
    const std::int32_t L = 700;
    const std::int32_t n = 4000;
    std::vector<std::int32_t> limbs(L + 1, 0);
    const std::string fill = c.fill;
    if (fill == "chain" || fill == "ripple") {
      limbs = CarryChainLimbs(c.B, L, fill == "ripple", random);
    } else {
      for (std::int32_t j = 1; j <= L; ++j) {
        limbs[j] = fill == "max"    ? c.B - 1
                   : fill == "edge" ? EdgeLimb(c.B)
                   : fill == "low"  ? LowLimb(c.B, 1 + j % 4)
                                    : static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(c.B));
      }
    }
    if (fill == "ripple") {
      const std::vector<std::int32_t> groups = arctan_reference::ConvertToGroups(limbs, L, c.B, 8);
      ASSERT_EQ(groups[1], std::int64_t{100000000} * limbs[1] / c.B + 1) << "B " << c.B;
    }
    if (fill == "edge") {
      ASSERT_EQ((std::int64_t{100000000} * limbs[1] + 1) % c.B, 0) << "B " << c.B;
    }
    if (fill == "low") {
      ASSERT_EQ(std::int64_t{100000000} * limbs[1] % c.B, 2) << "B " << c.B;
    }
    ForEveryLaneWidth([&](const std::string& lanes) {
      ExpectConversionAsPlain(limbs, L, c.B, n, lanes + ", B " + std::to_string(c.B) + ", " + c.fill);
    });
  }
}

// The smallest base up to 10^8 and the largest above 10^8 whose sweeps the
// lanes join; the bases beyond them take one sweep at a time.
std::int32_t SmallestJointBase() {
  std::int32_t lo = 2, hi = 100000000;  // lo outside, hi inside
  while (hi - lo > 1) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    (arctan::JointBaseOf(mid).inLanes ? hi : lo) = mid;
  }
  return hi;
}

std::int32_t LargestJointBase() {
  std::int32_t lo = 100000001, hi = 1 << 30;  // lo inside, hi outside
  while (hi - lo > 1) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    (arctan::JointBaseOf(mid).inLanes ? lo : hi) = mid;
  }
  return lo;
}

std::vector<std::int32_t> FilledLimbs(std::int32_t B, std::int32_t L, const std::string& fill, std::mt19937& random) {
  if (fill == "chain") return CarryChainLimbs(B, L, false, random);
  std::vector<std::int32_t> limbs(L + 1, 0);
  for (std::int32_t j = 1; j <= L; ++j) {
    limbs[j] = fill == "max" ? B - 1 : static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(B));
  }
  return limbs;
}

TEST(ConvertToGroups, JoinedSweepsEqualPlainConversionAtTheEdgesOfTheirBases) {
  const std::int32_t smallest = SmallestJointBase();
  const std::int32_t largest = LargestJointBase();
  EXPECT_LT(smallest, 13651919);  // the program's bases are inside
  EXPECT_GT(largest, 612220032);
  const struct {
    std::int32_t B;
    bool joined;
  } cases[] = {{smallest - 1, false}, {smallest, true}, {smallest + 1, true}, {100000000, true},
               {100000001, true},     {largest, true},  {largest + 1, false}};
  std::mt19937 random(1217);
  for (const auto& c : cases) {
    const arctan::JointBase joint = arctan::JointBaseOf(c.B);
    ASSERT_EQ(joint.inLanes, c.joined) << "B " << c.B;
    EXPECT_EQ(joint.sweeps, c.B > 100000000 ? arctan::kJointSweepsAbove : arctan::kJointSweepsBelow);
    for (const std::string fill : {"max", "random", "chain"}) {
      if (fill == "chain" && (c.B % 2 == 0 || c.B % 5 == 0)) continue;  // the chain needs B prime to 10
      const std::vector<std::int32_t> limbs = FilledLimbs(c.B, 700, fill, random);
      ForEveryLaneWidth([&](const std::string& lanes) {
        ExpectConversionAsPlain(limbs, 700, c.B, 4000, lanes + ", B " + std::to_string(c.B) + ", " + fill);
      });
    }
  }
}

// Limbs 1..L whose last joined sweep meets runs of normalisation carries: the
// carry chain of one sweep divided by 10^8 once per earlier sweep of the walk
// (12345678 as the integer part divided in first), so that the earlier sweeps
// turn them back into the chain, up to the last limbs.
std::vector<std::int32_t> ChainAfterSweeps(std::int32_t B, std::int32_t L, int sweeps, std::mt19937& random) {
  std::vector<std::int32_t> limbs = CarryChainLimbs(B, L, false, random);
  limbs[0] = 12345678;
  for (int sweep = 1; sweep < sweeps; ++sweep) {
    std::uint64_t remainder = 0;
    for (std::int32_t i = 0; i <= L; ++i) {
      const std::uint64_t current = remainder * static_cast<std::uint64_t>(B) + static_cast<std::uint32_t>(limbs[i]);
      limbs[i] = static_cast<std::int32_t>(current / 100000000);
      remainder = current % 100000000;
    }
  }
  limbs[0] = 0;
  return limbs;
}

// The carries of the last sweep come from single-precision estimates, which
// the caller's rounding mode moves: every mode, the same groups.
TEST(ConvertToGroups, JoinedSweepsRedoBlocksWhoseCarriesRunOn) {
  std::mt19937 random(20261217);
  const unsigned saved = _mm_getcsr();
  for (const std::int32_t B : {601692057, 13651919}) {  // the chain needs B prime to 10, so not 18^7
    const std::vector<std::int32_t> limbs = ChainAfterSweeps(B, 700, arctan::JointBaseOf(B).sweeps, random);
    for (unsigned mode : {_MM_ROUND_NEAREST, _MM_ROUND_TOWARD_ZERO, _MM_ROUND_DOWN, _MM_ROUND_UP}) {
      ForEveryLaneWidth([&](const std::string& lanes) {
        const std::string name = lanes + ", B " + std::to_string(B) + ", rounding mode " + std::to_string(mode >> 13);
        arctan::LastRunWork.blocksRedone = 0;
        _mm_setcsr((saved & ~0x6000u) | mode);
        ExpectConversionAsPlain(limbs, 700, B, 4000, name);
        _mm_setcsr(saved);
        EXPECT_GT(arctan::LastRunWork.blocksRedone, 0) << name;
      });
    }
  }
}

struct FirstGroups {
  std::int32_t m;
  std::int32_t coef;
  std::int32_t records[4];
};

// 12·arctan(1/18) = 0.66598206 29486020 26686377…, 8·arctan(1/57) =
// 0.14033648 04592199 02251974…, 5·arctan(1/239) = 0.02092038 00103736 19322691…
const FirstGroups kFirstGroups[] = {
    {18, 12, {0, 66598206, 29486020, 26686377}},
    {57, 8, {0, 14033648, 4592199, 2251974}},
    {239, 5, {0, 2092038, 103736, 19322691}},
};

class TermFile : public testing_support::InTempDir {};

TEST_F(TermFile, FirstRecordsOfTheProgramsTerms) {
  for (const FirstGroups& c : kFirstGroups) {
    arctan::DigitTarget = 10100;
    arctan::ConvertToGroups(arctan::SumArctanSeries(c.m, c.coef));
    arctan::WriteTermFile(c.m);
    const std::string name = "noxel" + std::to_string(c.m) + ".tmp";
    EXPECT_EQ(arctan::TermFileName(c.m), name);
    const std::vector<std::int32_t> records = arctan_testing::ReadRecords(name);
    ASSERT_EQ(records.size(), 1263u) << name;
    EXPECT_EQ(std::filesystem::file_size(name), 5052u) << name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i], c.records[i]) << name << ", record " << i;
    for (std::int32_t i = 0; i < 1263; ++i) ASSERT_EQ(records[i], GroupBuffer[i]) << name << ", record " << i;
  }
}

// Records per term file for the five choices; an existing longer file of the
// same name is replaced by one of exactly N div 8 + 1 records.
TEST_F(TermFile, SizeForEveryChoiceReplacingALongerFile) {
  const struct {
    std::int32_t n;
    std::uintmax_t bytes;
  } cases[] = {{1000100, 500052}, {300100, 150052}, {100100, 50052}, {30100, 15052}, {10100, 5052}};
  for (std::int32_t i = 0; i < 125013; ++i) GroupBuffer[i] = i;
  for (const auto& c : cases) {
    arctan::DigitTarget = c.n;
    arctan::WriteTermFile(18);
    EXPECT_EQ(std::filesystem::file_size("noxel18.tmp"), c.bytes) << "N " << c.n;
  }
  const std::vector<std::int32_t> records = arctan_testing::ReadRecords("noxel18.tmp");
  for (std::int32_t i = 0; i < 1263; ++i) ASSERT_EQ(records[i], i);
}

TEST_F(TermFile, NameTakenByADirectoryIsAccessDenied) {
  std::filesystem::create_directory("noxel57.tmp");
  arctan::DigitTarget = 10100;
  try {
    arctan::WriteTermFile(57);
    FAIL() << "no error";
  } catch (const platform::EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), platform::kIoAccessDenied);
  }
}

}  // namespace
