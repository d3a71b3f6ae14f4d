// FFT product engine: cosine table, forward and inverse real transforms in
// the packed layout, the bin-by-bin product and the release in base 10000.
#include "agm/fft.h"

#include <cmath>

namespace agm {

alignas(64) TransformBuffer TransformX;
alignas(64) TransformBuffer TransformY;
alignas(64) CosTableArray CosTable;

namespace {

// The extended numbers nearest 2*pi and 0.0001.
constexpr long double kTwoPi = 6.283185307179586476925286766559005768394L;
constexpr long double kTenThousandth = 0.0001L;

// Cursor r = rev(i) becomes rev(i+1): toggle bits from the top down while
// they carry.
inline std::int32_t ReversedIncrement(std::int32_t r, std::int32_t top) {
  std::int32_t m = top;
  while (m != 0) {
    bool wasSet = (r & m) != 0;
    r ^= m;
    if (!wasSet) break;
    m >>= 1;
  }
  return r;
}

// Cursor r = rev(i) becomes rev(i-1): toggle bits from the top down while
// they borrow.
inline std::int32_t ReversedDecrement(std::int32_t r, std::int32_t top) {
  std::int32_t m = top;
  while (m != 0) {
    bool wasSet = (r & m) != 0;
    r ^= m;
    if (wasSet) break;
    m >>= 1;
  }
  return r;
}

// Double rounding of extended expressions happens exactly at these casts.
inline double Store(long double v) { return static_cast<double>(v); }

}  // namespace

void BuildCosTable() {
  const std::int32_t n = FftLength;
  const std::int32_t q = n / 4;
  for (std::int32_t j = 0; j <= q; ++j) {
    long double angle = (static_cast<long double>(j) * kTwoPi) / n;
    CosTable[j] = Store(std::cos(angle));
  }
}

void ForwardTransform(const FixedNumber& Number, TransformBuffer& Buffer) {
  double* T = Buffer.data();
  const std::int32_t n = FftLength;
  const std::int32_t h = n / 2;
  const std::int32_t q4 = n / 4;

  // Load in bit-reversed order, the zero upper half interleaved.
  std::int32_t r = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    T[i] = r < h ? static_cast<double>(Number[r]) : 0.0;
    r = ReversedIncrement(r, h);
  }
  // First pass: two-point transforms.
  for (std::int32_t m = 0; m < h; ++m) {
    double a = T[2 * m];
    double b = T[2 * m + 1];
    T[2 * m] = Store(static_cast<long double>(a) + b);
    T[2 * m + 1] = Store(static_cast<long double>(a) - b);
  }
  // Passes merging half-blocks of d points into blocks of 4d slots.
  for (std::int32_t d = 1; d <= q4; d *= 2) {
    const std::int32_t q = n / (4 * d);
    for (std::int32_t s = 0; s < n; s += 4 * d) {
      double e = T[s + 2 * d];
      T[s + 2 * d] = Store(static_cast<long double>(T[s]) - e);
      T[s] = Store(static_cast<long double>(T[s]) + e);
      std::int32_t t = 0;
      for (std::int32_t k = 1; k < d; ++k) {
        t += q;  // 0 < t < Q
        double co = CosTable[t];
        double si = CosTable[q4 - t];
        double A = T[s + k];
        double B = T[s + 2 * d - k];
        double u = Store(static_cast<long double>(T[s + 2 * d + k]) * co -
                         static_cast<long double>(T[s + 4 * d - k]) * si);
        double v = Store(static_cast<long double>(T[s + 4 * d - k]) * co +
                         static_cast<long double>(T[s + 2 * d + k]) * si);
        T[s + k] = Store(static_cast<long double>(A) + u);
        T[s + 4 * d - k] = Store(static_cast<long double>(B) + v);
        T[s + 2 * d - k] = Store(static_cast<long double>(A) - u);
        T[s + 2 * d + k] = Store(static_cast<long double>(v) - B);
      }
    }
  }
}

