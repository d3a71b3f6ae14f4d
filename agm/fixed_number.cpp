// Elementary operations on base-10000 fixed-point numbers: one linear pass
// over the LimbCount limbs of the current precision, no allocation.
#include "agm/fixed_number.h"

#include <emmintrin.h>

#include <cmath>

namespace agm {

FixedNumber ASq, BSq, TSum, Scratch, Approx, Work, Operand;

std::int32_t LoopCount = 0;
std::int32_t FullLength = 0;
std::int32_t FftLength = 0;
std::int32_t FftLog = 0;
std::int32_t LimbCount = 0;

namespace {

// Sums and differences 64 limbs at a time with SSE2 (part of every x86-64).
// Limbs are widened to 32 bits, so every 16-bit input gives the plain loop's
// limb, stored modulo 2^16 as its cast does.  For the sum s_i = A_i + B_i the
// carry out of limb i is s_i + c_i >= 10000, that is s_i >= 10000 (made
// there) or s_i = 9999 and c_i = 1 (passed on); with the made bits G and the
// passing bits P of a block, c = ((G | P) + G + carry in) ^ P is every
// carry into the block's limbs at once, as in a binary addition.  A
// difference borrows where s_i - c_i < 0: made for s_i < 0, passed for
// s_i = 0.
enum class CarryOp { kAdd, kSubtract, kNegate };

constexpr std::int32_t kCarryBlock = 64;

inline __m128i Widen(__m128i x, bool high) {
  const __m128i both = high ? _mm_unpackhi_epi16(x, x) : _mm_unpacklo_epi16(x, x);
  return _mm_srai_epi32(both, 16);
}

inline __m128i Load(const Limb* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Limbs k .. k+3 (high: k+4 .. k+7) of A op B in 32 bits.
template <CarryOp op>
inline __m128i Combined(const Limb* a, const Limb* b, bool high) {
  const __m128i y = Widen(Load(b), high);
  if constexpr (op == CarryOp::kNegate) {
    return _mm_sub_epi32(_mm_setzero_si128(), y);
  } else if constexpr (op == CarryOp::kAdd) {
    return _mm_add_epi32(Widen(Load(a), high), y);
  } else {
    return _mm_sub_epi32(Widen(Load(a), high), y);
  }
}

// Eight 32-bit lanes (two halves) back to 16 bits, keeping the low 16 bits.
inline __m128i Narrow(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// Dest limbs 0 .. count-1 (count a multiple of kCarryBlock) = A op B with
// carry (borrow) `carry` into limb 0; returns the carry out of limb count-1.
template <CarryOp op>
std::uint64_t CarryBlocks(Limb* dest, const Limb* a, const Limb* b, std::int32_t count, std::uint64_t carry) {
  const __m128i limit = _mm_set1_epi32(op == CarryOp::kAdd ? 9999 : 0);
  const __m128i base = _mm_set1_epi32(10000);
  const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  for (std::int32_t k = 0; k < count; k += kCarryBlock) {
    std::uint64_t made = 0, passed = 0;
    for (std::int32_t g = 0; g < kCarryBlock; g += 16) {
      __m128i m[2], p[2];
      for (int half = 0; half < 2; ++half) {
        const std::int32_t at = k + g + 8 * half;
        const __m128i lo = Combined<op>(a + at, b + at, false);
        const __m128i hi = Combined<op>(a + at, b + at, true);
        if constexpr (op == CarryOp::kAdd) {
          m[half] = _mm_packs_epi32(_mm_cmpgt_epi32(lo, limit), _mm_cmpgt_epi32(hi, limit));
        } else {
          m[half] = _mm_packs_epi32(_mm_cmplt_epi32(lo, limit), _mm_cmplt_epi32(hi, limit));
        }
        p[half] = _mm_packs_epi32(_mm_cmpeq_epi32(lo, limit), _mm_cmpeq_epi32(hi, limit));
      }
      made |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(m[0], m[1]))) << g;
      passed |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(p[0], p[1]))) << g;
    }
    const unsigned __int128 total = static_cast<unsigned __int128>(made | passed) + made + carry;
    const std::uint64_t into = static_cast<std::uint64_t>(total) ^ passed;  // carry into each limb
    carry = static_cast<std::uint64_t>(total >> 64);
    for (std::int32_t g = 0; g < kCarryBlock; g += 8) {
      const std::int32_t at = k + g;
      const __m128i byte = _mm_set1_epi16(static_cast<short>((into >> g) & 0xFF));
      const __m128i c = _mm_cmpeq_epi16(_mm_and_si128(byte, bits), bits);  // -1 where carried
      __m128i r[2];
      for (int half = 0; half < 2; ++half) {
        const __m128i s = Combined<op>(a + at, b + at, half == 1);
        if constexpr (op == CarryOp::kAdd) {
          const __m128i v = _mm_sub_epi32(s, Widen(c, half == 1));  // + carry
          r[half] = _mm_sub_epi32(v, _mm_and_si128(_mm_cmpgt_epi32(v, limit), base));
        } else {
          const __m128i v = _mm_add_epi32(s, Widen(c, half == 1));  // - borrow
          r[half] = _mm_add_epi32(v, _mm_and_si128(_mm_cmplt_epi32(v, limit), base));
        }
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + at), Narrow(r[0], r[1]));
    }
  }
  return carry;
}

}  // namespace

