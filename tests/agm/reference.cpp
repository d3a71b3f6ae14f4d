/*
 * Builds base-10000 limb products through a real-input fast transform worked in long double and
 * rounded to double at each step, and gives exact schoolbook and elementary limb operations to
 * compare against. CosTable(n) must come first; its table feeds both Forward and Inverse. Forward
 * loads limbs in bit-reversed order and runs passes of growing span, Multiply combines two such
 * transforms bin by bin, and Inverse runs the passes in reverse before rounding and carrying the
 * kept limbs out.
 */
#include "tests/agm/reference.h"

#include <cmath>

namespace reference {

namespace {

constexpr long double kTwoPi = 6.283185307179586476925286766559005768394L;
constexpr long double kTenThousandth = 0.0001L;

// rev(i) -> rev(i+1) with the top mask h.
int RevInc(int r, int h) {
  for (int m = h; m != 0; m >>= 1) {
    bool was = (r & m) != 0;
    r ^= m;
    if (!was) break;
  }
  return r;
}

// rev(i) -> rev(i-1) with the top mask h.
int RevDec(int r, int h) {
  for (int m = h; m != 0; m >>= 1) {
    bool was = (r & m) != 0;
    r ^= m;
    if (was) break;
  }
  return r;
}

using ld = long double;

}  // namespace

std::vector<double> CosTable(int n) {
  // Only n/4+1 cosines are stored, because the passes take each sine as c[Q - t], that is sin(x) =
  // cos(pi/2 - x).
  std::vector<double> c(n / 4 + 1);
  for (int j = 0; j <= n / 4; ++j) c[j] = (double)cosl(((ld)j * kTwoPi) / n);
  return c;
}

void Forward(const std::int16_t* limbs, int n, const std::vector<double>& c, double* T) {
  int h = n / 2, Q = n / 4;
  int r = 0;
  for (int i = 0; i < n; ++i) {
    // Slot i receives the limb at index rev(i), so bit-reversed positions from h upward receive
    // the zero padding.
    T[i] = r < h ? (double)limbs[r] : 0.0;
    r = RevInc(r, h);
  }
  for (int m = 0; m < h; ++m) {
    double a = T[2 * m], b = T[2 * m + 1];
    T[2 * m] = (double)((ld)a + b);
    T[2 * m + 1] = (double)((ld)a - b);
  }
  for (int d = 1; d <= Q; d *= 2) {
    // A block spans 4d slots, and q steps through the table so that t = k*q gives the angle
    // k*2pi/(4d).
    int q = n / (4 * d);
    for (int s = 0; s <= n - 4 * d; s += 4 * d) {
      double e = T[s + 2 * d];
      T[s + 2 * d] = (double)((ld)T[s] - e);
      T[s] = (double)((ld)T[s] + e);
      int t = 0;
      for (int k = 1; k <= d - 1; ++k) {
        t += q;
        double co = c[t], si = c[Q - t];
        double A = T[s + k], B = T[s + 2 * d - k];
        double u = (double)((ld)T[s + 2 * d + k] * co - (ld)T[s + 4 * d - k] * si);
        double v = (double)((ld)T[s + 4 * d - k] * co + (ld)T[s + 2 * d + k] * si);
        T[s + k] = (double)((ld)A + u);
        T[s + 4 * d - k] = (double)((ld)B + v);
        T[s + 2 * d - k] = (double)((ld)A - u);
        T[s + 2 * d + k] = (double)((ld)v - B);
      }
    }
  }
}

void Multiply(double* R, const double* L, const double* Rt, int n) {
  int h = n / 2;
  R[0] = (double)((ld)L[0] * Rt[0]);
  for (int j = 1; j <= h - 1; ++j) {
    // Slots j and n-j hold the real and imaginary parts of bin j. Slots 0 and h hold purely real
    // bins, so they are multiplied alone.
    double lr = L[j], li = L[n - j], rr = Rt[j], ri = Rt[n - j];
    R[j] = (double)((ld)lr * rr - (ld)li * ri);
    R[n - j] = (double)((ld)lr * ri + (ld)rr * li);
  }
  R[h] = (double)((ld)L[h] * Rt[h]);
}

void Inverse(double* T, int n, const std::vector<double>& c, std::int16_t* limbs) {
  int h = n / 2, Q = n / 4;
  for (int d = Q; d >= 1; d /= 2) {
    int q = n / (4 * d);
    for (int s = 0; s <= n - 4 * d; s += 4 * d) {
      double e = T[s + 2 * d];
      T[s + 2 * d] = (double)((ld)T[s] - e);
      T[s] = (double)((ld)T[s] + e);
      T[s + d] = (double)(2.0L * T[s + d]);
      T[s + 3 * d] = (double)(-2.0L * T[s + 3 * d]);
      int t = 0;
      for (int k = 1; k <= d - 1; ++k) {
        t += q;
        double co = c[t], si = c[Q - t];
        double w = T[s + k], x = T[s + 2 * d - k], y = T[s + 2 * d + k], z = T[s + 4 * d - k];
        double a = (double)((ld)w - x);
        double b = (double)((ld)z + y);
        T[s + k] = (double)((ld)w + x);
        T[s + 2 * d - k] = (double)((ld)z - y);
        T[s + 2 * d + k] = (double)((ld)a * co - (ld)b * si);
        T[s + 4 * d - k] = (double)((ld)b * co + (ld)a * si);
      }
    }
  }
  for (int m = 0; m < h; ++m) {
    double a = T[2 * m], b = T[2 * m + 1];
    T[2 * m] = (double)((ld)a + b);
    T[2 * m + 1] = (double)((ld)a - b);
  }
  // The passes carry no normalisation, so the round trip is scaled here by 1/n; adding 0.5 before
  // truncation rounds to nearest.
  double scale = 1.0 / n;
  long long carry = 0;
  // The cursor moves six steps ahead of the first kept limb. The six reads made on the way back
  // only build the carry, as SchoolbookProduct does from coefficient h-7.
  int r = h + 1;
  for (int g = 0; g < 6; ++g) r = RevInc(r, h);
  for (int g = 0; g < 6; ++g) {
    double x = (double)((ld)T[r] * scale + 0.5L + (ld)carry);
    carry = (long long)floorl((ld)x * kTenThousandth);
    r = RevDec(r, h);
  }
  for (int j = 0; j < h; ++j) {
    double x = (double)((ld)T[r] * scale + 0.5L + (ld)carry);
    carry = (long long)((ld)x * kTenThousandth);
    // The limb is x less 10000 times the carry that goes to the next limb. The cast drops the
    // fraction that remains after rounding.
    limbs[j] = (std::int16_t)(long long)((ld)x - (ld)(10000 * carry));
    r = RevDec(r, h);
  }
}

std::vector<std::int16_t> SchoolbookProduct(const std::int16_t* a, const std::int16_t* b, int h) {
  std::vector<long long> c(2 * h - 1, 0);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) c[i + j] += (long long)a[i] * b[j];
  std::vector<std::int16_t> out(h);
  long long carry = 0;
  for (int m = h - 7; m <= 2 * h - 2; ++m) {
    long long x = c[m] + carry;
    carry = x / 10000;
    if (m >= h - 1) out[m - (h - 1)] = (std::int16_t)(x % 10000);
  }
  return out;
}

