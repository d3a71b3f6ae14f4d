// FFT product engine: hand-worked products at FftLength 16, bit-for-bit
// agreement with the plain reference transform at every length 16 .. 2^17,
// exact products against the schoolbook product, and the rounding margin at
// the largest length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "agm/engine_error.h"
#include "agm/fft.h"
#include "agm/fixed_number.h"
#include "tests/agm/agm_test_util.h"
#include "tests/agm/reference.h"

using namespace agm;
using agm_test::NumberText;
using agm_test::SetLengths;
using agm_test::SetNumber;

namespace {

FixedNumber A, B, C, D;

// Random fraction limbs 0..9999 and an integer limb 0..3 at the current
// LimbCount; the limbs above hold garbage the engine must not read.
void Randomize(FixedNumber& X, std::mt19937& rng) {
  std::uniform_int_distribution<int> limb(0, 9999);
  for (int i = 0; i < LimbCount - 1; ++i) X[i] = static_cast<Limb>(limb(rng));
  X[LimbCount - 1] = static_cast<Limb>(limb(rng) % 4);
  for (int i = LimbCount; i < std::min(2 * LimbCount, kRegisterLimbs); ++i) X[i] = -4321;
}

// Dest = A*B (or A*A when square) through the engine's call sequences.
void Product(FixedNumber& dest, const FixedNumber& a, const FixedNumber& b, bool square) {
  ForwardTransform(a, TransformX);
  if (square) {
    MultiplyTransforms(TransformX, TransformX, TransformX);
  } else {
    ForwardTransform(b, TransformY);
    MultiplyTransforms(TransformX, TransformX, TransformY);
  }
  InverseTransform(TransformX, dest);
}

bool SameBits(const double* x, const double* y, int n) { return std::memcmp(x, y, sizeof(double) * n) == 0; }

TEST(Fft, CosTableMatchesReference) {
  // Every length, from large to small and back, as the Newton routines go.
  for (int log : {4, 5, 4, 12, 7, 20, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 7}) {
    SetLengths(20, log);
    std::vector<double> ref = reference::CosTable(FftLength);
    EXPECT_TRUE(SameBits(CosTable.data(), ref.data(), FftLength / 4 + 1)) << "FftLength " << FftLength;
  }
  SetLengths(20, 4);
  EXPECT_EQ(CosTable[0], 1.0);
  EXPECT_EQ(CosTable[2], std::sqrt(0.5));
  EXPECT_LT(std::fabs(CosTable[4]), 1e-18);
}

struct ProductCase {
  const char* name;
  std::string a, b;  // b empty: square of a
  std::string expected;
};

TEST(Fft, ProductsAtLength16) {
  const std::string pi = "3.1415926535897932384626433832";
  const std::string nines = "0.9999999999999999999999999999";
  const ProductCase cases[] = {
      {"one times pi", "1.", pi, pi.substr(0, 30)},
      {"pi times one", pi, "1.", pi.substr(0, 30)},
      {"half squared", "0.5", "", "0.2500000000000000000000000000"},
      {"half times half", "0.5", "0.5", "0.2500000000000000000000000000"},
      {"smallest squared", "0.0000000000000000000000000001", "", "0.0000000000000000000000000000"},
      // The exact cut would end in 9998: the carry of coefficient 0, below the
      // six guard terms, is not taken in.
      {"all 9999 squared", nines, "", "0.9999999999999999999999999997"},
      {"100 squared overflows", "100.", "", "0.0000000000000000000000000000"},
      {"2 times 1.5", "2.", "1.5", "3.0000000000000000000000000000"},
  };
  SetLengths(4, 4);
  for (const auto& c : cases) {
    for (bool square : {true, false}) {
      if (square && !c.b.empty()) continue;
      SetNumber(A, c.a);
      SetNumber(B, c.b.empty() ? c.a : c.b);
      A[8] = B[8] = C[8] = 555;  // guard limb above LimbCount
      Product(C, A, B, square);
      EXPECT_EQ(NumberText(C), c.expected) << c.name << (square ? " (square)" : " (product)");
      EXPECT_EQ(C[8], 555) << c.name << ": wrote above LimbCount";
    }
  }
  // Reference carry rule on the same case.
  SetNumber(A, nines);
  auto ref = reference::SchoolbookProduct(A.data(), A.data(), 8);
  EXPECT_EQ(ref[0], 9997);
}

// C = A*B (or A*A when square) through the engine and the plain reference
// at the current length: both forward transforms, the bin-by-bin product,
// the consumed inverse buffer and the limbs bit for bit, and nothing written
// above LimbCount where there is a limb above it.  `where` names the case.
void ExpectProductAsReference(bool square, const std::vector<double>& cos, const std::string& where) {
  static double refX[kMaxFftLength], refY[kMaxFftLength];
  static Limb refLimbs[kRegisterLimbs];
  const int n = FftLength;
  ForwardTransform(A, TransformX);
  reference::Forward(A.data(), n, cos, refX);
  ASSERT_TRUE(SameBits(TransformX.data(), refX, n)) << "forward, " << where;
  if (square) {
    MultiplyTransforms(TransformX, TransformX, TransformX);
    reference::Multiply(refX, refX, refX, n);
  } else {
    ForwardTransform(B, TransformY);
    reference::Forward(B.data(), n, cos, refY);
    ASSERT_TRUE(SameBits(TransformY.data(), refY, n)) << "forward, " << where;
    MultiplyTransforms(TransformX, TransformX, TransformY);
    reference::Multiply(refX, refX, refY, n);
  }
  ASSERT_TRUE(SameBits(TransformX.data(), refX, n)) << "multiply, " << where;
  const bool guarded = LimbCount < kRegisterLimbs;  // room for a guard limb
  if (guarded) C[LimbCount] = 555;
  InverseTransform(TransformX, C);
  reference::Inverse(refX, n, cos, refLimbs);
  ASSERT_TRUE(SameBits(TransformX.data(), refX, n)) << "inverse buffer, " << where;
  ASSERT_TRUE(std::equal(refLimbs, refLimbs + LimbCount, C.begin())) << "limbs, " << where;
  if (guarded) {
    EXPECT_EQ(C[LimbCount], 555) << "wrote above LimbCount, " << where;
  }
}

// Forward, multiply and inverse against the plain reference, bit for bit,
// for a product and a square at every length.
TEST(Fft, MatchesReferenceAtEveryLength) {
  std::mt19937 rng(20240601);
  const auto statedBefore = StatedReleaseCount;
  for (int log = 4; log <= 20; ++log) {
    SetLengths(20, log);
    std::vector<double> cos = reference::CosTable(FftLength);
    for (int trial = 0; trial < (log <= 17 ? 2 : 1); ++trial) {
      Randomize(A, rng);
      Randomize(B, rng);
      ASSERT_NO_FATAL_FAILURE(ExpectProductAsReference(trial == 1, cos, "FftLength " + std::to_string(FftLength)));
    }
  }
  // Every product's coefficients were close enough to integers for the
  // integer carry chain.
  EXPECT_EQ(StatedReleaseCount, statedBefore);
}

// Sets the transforms' cache blocks for the life of one test.
class CacheBlocksFor {
 public:
  explicit CacheBlocksFor(TransformBlocks blocks) : saved_(TransformCacheBlocks) { TransformCacheBlocks = blocks; }
  ~CacheBlocksFor() { TransformCacheBlocks = saved_; }