void ClearNumber(FixedNumber& X) {
  for (std::int32_t i = 0; i < LimbCount; ++i) X[i] = 0;
}

void CopyNumber(FixedNumber& Dest, const FixedNumber& Source) {
  for (std::int32_t i = 0; i < LimbCount; ++i) Dest[i] = Source[i];
}

void AddNumbers(FixedNumber& Dest, const FixedNumber& A, const FixedNumber& B) {
  const std::int32_t blocks = LimbCount - LimbCount % kCarryBlock;
  std::int32_t carry = static_cast<std::int32_t>(
      CarryBlocks<CarryOp::kAdd>(Dest.data(), A.data(), B.data(), blocks, 0));
  for (std::int32_t i = blocks; i < LimbCount; ++i) {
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
  const std::int32_t blocks = LimbCount - LimbCount % kCarryBlock;
  std::int32_t borrow = static_cast<std::int32_t>(
      CarryBlocks<CarryOp::kSubtract>(Dest.data(), A.data(), B.data(), blocks, 0));
  for (std::int32_t i = blocks; i < LimbCount; ++i) {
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
  const std::int32_t blocks = (LimbCount - 1) - (LimbCount - 1) % kCarryBlock;
  std::int32_t borrow = static_cast<std::int32_t>(
      CarryBlocks<CarryOp::kNegate>(Dest.data(), Source.data(), Source.data(), blocks, 0));
  for (std::int32_t i = blocks; i < LimbCount - 1; ++i) {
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

// Limb i's remainder r is 10000 exactly when limb i+1 is odd (10000 is even,
// so the remainder passed down never changes a limb's parity): Dest_i =
// (Source_i + 10000 [Source_{i+1} odd]) / 2 with no chain.  Eight limbs at a
// time from the bottom, each group reading limbs i .. i+8 before writing
// i .. i+7, so Dest may be Source; the top eight limbs as stated.
void HalveNumber(FixedNumber& Dest, const FixedNumber& Source) {
  const std::int32_t vectorEnd = LimbCount - 8;
  const __m128i one = _mm_set1_epi32(1);
  const __m128i base = _mm_set1_epi32(10000);
  for (std::int32_t i = 0; i < vectorEnd; i += 8) {
    const __m128i x = Load(&Source[i]);
    const __m128i above = Load(&Source[i + 1]);
    __m128i q[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(Widen(above, half == 1), one), one);
      const __m128i v = _mm_add_epi32(Widen(x, half == 1), _mm_and_si128(odd, base));
      q[half] = _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1);  // toward zero
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&Dest[i]), Narrow(q[0], q[1]));
  }
  std::int32_t r = 0;
  for (std::int32_t i = LimbCount - 1; i >= vectorEnd; --i) {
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
