// The product engine built with UndefinedBehaviorSanitizer (every finding
// fatal): products at every length 2^4 .. 2^13 against the plain reference,
// so that an undefined shift or conversion in the bit reversal, the load or
// the release fails the suite and not only a sanitizer build.  Lengths 256
// and 512 reverse runs of 256 with zero remaining bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "agm/fft.h"
#include "agm/fixed_number.h"
#include "tests/agm/agm_test_util.h"
#include "tests/agm/reference.h"

using namespace agm;

namespace {

FixedNumber A, B, C;

TEST(FftUnderUbsan, ProductsMatchReferenceAtShortLengths) {
  std::mt19937 rng(256);
  std::uniform_int_distribution<int> limb(0, 9999);
  static double refX[1 << 13], refY[1 << 13];
  static Limb refLimbs[1 << 12];
  for (int log = 4; log <= 13; ++log) {
    agm_test::SetLengths(20, log);
    const int n = FftLength;
    for (int i = 0; i < LimbCount; ++i) {
      A[i] = static_cast<Limb>(limb(rng));
      B[i] = static_cast<Limb>(limb(rng));
    }
    A[LimbCount - 1] = B[LimbCount - 1] = 1;
    const std::vector<double> cos = reference::CosTable(n);
    ForwardTransform(A, TransformX);
    ForwardTransform(B, TransformY);
    MultiplyTransforms(TransformX, TransformX, TransformY);
    InverseTransform(TransformX, C);
    reference::Forward(A.data(), n, cos, refX);
    reference::Forward(B.data(), n, cos, refY);
    reference::Multiply(refX, refX, refY, n);
    reference::Inverse(refX, n, cos, refLimbs);
    EXPECT_TRUE(std::equal(refLimbs, refLimbs + LimbCount, C.begin())) << "FftLength " << n;
  }
}

}  // namespace
