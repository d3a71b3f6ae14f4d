// product-bench: one FFT product Dest = A*B of random base-10000 numbers at
// each FftLength 2^16 .. 2^20, timed as a whole and by engine step (two
// forward transforms, the bin-by-bin multiply, the inverse with its release).
// Then the rounding margin at 2^20: the largest distance of a coefficient of
// the all-9999 square from its exact value before rounding.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "agm/fft.h"
#include "agm/fixed_number.h"

using namespace agm;
using Clock = std::chrono::steady_clock;

namespace {

FixedNumber A, B, C;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void SetLength(int log) {
  LoopCount = 20;
  FullLength = 1 << 20;
  FftLog = log;
  FftLength = 1 << log;
  LimbCount = FftLength / 2;
  BuildCosTable();
}

// Largest |T/N - exact| over all coefficients of the all-9999 square at 2^20.
double LargestCoefficientError() {
  SetLength(20);
  const int n = FftLength, h = LimbCount;
  for (int i = 0; i < h - 1; ++i) A[i] = 9999;
  A[h - 1] = 0;
  ForwardTransform(A, TransformX);
  MultiplyTransforms(TransformX, TransformX, TransformX);
  InverseTransform(TransformX, C);
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    int rev = 0;
    for (int b = 0; b < FftLog; ++b) rev |= ((i >> b) & 1) << (FftLog - 1 - b);
    const int m = (n - i) % n;
    const long long pairs = m <= 2 * (h - 2) ? std::min(m, 2 * (h - 2) - m) + 1 : 0;
    const long double exact = static_cast<long double>(pairs) * 9999 * 9999;
    worst = std::max(worst, static_cast<double>(std::fabs(TransformX[rev] / static_cast<long double>(n) - exact)));
  }
  return worst;
}

}  // namespace

int main() {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> limb(0, 9999);
  std::printf("%-10s %12s %12s %12s %12s\n", "FftLength", "product ms", "forward ms", "multiply ms", "inverse ms");
  for (int log = 16; log <= 20; ++log) {
    SetLength(log);
    for (int i = 0; i < LimbCount - 1; ++i) {
      A[i] = static_cast<Limb>(limb(rng));
      B[i] = static_cast<Limb>(limb(rng));
    }
    A[LimbCount - 1] = B[LimbCount - 1] = 0;
    const int reps = std::max(15, (1 << 23) >> log);
    double product = 1e9, forward = 1e9, multiply = 1e9, inverse = 1e9;
    for (int r = 0; r < reps; ++r) {
      auto t0 = Clock::now();
      ForwardTransform(A, TransformX);
      ForwardTransform(B, TransformY);
      auto t1 = Clock::now();
      MultiplyTransforms(TransformX, TransformX, TransformY);
      auto t2 = Clock::now();
      InverseTransform(TransformX, C);
      auto t3 = Clock::now();
      product = std::min(product, Seconds(t0, t3));
      forward = std::min(forward, Seconds(t0, t1) / 2);
      multiply = std::min(multiply, Seconds(t1, t2));
      inverse = std::min(inverse, Seconds(t2, t3));
    }
    std::printf("%-10d %12.2f %12.2f %12.2f %12.2f\n", FftLength, product * 1e3, forward * 1e3, multiply * 1e3,
                inverse * 1e3);
  }
  std::printf("(best of several runs each; forward is one transform)\n");
  std::printf("all-9999 square at 2^20: largest distance of a coefficient from its exact value %.6g\n",
              LargestCoefficientError());
  return 0;
}