 private:
  TransformBlocks saved_;
};

// The load takes limbs in 32 x 32 tiles from length 2^11 (and limb by limb
// below), and writes them past the cache above the outer cache block: at
// the last length before each, the first ones after and the largest, with
// every limb different from its neighbours so that a limb in a wrong slot
// changes the transform, the forward transform is the reference's bit for
// bit, with the outer block of a small and of a large second-level cache.
TEST(Fft, TiledLoadMatchesReference) {
  static double refX[kMaxFftLength];
  for (const std::int32_t outer : {1 << 15, 1 << 16}) {
    CacheBlocksFor blocks({2048, outer});
    for (int log : {10, 11, 12, 15, 16, 17, 20}) {
      SetLengths(20, log);
      const int n = FftLength;
      for (int i = 0; i < LimbCount; ++i) A[i] = static_cast<Limb>((i * std::int64_t{7919} + 13) % 10000);
      ForwardTransform(A, TransformX);
      reference::Forward(A.data(), n, reference::CosTable(n), refX);
      EXPECT_TRUE(SameBits(TransformX.data(), refX, n)) << "FftLength " << n << ", outer block " << outer;
    }
  }
}

// The passes run depth first down to the inner cache block, which follows
// the processor's first-level cache, and the load streams past the caches
// above the outer one: with the blocks of very small to very large caches
// (and sizes that are no power of two, which round down), a product and a
// square at every length to 2^17 are the reference's bit for bit, transforms
// and limbs, and nothing is written above LimbCount.
TEST(Fft, MatchesReferenceWithEveryCacheBlock) {
  const TransformBlocks cases[] = {
      {64, 64}, {256, 4096}, {1024, 1 << 15}, {3072, 40000}, {4096, 1 << 16}, {1 << 16, 1 << 20}, {0, 0},
  };
  std::mt19937 rng(4242);
  for (const TransformBlocks& c : cases) {
    CacheBlocksFor blocks(c);
    const std::string name = "inner " + std::to_string(c.inner) + ", outer " + std::to_string(c.outer);
    for (int log = 4; log <= 17; ++log) {
      SetLengths(20, log);
      const std::vector<double> cos = reference::CosTable(FftLength);
      Randomize(A, rng);
      Randomize(B, rng);
      for (const bool square : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(
            ExpectProductAsReference(square, cos, "FftLength " + std::to_string(FftLength) + ", " + name));
      }
    }
  }
}

// A transform at the current length whose every coefficient is w (slot 0
// holds w·n, exact as n is a power of two), released by the engine and by the
// reference: the same limbs, by the integer chain exactly where `byIntegers`.
void ExpectConstantReleaseAsReference(double w, bool byIntegers, const std::vector<double>& cos,
                                      const std::string& name) {
  static double refX[kMaxFftLength];
  static Limb refLimbs[kRegisterLimbs];
  const int n = FftLength;
  std::fill(TransformX.begin(), TransformX.begin() + n, 0.0);
  TransformX[0] = w * n;
  std::copy(TransformX.begin(), TransformX.begin() + n, refX);
  const auto statedBefore = StatedReleaseCount;
  InverseTransform(TransformX, C);
  EXPECT_EQ(StatedReleaseCount == statedBefore, byIntegers) << name;
  reference::Inverse(refX, n, cos, refLimbs);
  EXPECT_TRUE(std::equal(refLimbs, refLimbs + LimbCount, C.begin())) << name;
}

// The same chain near zero and on either side of half an integer, where the
// eight chains' lines round z - 0.5 to find floor(z): z in [0.15, 1/4),
// fractions of z of exactly 0, 1/2 and the 2^-7 steps around 0.15 and 0.85.
// At the smallest lengths without and with those lines (32 and 64) and the
// largest; the limbs are the stated steps' either way.
TEST(Fft, IntegerReleaseOfSmallCoefficients) {
  struct SmallCase {
    const char* name;
    double w;  // every coefficient; z = w + 0.5
    bool byIntegers;
  };
  const SmallCase cases[] = {
      {"z = 0.1640625", -0.3359375, true},
      {"z = 0.125", -0.375, false},
      {"z = 0.25", -0.25, true},
      {"z = 1, fraction 0", 0.5, false},
      {"z = 1.5, fraction 1/2", 1.0, true},
      {"z = 3, fraction 0", 2.5, false},
      {"z = 3.84375, fraction 108/128", 3.34375, true},
      {"z = 3.8515625, fraction 109/128", 3.3515625, false},
      {"z = 1001.15625, fraction 20/128", 1000.65625, true},
      {"z = 1001.1484375, fraction 19/128", 1000.6484375, false},
  };
  for (int log : {5, 6, 20}) {
    SetLengths(20, log);
    const std::vector<double> cos = reference::CosTable(FftLength);
    for (const auto& c : cases) {
      ExpectConstantReleaseAsReference(c.w, c.byIntegers, cos, std::string(c.name) + ", FftLength " +
                                                                   std::to_string(FftLength));
    }
  }
}

// A buffer that is no product's transform leaves coefficients far from
// integers (and of either sign): the release must still match the stated
// steps, bit for bit.
TEST(Fft, ReleaseOfArbitraryBufferMatchesReference) {
  std::mt19937_64 rng(99);
  static double refX[kMaxFftLength];
  static Limb refLimbs[kRegisterLimbs];
  for (int log : {4, 5, 9, 14, 16}) {
    for (double spread : {1e3, 1e9}) {
      SetLengths(20, log);
      const int n = FftLength;
      std::uniform_real_distribution<double> value(-spread, spread);
      for (int i = 0; i < n; ++i) TransformX[i] = refX[i] = value(rng);
      const auto statedBefore = StatedReleaseCount;
      InverseTransform(TransformX, C);
      EXPECT_EQ(StatedReleaseCount, statedBefore + 1) << "FftLength " << n;
      reference::Inverse(refX, n, reference::CosTable(n), refLimbs);
      EXPECT_TRUE(SameBits(TransformX.data(), refX, n)) << "FftLength " << n;
      EXPECT_TRUE(std::equal(refLimbs, refLimbs + LimbCount, C.begin())) << "FftLength " << n << " spread " << spread;
    }
  }
}

// The release's integer carry chain at the bounds of its checks: every
// coefficient w equal (a buffer with bin 0 alone), non-negative, near 2^45
// and 2^46, with fractions within 2^-7 of an integer (taken by the chain) and
// on either side of the fraction limits 0.35 and 0.65 of w (z = w + 0.5 in
// [0.15, 0.85]).  Either way the limbs are the stated steps', bit for bit.
TEST(Fft, IntegerReleaseAtItsBounds) {
  struct BoundCase {
    const char* name;
    double w;
    bool byIntegers;
  };
  const double p45 = 35184372088832.0, p46 = 2 * p45, eps = 1.0 / 128;  // 2^45, 2^46, 2^-7
  const BoundCase cases[] = {
      {"2^45", p45, true},
      {"2^45 + 2^-7", p45 + eps, true},
      {"2^45 - 2^-7", p45 - eps, true},
      {"2^45 + 12345 - 2^-7", p45 + 12345 - eps, true},
      {"2^46 - 1 + 2^-7", p46 - 1 + eps, true},
      {"2^46 - 2 - 2^-7", p46 - 2 - eps, true},
      {"2^46 - 0.5 (z = 2^46)", p46 - 0.5, false},
      {"2^46 + 1", p46 + 1, false},
      // Fractions on the 2^-7 grid of doubles near 2^45.
      {"fraction 44/128, the last below 0.35", p45 + 44 * eps, true},
      {"fraction 45/128", p45 + 45 * eps, false},
      {"fraction 84/128, the first above 0.65", p45 + 84 * eps, true},
      {"fraction 83/128", p45 + 83 * eps, false},
      {"0", 0.0, true},
      {"2^-7 below 0", -eps, true},
  };
  SetLengths(20, 17);
  const std::vector<double> cos = reference::CosTable(FftLength);
  for (const auto& c : cases) ExpectConstantReleaseAsReference(c.w, c.byIntegers, cos, c.name);
}

// The integer release walks the coefficients in eight segments side by side
// and hands each segment's carry up afterwards.  At the lengths where the
// segments are 1, 2 and 4 coefficients long and at two long ones, two
// products whose carries cross every segment boundary: 0.9999..9999 times
// 1.0000..0002, where the guards' carry of 1 ripples through every limb
// 9999 (the product is exactly 1), and the all-9999 square, whose large
// carries cross each boundary.  Limbs as the stated steps', bit for bit.
TEST(Fft, SegmentedReleaseCarriesAcrossSegments) {
  static double refX[kMaxFftLength];
  static Limb refLimbs[kRegisterLimbs];
  for (int log : {4, 5, 6, 12, 17}) {
    SetLengths(20, log);
    const int n = FftLength, h = LimbCount;
    const std::vector<double> cos = reference::CosTable(n);
    for (const bool ripple : {true, false}) {
      for (int i = 0; i < h - 1; ++i) A[i] = B[i] = 9999;
      A[h - 1] = B[h - 1] = 0;
      if (ripple) {
        std::fill(B.begin(), B.begin() + h, Limb{0});
        B[0] = 2;
        B[h - 1] = 1;
      }
      ForwardTransform(A, TransformX);
      ForwardTransform(B, TransformY);
      MultiplyTransforms(TransformX, TransformX, TransformY);
      std::copy(TransformX.begin(), TransformX.begin() + n, refX);
      if (h < kRegisterLimbs) C[h] = 555;
      const auto statedBefore = StatedReleaseCount;
      InverseTransform(TransformX, C);
      EXPECT_EQ(StatedReleaseCount, statedBefore) << "FftLength " << n;
      reference::Inverse(refX, n, cos, refLimbs);
      EXPECT_TRUE(std::equal(refLimbs, refLimbs + h, C.begin())) << "FftLength " << n << " ripple " << ripple;
      if (ripple) {
        EXPECT_TRUE(std::all_of(C.begin(), C.begin() + h - 1, [](Limb x) { return x == 0; })) << "FftLength " << n;
        EXPECT_EQ(C[h - 1], 1) << "FftLength " << n;
      }
      EXPECT_EQ(C[h], 555) << "wrote above LimbCount, FftLength " << n;
    }
  }
}

// A buffer whose inverse has a coefficient that is not finite or beyond any
// product of 16-bit limbs (H 2^30) is refused instead of being converted to
// integers; one just inside is released as stated.
TEST(Fft, CoefficientOutOfRangeStopsWithError) {
  struct SlotCase {
    const char* name;
    double value;  // bin 0 only: every slot of the inverse, every coefficient value/N
    bool refused;
  };
  const double n = 64, h = 32;
  const double bound = h * 1073741824.0;
  const SlotCase cases[] = {
      {"NaN", std::nan(""), true},
      {"infinity", INFINITY, true},
      {"minus infinity", -INFINITY, true},
      {"1e300", 1e300, true},
      {"beyond the bound", 1.01 * bound * n, true},
      {"below minus the bound", -1.01 * bound * n, true},
      {"inside the bound", 0.99 * bound * n, false},
  };
  for (const auto& c : cases) {
    SetLengths(20, 6);
    for (int i = 0; i < FftLength; ++i) TransformX[i] = 0.0;
    TransformX[0] = c.value;
    try {
      InverseTransform(TransformX, C);
      EXPECT_FALSE(c.refused) << c.name << ": released";
    } catch (const EComputationError& e) {
      EXPECT_TRUE(c.refused) << c.name << ": refused";
      EXPECT_STREQ(e.what(), "積の係数が範囲外です") << c.name;
    }
  }
}

// The engine's products equal exact integer products carried from the six
// guard coefficients, for random and all-9999 operands.
TEST(Fft, MatchesSchoolbookProduct) {
  std::mt19937 rng(77);
  for (int log = 4; log <= 12; ++log) {
    SetLengths(20, log);
    for (int trial = 0; trial < 3; ++trial) {
      if (trial < 2) {
        Randomize(A, rng);
        Randomize(B, rng);
      } else {
        for (int i = 0; i < LimbCount - 1; ++i) A[i] = B[i] = 9999;
        A[LimbCount - 1] = B[LimbCount - 1] = 0;
      }
      auto expected = reference::SchoolbookProduct(A.data(), B.data(), LimbCount);
      Product(C, A, B, false);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), C.begin()))
          << "FftLength " << FftLength << " trial " << trial;
      // A square through TransformX alone equals the product through TransformY.
      Product(C, A, A, true);
      CopyNumber(D, A);
      Product(D, A, D, false);
      ASSERT_EQ(NumberText(C), NumberText(D)) << "square, FftLength " << FftLength;
    }
  }
}