void Add(std::int16_t* d, const std::int16_t* a, const std::int16_t* b, int h) {
  int carry = 0;
  for (int i = 0; i < h; ++i) {
    int s = a[i] + b[i] + carry;
    carry = s >= 10000 ? 1 : 0;
    d[i] = (std::int16_t)(s - 10000 * carry);
  }
}

void Subtract(std::int16_t* d, const std::int16_t* a, const std::int16_t* b, int h) {
  int borrow = 0;
  for (int i = 0; i < h; ++i) {
    int s = a[i] - b[i] - borrow;
    borrow = s < 0 ? 1 : 0;
    d[i] = (std::int16_t)(s + 10000 * borrow);
  }
}

void OneMinus(std::int16_t* d, const std::int16_t* a, int h) {
  int borrow = 0;
  for (int i = 0; i < h - 1; ++i) {
    int s = -a[i] - borrow;
    borrow = s < 0 ? 1 : 0;
    d[i] = (std::int16_t)(s + 10000 * borrow);
  }
  // The top limb holds the integer part, so 1 is subtracted there, together with the borrow from
  // the negated lower limbs.
  d[h - 1] = (std::int16_t)(1 - a[h - 1] - borrow);
}

void Halve(std::int16_t* d, const std::int16_t* a, int h) {
  int r = 0;
  for (int i = h - 1; i >= 0; --i) {
    r += a[i];
    d[i] = (std::int16_t)(r / 2);
    // An odd remainder moves down to the next lower limb as 10000. For example, limbs {1, 3} with
    // the top limb last halve to {5001, 1}.
    r = (r % 2 != 0) ? 10000 : 0;
  }
}

}  // namespace reference