void MultiplyTransforms(TransformBuffer& Result, const TransformBuffer& Left,
                        const TransformBuffer& Right) {
  const std::int32_t n = FftLength;
  const std::int32_t h = n / 2;
  Result[0] = Store(static_cast<long double>(Left[0]) * Right[0]);
  for (std::int32_t j = 1; j < h; ++j) {
    double lr = Left[j];
    double li = Left[n - j];
    double rr = Right[j];
    double ri = Right[n - j];
    Result[j] = Store(static_cast<long double>(lr) * rr - static_cast<long double>(li) * ri);
    Result[n - j] = Store(static_cast<long double>(lr) * ri + static_cast<long double>(rr) * li);
  }
  Result[h] = Store(static_cast<long double>(Left[h]) * Right[h]);
}

void InverseTransform(TransformBuffer& Buffer, FixedNumber& Number) {
  double* T = Buffer.data();
  const std::int32_t n = FftLength;
  const std::int32_t h = n / 2;
  const std::int32_t q4 = n / 4;

  for (std::int32_t d = q4; d >= 1; d /= 2) {
    const std::int32_t q = n / (4 * d);
    for (std::int32_t s = 0; s < n; s += 4 * d) {
      double e = T[s + 2 * d];
      T[s + 2 * d] = Store(static_cast<long double>(T[s]) - e);
      T[s] = Store(static_cast<long double>(T[s]) + e);
      T[s + d] = Store(2.0L * T[s + d]);
      T[s + 3 * d] = Store(-2.0L * T[s + 3 * d]);
      std::int32_t t = 0;
      for (std::int32_t k = 1; k < d; ++k) {
        t += q;  // 0 < t < Q
        double co = CosTable[t];
        double si = CosTable[q4 - t];
        double p0 = T[s + k];
        double p1 = T[s + 2 * d - k];
        double p2 = T[s + 2 * d + k];
        double p3 = T[s + 4 * d - k];
        double a = Store(static_cast<long double>(p0) - p1);
        double b = Store(static_cast<long double>(p3) + p2);
        T[s + k] = Store(static_cast<long double>(p0) + p1);
        T[s + 2 * d - k] = Store(static_cast<long double>(p3) - p2);
        T[s + 2 * d + k] = Store(static_cast<long double>(a) * co - static_cast<long double>(b) * si);
        T[s + 4 * d - k] = Store(static_cast<long double>(b) * co + static_cast<long double>(a) * si);
      }
    }
  }
  for (std::int32_t m = 0; m < h; ++m) {
    double a = T[2 * m];
    double b = T[2 * m + 1];
    T[2 * m] = Store(static_cast<long double>(a) + b);
    T[2 * m + 1] = Store(static_cast<long double>(a) - b);
  }

  // Release: slot rev(i) holds N * z[(N - i) mod N].  The carry is held in
  // 64 bits: coefficients reach about 5.2e13, so a carry can pass 2^31.
  const double scale = 1.0 / n;
  std::int64_t carry = 0;
  std::int32_t r = h + 1;
  for (int g = 0; g < 6; ++g) r = ReversedIncrement(r, h);
  for (int g = 0; g < 6; ++g) {  // guard coefficients H-7 .. H-2
    double x = Store(static_cast<long double>(T[r]) * scale + 0.5L + static_cast<long double>(carry));
    carry = static_cast<std::int64_t>(std::floor(static_cast<long double>(x) * kTenThousandth));
    r = ReversedDecrement(r, h);
  }
  for (std::int32_t j = 0; j < h; ++j) {  // kept coefficients H-1 .. N-2
    double x = Store(static_cast<long double>(T[r]) * scale + 0.5L + static_cast<long double>(carry));
    carry = static_cast<std::int64_t>(static_cast<long double>(x) * kTenThousandth);
    Number[j] = static_cast<Limb>(static_cast<std::int64_t>(
        static_cast<long double>(x) - static_cast<long double>(10000 * carry)));
    r = ReversedDecrement(r, h);
  }
}

}  // namespace agm
