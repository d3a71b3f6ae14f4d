// Elementary operations on base-10000 fixed-point numbers, at LimbCount 8
// (28 fraction digits) unless a case says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agm/fixed_number.h"
#include "tests/agm/agm_test_util.h"
#include "tests/agm/reference.h"

using namespace agm;
using agm_test::NumberText;
using agm_test::SetLengths;
using agm_test::SetNumber;

namespace {

// Test operands as decimal text, at LimbCount 8: limb 7 is the integer limb and limbs 6 down to 0
// hold four decimals each, 28 in all.
const std::string kZero = "0.";
const std::string kOne = "1.";
const std::string kHalf = "0.5";
const std::string kUlp = "0.0000000000000000000000000001";        // limb 0 = 1
const std::string kAllNines = "0.9999999999999999999999999999";  // integer limb 0
const std::string kOnePlusUlp = "1.0000000000000000000000000001";

// Result text of Dest = op(A, B), in place and out of place.
struct NumberCase {
  // Case label, streamed with each failing expectation.
  const char* name;
  // The operation under test, called as op(destination, first operand, second operand); unary
  // operations ignore the second operand and ClearNumber ignores both.
  std::function<void(FixedNumber&, const FixedNumber&, const FixedNumber&)> op;
  std::string a, b, expected;
};

// Each case runs twice: into a separate destination, then with the first operand as its own
// destination, and both must give the same text.
TEST(FixedNumber, OperationsOnNumbers) {
  const NumberCase cases[] = {
      {"OneMinus 0", [](auto& d, auto& a, auto&) { OneMinus(d, a); }, kZero, kZero, "1.0000000000000000000000000000"},
      {"OneMinus 0.5", [](auto& d, auto& a, auto&) { OneMinus(d, a); }, kHalf, kZero, "0.5000000000000000000000000000"},
      {"OneMinus 1", [](auto& d, auto& a, auto&) { OneMinus(d, a); }, kOne, kZero, "0.0000000000000000000000000000"},
      {"OneMinus ulp", [](auto& d, auto& a, auto&) { OneMinus(d, a); }, kUlp, kZero, kAllNines},
      {"MinusOne 1+ulp", [](auto& d, auto& a, auto&) { MinusOne(d, a); }, kOnePlusUlp, kZero, "0.0000000000000000000000000001"},
      {"Halve 1", [](auto& d, auto& a, auto&) { HalveNumber(d, a); }, kOne, kZero, "0.5000000000000000000000000000"},
      {"Halve ulp", [](auto& d, auto& a, auto&) { HalveNumber(d, a); }, kUlp, kZero, "0.0000000000000000000000000000"},
      {"Halve 3.0001", [](auto& d, auto& a, auto&) { HalveNumber(d, a); }, "3.0001", kZero, "1.5000500000000000000000000000"},
      {"Add 0.5+0.5", [](auto& d, auto& a, auto& b) { AddNumbers(d, a, b); }, kHalf, kHalf, "1.0000000000000000000000000000"},
      {"Add carry chain", [](auto& d, auto& a, auto& b) { AddNumbers(d, a, b); }, kAllNines, kUlp, "1.0000000000000000000000000000"},
      {"Subtract borrow chain", [](auto& d, auto& a, auto& b) { SubtractNumbers(d, a, b); }, kOne, kUlp, kAllNines},
      {"Subtract negative wraps", [](auto& d, auto& a, auto& b) { SubtractNumbers(d, a, b); }, kZero, kUlp, "9999.9999999999999999999999999999"},
      {"Copy", [](auto& d, auto& a, auto&) { CopyNumber(d, a); }, "2.71828182845904523536", kZero, "2.7182818284590452353600000000"},
      {"Clear", [](auto& d, auto&, auto&) { ClearNumber(d); }, kZero, kZero, "0.0000000000000000000000000000"},
  };
  // The second argument 4 gives length 2^4 = 16 and LimbCount 8, the layout the case strings are
  // written for.
  SetLengths(16, 4);
  for (const auto& c : cases) {
    // Static registers reused by every case; SetNumber resets all three before each use.
    static FixedNumber a, b, d;
    SetNumber(a, c.a);
    SetNumber(b, c.b);
    // A non-zero destination makes a result that leaves some limb unwritten show up in the text.
    SetNumber(d, "3.1415");
    c.op(d, a, b);
    EXPECT_EQ(NumberText(d), c.expected) << c.name << " (separate destination)";
    // The second operand b is not the destination here, so it still holds c.b.
    c.op(a, a, b);
    EXPECT_EQ(NumberText(a), c.expected) << c.name << " (in place)";
  }
  // AddNumbers (X, X, X) doubles X.
  static FixedNumber x;
  SetNumber(x, kHalf);
  // All three arguments alias the same register: 0.5 + 0.5 must read both operands before writing
  // the sum.
  AddNumbers(x, x, x);
  EXPECT_EQ(NumberText(x), "1.0000000000000000000000000000");
  PlusOne(x);
  EXPECT_EQ(NumberText(x), "2.0000000000000000000000000000");
}

struct IntCase {
  const char* name;
  // Returns an int so that the three-way comparisons (-1, 0, 1), the counts and the boolean tests
  // share one table.
  std::function<int(const FixedNumber&, const FixedNumber&)> op;
  std::string a, b;
  int expected;
};

// UpperLimbsZero(a, k) is true when limbs k through LimbCount - 1 are all zero, and
// LeadingZeroLimbs counts zero limbs from the integer limb downward: 0.5 has a zero limb 7 and
// limb 6 = 5000, so it gives 1.
TEST(FixedNumber, ComparisonsAndTests) {
  // Eight decimals put 0001 in limb 5, the second limb below the integer limb.
  const std::string limb5 = "0.00000001";  // only limb 5 non-zero
  const std::string limbs0to4 = "0.0000000099999999999999999999";  // limbs 0..4
  const IntCase cases[] = {
      {"CompareWithOne 0.9999...", [](auto& a, auto&) { return CompareWithOne(a); }, kAllNines, kZero, -1},
      {"CompareWithOne 1", [](auto& a, auto&) { return CompareWithOne(a); }, kOne, kZero, 0},
      {"CompareWithOne 1+ulp", [](auto& a, auto&) { return CompareWithOne(a); }, kOnePlusUlp, kZero, 1},
      {"CompareWithOne 2", [](auto& a, auto&) { return CompareWithOne(a); }, "2.", kZero, 1},
      {"Compare equal", [](auto& a, auto& b) { return CompareNumbers(a, b); }, kHalf, kHalf, 0},
      {"Compare by limb 0 up", [](auto& a, auto& b) { return CompareNumbers(a, b); }, "0.5000000000000000000000000002", "0.5000000000000000000000000001", 1},
      {"Compare by limb 0 down", [](auto& a, auto& b) { return CompareNumbers(a, b); }, "0.5000000000000000000000000001", "0.5000000000000000000000000002", -1},
      {"Compare integer limb", [](auto& a, auto& b) { return CompareNumbers(a, b); }, "1.", kAllNines, 1},
      {"UpperLimbsZero limbs 0..4", [](auto& a, auto&) { return int(UpperLimbsZero(a, 5)); }, limbs0to4, kZero, 1},
      {"UpperLimbsZero limb 5", [](auto& a, auto&) { return int(UpperLimbsZero(a, 5)); }, limb5, kZero, 0},
      {"UpperLimbsZero First 8", [](auto& a, auto&) { return int(UpperLimbsZero(a, 8)); }, kAllNines, kZero, 1},
      {"UpperLimbsZero First 7", [](auto& a, auto&) { return int(UpperLimbsZero(a, 7)); }, kAllNines, kZero, 1},
      {"UpperLimbsZero integer limb", [](auto& a, auto&) { return int(UpperLimbsZero(a, 7)); }, kOne, kZero, 0},
      {"LeadingZeroLimbs 0", [](auto& a, auto&) { return LeadingZeroLimbs(a); }, kZero, kZero, 8},
      {"LeadingZeroLimbs 1", [](auto& a, auto&) { return LeadingZeroLimbs(a); }, kOne, kZero, 0},
      {"LeadingZeroLimbs 0.5", [](auto& a, auto&) { return LeadingZeroLimbs(a); }, kHalf, kZero, 1},
      {"LeadingZeroLimbs ulp", [](auto& a, auto&) { return LeadingZeroLimbs(a); }, kUlp, kZero, 7},
  };
  SetLengths(16, 4);
  for (const auto& c : cases) {
    static FixedNumber a, b;
    SetNumber(a, c.a);
    SetNumber(b, c.b);
    // Each case reports by name, so one wrong result doesn't hide the rest.
    EXPECT_EQ(c.op(a, b), c.expected) << c.name;
  }
}

TEST(FixedNumber, LeadingValues) {
  SetLengths(16, 4);
  static FixedNumber x;
  SetNumber(x, "1.5");
  // 1.5 is exact in long double, so equality is required rather than a tolerance.
  EXPECT_EQ(LeadingValue(x), 1.5L);
  // Only the top eight limbs count, at any LimbCount.
  SetLengths(16, 6);
  // At LimbCount 32 this text fills limb 31 (integer 0) and limbs 30 down to 23; the top eight
  // limbs end at limb 24, so the last 9999 is left out of the value.
  SetNumber(x, "0.12345678901234567890123456789999");
  long double expected = 0.0L, w = 1.0L;
  // Limb LimbCount - 1 has weight 1 and each limb below it has a weight 10000 times smaller.
  for (int k = 0; k < 8; ++k, w = w / 10000.0L) expected = expected + x[LimbCount - 1 - k] * w;
  EXPECT_EQ(LeadingValue(x), expected);

  SetLengths(16, 4);
  // 0.70710678118654752440... splits as 7071 0678 1186 5475, so limb 6 = 7071, limb 5 = 678 and
  // limb 4 = 1186.
  SetLeadingValue(x, 1.0L / std::sqrt(2.0L));
  EXPECT_EQ(x[7], 0);
  EXPECT_EQ(x[6], 7071);
  EXPECT_EQ(x[5], 678);
  EXPECT_EQ(x[4], 1186);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(x[i] >= 0 && x[i] <= 9999) << i;
  // Limbs below the top eight are left alone.
  SetLengths(16, 5);
  // All sixteen limbs at LimbCount 16 are set to 1234, so any limb SetLeadingValue leaves alone
  // still reads 1234.
  for (int i = 0; i < 16; ++i) x[i] = 1234;
  SetLeadingValue(x, 2.0L);
  // Limb 15 becomes 2 and limbs 14 to 8 become 0, while limbs 7 to 0 keep 1234, the last 32 digits
  // of the text.
  EXPECT_EQ(NumberText(x), "2.000000000000000000000000000012341234123412341234123412341234");
}

TEST(FixedNumber, PrecisionChanges) {
  static FixedNumber x, full, cut;
  SetLengths(16, 4);
  SetNumber(x, kHalf);
  // Limbs 8 to 15 hold garbage that ExtendPrecision must overwrite.
  for (int i = 8; i < 16; ++i) x[i] = 77;
  ExtendPrecision(x);
  // The value moves up eight limbs: 5000 goes from limb 6 to limb 14 and limbs 0 to 7 become zero,
  // ready for LimbCount 16.
  EXPECT_EQ(x[14], 5000);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(x[i], 0) << i;
  SetLengths(16, 5);
  // Fifteen fraction limbs give 60 decimals: 5 followed by 59 zeros.
  EXPECT_EQ(NumberText(x), "0.5" + std::string(59, '0'));

  // TruncateOperand from a full-precision source (FullLength 64: 32 limbs).
  SetLengths(6, 6);
  const std::string pi = "3.1415926535897932384626433832795028841971693993751058209749445923078164062862089986280348253421170679";
  SetNumber(full, pi);
  TruncateOperand(cut, full);
  EXPECT_EQ(NumberText(cut), NumberText(full));
  SetLengths(6, 4);
  TruncateOperand(cut, full);
  // At LimbCount 8 only the top eight limbs of the full number remain: "3." plus 28 decimals.
  EXPECT_EQ(NumberText(cut), pi.substr(0, 2 + 28));
}

// Add, subtract, one-minus and halve carry 64 limbs at a time and halve
// without a chain; each must give the plain loops' limbs for any 16-bit
// input.  Lengths: below one block (8 limbs), one block, and long numbers up
// to the largest register; operands: random limbs, carries and borrows that
// run through every limb and block (9999s plus 1, 0s minus 1, one minus
// the last limb), halvings of
// odd limbs everywhere, and arbitrary 16-bit limbs of either sign.  Each
// operation out of place and in place; no limb at or above LimbCount is
// written.
TEST(FixedNumber, CarriedOperationsMatchPlainLoops) {
  static FixedNumber X, Y, D;
  std::mt19937 rng(4242);
  enum Fill { kRandom, kNines, kZeros, kUlp, kOdd, kAnyBits };
  // The salt tells the first operand (0) from the second (1), so one fill sets up a carry or
  // borrow case: for kNines, 3.9999...9999 plus one unit of limb 0 carries through every limb.
  const auto fill = [&](FixedNumber& n, Fill how, int salt) {
    std::uniform_int_distribution<int> limb(0, 9999), any(-32768, 32767);
    for (int i = 0; i < LimbCount; ++i) {
      switch (how) {
        case kRandom: n[i] = static_cast<Limb>(limb(rng)); break;
        case kNines: n[i] = static_cast<Limb>(salt == 0 ? 9999 : (i == 0 ? 1 : 0)); break;
        case kZeros: n[i] = static_cast<Limb>(salt == 0 ? 0 : (i == 0 ? 1 : 0)); break;
        case kUlp: n[i] = static_cast<Limb>(i == 0 ? 1 : 0); break;
        // All-9999 limbs make each halving carry a remainder from an odd limb into the one below.
        case kOdd: n[i] = static_cast<Limb>(salt == 0 ? 9999 : 1); break;
        case kAnyBits: n[i] = static_cast<Limb>(any(rng)); break;
      }
    }
    // Integer limb 3 on the first operand and 0 on the second; kAnyBits keeps its random signed
    // limbs, and kUlp keeps 0 there so that one minus it borrows through every limb.
    if (how != kAnyBits && how != kUlp) n[LimbCount - 1] = static_cast<Limb>(salt == 0 ? 3 : 0);
  };
  for (int log : {4, 7, 8, 13, 20}) {
    SetLengths(20, log);
    // With length 2^log and h half of it, these give 8, 64, 128, 4096 and 2^19 limbs.
    const int h = LimbCount;
    for (Fill how : {kRandom, kNines, kZeros, kUlp, kOdd, kAnyBits}) {
      fill(X, how, 0);
      fill(Y, how, 1);
      // Snapshots of the operands: the in-place run below overwrites D, and the plain loops read
      // these copies.
      const std::vector<Limb> x(X.begin(), X.begin() + h), y(Y.begin(), Y.begin() + h);
      struct Operation {
        const char* name;
        std::function<void(FixedNumber&, const FixedNumber&, const FixedNumber&)> engine;
        std::function<void(Limb*, const Limb*, const Limb*)> plain;
      };
      // Each row pairs the engine call with the plain reference loop of the same operation over
      // the h limbs.
      const Operation operations[] = {
          {"add", AddNumbers, [h](Limb* d, const Limb* a, const Limb* b) { reference::Add(d, a, b, h); }},
          {"subtract", SubtractNumbers,
           [h](Limb* d, const Limb* a, const Limb* b) { reference::Subtract(d, a, b, h); }},
          {"one minus", [](FixedNumber& d, const FixedNumber& a, const FixedNumber&) { OneMinus(d, a); },
           [h](Limb* d, const Limb* a, const Limb*) { reference::OneMinus(d, a, h); }},
          {"halve", [](FixedNumber& d, const FixedNumber& a, const FixedNumber&) { HalveNumber(d, a); },
           [h](Limb* d, const Limb* a, const Limb*) { reference::Halve(d, a, h); }},
      };
      for (const auto& op : operations) {
        std::vector<Limb> expected(h);
        op.plain(expected.data(), x.data(), y.data());
        const std::string where = std::string(op.name) + ", " + std::to_string(h) + " limbs, fill " +
                                  std::to_string(static_cast<int>(how));
        // At the largest register h may reach kRegisterLimbs, where there is no limb above to
        // guard.
        const bool guarded = h < kRegisterLimbs;
        if (guarded) D[h] = 555;
        op.engine(D, X, Y);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), D.begin())) << where;
        if (guarded) {
          EXPECT_EQ(D[h], 555) << where;
        }
        // Restoring the first operand into D lets the engine read and write the same register in
        // one call.
        std::copy(x.begin(), x.end(), D.begin());
        op.engine(D, D, Y);  // in place
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), D.begin())) << where << ", in place";
      }
    }
  }
}

}  // namespace