// At FftLength 2^20 the all-9999 square has coefficients up to 5.2e13; every
// one must still lie within 0.5 of its exact value before rounding.
TEST(Fft, LargestLengthRoundsEveryCoefficient) {
  SetLengths(20, 20);
  const int n = FftLength, h = LimbCount;
  for (int i = 0; i < h - 1; ++i) A[i] = 9999;
  A[h - 1] = 0;
  ForwardTransform(A, TransformX);
  MultiplyTransforms(TransformX, TransformX, TransformX);
  InverseTransform(TransformX, C);
  // The consumed buffer holds N z[(N - i) mod N] in slot rev(i).
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    int rev = 0;
    for (int b = 0; b < FftLog; ++b) rev |= ((i >> b) & 1) << (FftLog - 1 - b);
    const int m = (n - i) % n;  // coefficient index
    const long long pairs = m <= 2 * (h - 2) ? std::min(m, 2 * (h - 2) - m) + 1 : 0;
    const long double exact = static_cast<long double>(pairs) * 9999 * 9999;
    const long double got = static_cast<long double>(TransformX[rev]) / n;
    worst = std::max(worst, static_cast<double>(std::fabs(got - exact)));
  }
  std::cout << "largest distance of a coefficient from its exact value: " << worst << "\n";
  RecordProperty("LargestCoefficientError", std::to_string(worst));
  EXPECT_LT(worst, 0.25);
}

}  // namespace
