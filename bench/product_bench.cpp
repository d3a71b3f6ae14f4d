// product-bench: one FFT product Dest = A*B of random base-10000 numbers at
// each FftLength 2^16 .. 2^20, timed as a whole and step by step: the
// forward transforms' load and passes (per transform), the bin-by-bin
// multiply, the inverse transform's passes and its release.  The passes'
// times are also given against the x87 throughput measured here (their
// counted operations at that rate), which is the floor they can reach.
// First the x87 samples (throughput and latencies); last the rounding
// margin at 2^20: the largest distance of a coefficient of the all-9999
// square from its exact value before rounding.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "agm/fft.h"
#include "agm/fixed_number.h"
#include "bench/x87_sample.h"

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

double Operations(const X87OperationCount& from, const X87OperationCount& to) {
  return static_cast<double>(to.additions - from.additions) +
         static_cast<double>(to.multiplications - from.multiplications);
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
  double perOperation = 1e9;
  for (int trial = 0; trial < 200; ++trial) perOperation = std::min(perOperation, bench::X87ThroughputSample(20000));
  bench::X87Latency latency = bench::X87LatencySample(20000);
  std::printf("x87: %.3f ns an operation (throughput), latency %.2f ns addition, %.2f ns multiplication, %.2f ns "
              "rounding store and reload\n",
              perOperation * 1e9, latency.addition * 1e9, latency.multiplication * 1e9, latency.storeReload * 1e9);
  std::printf("cache blocks: %d slots inner, %d outer\n", TransformCacheBlocks.inner, TransformCacheBlocks.outer);
  std::printf("%-9s %10s | %8s %8s %8s %8s %8s | %s\n", "FftLength", "product ms", "load", "fwd pass", "multiply",
              "inv pass", "release", "passes / x87 floor (fwd, inv)");
  TimeTransformSteps = true;
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> limb(0, 9999);
  for (int log = 16; log <= 20; ++log) {
    SetLength(log);
    for (int i = 0; i < LimbCount - 1; ++i) {
      A[i] = static_cast<Limb>(limb(rng));
      B[i] = static_cast<Limb>(limb(rng));
    }
    A[LimbCount - 1] = B[LimbCount - 1] = 0;
    const int reps = std::max(15, (1 << 23) >> log);
    double product = 1e9;
    TransformStepSeconds best{1e9, 1e9, 1e9, 1e9, 1e9};
    double forwardOperations = 0.0, inverseOperations = 0.0;
    for (int r = 0; r < reps; ++r) {
      const TransformStepSeconds t0 = TransformStepTimes;
      const X87OperationCount c0 = X87Operations;
      const auto start = Clock::now();
      ForwardTransform(A, TransformX);
      ForwardTransform(B, TransformY);
      const X87OperationCount c1 = X87Operations;
      MultiplyTransforms(TransformX, TransformX, TransformY);
      const X87OperationCount c2 = X87Operations;
      InverseTransform(TransformX, C);
      const auto end = Clock::now();
      const X87OperationCount c3 = X87Operations;
      const TransformStepSeconds& t1 = TransformStepTimes;
      product = std::min(product, Seconds(start, end));
      best.load = std::min(best.load, (t1.load - t0.load) / 2);
      best.forwardPasses = std::min(best.forwardPasses, (t1.forwardPasses - t0.forwardPasses) / 2);
      best.multiply = std::min(best.multiply, t1.multiply - t0.multiply);
      best.inversePasses = std::min(best.inversePasses, t1.inversePasses - t0.inversePasses);
      best.release = std::min(best.release, t1.release - t0.release);
      forwardOperations = Operations(c0, c1) / 2;
      inverseOperations = Operations(c2, c3);
    }
    std::printf("%-9d %10.2f | %8.2f %8.2f %8.2f %8.2f %8.2f | %.2f, %.2f\n", FftLength, product * 1e3,
                best.load * 1e3, best.forwardPasses * 1e3, best.multiply * 1e3, best.inversePasses * 1e3,
                best.release * 1e3, best.forwardPasses / (forwardOperations * perOperation),
                best.inversePasses / (inverseOperations * perOperation));
  }
  TimeTransformSteps = false;
  std::printf("(best of several runs each; product in wall time, steps in processor time, load and forward passes "
              "per transform)\n");
  std::printf("all-9999 square at 2^20: largest distance of a coefficient from its exact value %.6g\n",
              LargestCoefficientError());
  return 0;
}
