// Elementary operations on base-10000 fixed-point numbers: one linear pass
// over the LimbCount limbs of the current precision, no allocation.
#include "agm/fixed_number.h"

#include <cmath>

namespace agm {

FixedNumber ASq, BSq, TSum, Scratch, Approx, Work, Operand;

std::int32_t LoopCount = 0;
std::int32_t FullLength = 0;
std::int32_t FftLength = 0;
std::int32_t FftLog = 0;
std::int32_t LimbCount = 0;

void ClearNumber(FixedNumber& X) {
  for (std::int32_t i = 0; i < LimbCount; ++i) X[i] = 0;
}

void CopyNumber(FixedNumber& Dest, const FixedNumber& Source) {
  for (std::int32_t i = 0; i < LimbCount; ++i) Dest[i] = Source[i];
}

void AddNumbers(FixedNumber& Dest, const FixedNumber& A, const FixedNumber& B) {
  std::int32_t carry = 0;
  for (std::int32_t i = 0; i < LimbCount; ++i) {
    std::int32_t s = A[i] + B[i] + carry;  // 0 <= s <= 19999
    if (s >= 10000) {
      s -= 10000;
      carry = 1;
    } else {
      carry = 0;
    }
    Dest[i] = static_cast<Limb>(s);
  }
}

void SubtractNumbers(FixedNumber& Dest, const FixedNumber& A, const FixedNumber& B) {
  std::int32_t borrow = 0;
  for (std::int32_t i = 0; i < LimbCount; ++i) {
    std::int32_t s = A[i] - B[i] - borrow;  // -10000 <= s <= 9999
    if (s < 0) {
      s += 10000;
      borrow = 1;
    } else {
      borrow = 0;
    }
    Dest[i] = static_cast<Limb>(s);
  }
}

void OneMinus(FixedNumber& Dest, const FixedNumber& Source) {
  std::int32_t borrow = 0;
  for (std::int32_t i = 0; i < LimbCount - 1; ++i) {
    std::int32_t s = -Source[i] - borrow;  // -10000 <= s <= 0
    if (s < 0) {
      s += 10000;
      borrow = 1;
    } else {
      borrow = 0;
    }
    Dest[i] = static_cast<Limb>(s);
  }
  Dest[LimbCount - 1] = static_cast<Limb>(1 - Source[LimbCount - 1] - borrow);
}

void MinusOne(FixedNumber& Dest, const FixedNumber& Source) {
  for (std::int32_t i = 0; i < LimbCount - 1; ++i) Dest[i] = Source[i];
  Dest[LimbCount - 1] = static_cast<Limb>(Source[LimbCount - 1] - 1);
}

void PlusOne(FixedNumber& X) { X[LimbCount - 1] = static_cast<Limb>(X[LimbCount - 1] + 1); }

void HalveNumber(FixedNumber& Dest, const FixedNumber& Source) {
  std::int32_t r = 0;
  for (std::int32_t i = LimbCount - 1; i >= 0; --i) {
    r += Source[i];  // 0 <= r <= 19999 for limbs in 0..9999
    Dest[i] = static_cast<Limb>(r / 2);
    r = (r % 2 != 0) ? 10000 : 0;
  }
}

int CompareNumbers(const FixedNumber& A, const FixedNumber& B) {
  for (std::int32_t i = LimbCount - 1; i >= 0; --i) {
    if (A[i] > B[i]) return 1;
    if (A[i] < B[i]) return -1;
  }
  return 0;
}

int CompareWithOne(const FixedNumber& X) {
  std::int32_t t = X[LimbCount - 1];
  if (t >= 2) return 1;
  if (t == 0) return -1;
  for (std::int32_t i = LimbCount - 2; i >= 0; --i) {
    if (X[i] > 0) return 1;
  }
  return 0;
}

bool UpperLimbsZero(const FixedNumber& X, std::int32_t First) {
  for (std::int32_t i = First; i <= LimbCount - 1; ++i) {
    if (X[i] != 0) return false;
  }
  return true;
}

long double LeadingValue(const FixedNumber& X) {
  long double v = 0.0L;
  long double w = 1.0L;
  for (std::int32_t k = 0; k <= 7; ++k) {
    v = v + X[LimbCount - 1 - k] * w;
    w = w / 10000.0L;  // 10000^-k, rounded to extended
  }
  return v;
}

void SetLeadingValue(FixedNumber& X, long double V) {
  for (std::int32_t k = 0; k <= 7; ++k) {
    long double f = std::floor(V);  // 0 <= f <= 9999 after the first limb
    X[LimbCount - 1 - k] = static_cast<Limb>(static_cast<std::int32_t>(f));
    V = (V - f) * 10000.0L;
  }
}

void ExtendPrecision(FixedNumber& X) {
  const std::int32_t n = LimbCount;
  for (std::int32_t i = 0; i < n; ++i) {
    X[i + n] = X[i];
    X[i] = 0;
  }
}

void TruncateOperand(FixedNumber& Dest, const FixedNumber& Source) {
  std::int32_t j = FullLength / 2 - 1;
  for (std::int32_t i = LimbCount - 1; i >= 0; --i) {
    Dest[i] = Source[j];
    --j;
  }
}

std::int32_t LeadingZeroLimbs(const FixedNumber& X) {
  for (std::int32_t h = LimbCount - 1; h >= 0; --h) {
    if (X[h] != 0) return LimbCount - 1 - h;
  }
  return LimbCount;
}

}  // namespace agm
