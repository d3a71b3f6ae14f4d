// The lane operations that the x86-64 baseline (SSE2) and SSE4.1 share:
// 128-bit lanes of two doubles or four 32-bit integers.  Each including file
// gets its own copy (unnamed namespace), compiled with that file's own
// instruction set, so no wider-compiled copy can run on a narrower
// processor.  The including file derives its lane traits from Lanes128 and
// adds the rounding, the 32-bit product, the lane shift and the blend.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace arctan {
namespace {

struct Lanes128 {
  static constexpr int kDoubles = 2;
  static constexpr int kInts = 4;
  using Doubles = __m128d;
  using Ints = __m128i;
  using Mask = __m128i;

  static Doubles ZeroD() { return _mm_setzero_pd(); }
  static Doubles SetD(double x) { return _mm_set1_pd(x); }
  static Doubles LoadD(const double* p) { return _mm_load_pd(p); }
  static void StoreD(double* p, Doubles v) { _mm_store_pd(p, v); }
  static Doubles AddD(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
  static Doubles MulD(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
  static Doubles MulSub(Doubles p, Doubles h, Doubles d) { return _mm_sub_pd(p, _mm_mul_pd(h, d)); }
  static double Alternating(Doubles v) { return _mm_cvtsd_f64(v) - _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

  static Ints ZeroI() { return _mm_setzero_si128(); }
  static Ints SetI(std::int32_t x) { return _mm_set1_epi32(x); }
  static Ints LoadI(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void StoreI(std::int32_t* p, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static std::int32_t Lane0(Ints v) { return _mm_cvtsi128_si32(v); }
  static Ints AddI(Ints a, Ints b) { return _mm_add_epi32(a, b); }
  static Ints SubI(Ints a, Ints b) { return _mm_sub_epi32(a, b); }
  static Mask Greater(Ints a, Ints b) { return _mm_cmpgt_epi32(a, b); }
  static bool Any(Mask m) { return _mm_movemask_epi8(m) != 0; }
  static Ints SubWhere(Ints v, Mask m, Ints x) { return _mm_sub_epi32(v, _mm_and_si128(m, x)); }
  static Ints AddOneWhere(Ints v, Mask m) { return _mm_sub_epi32(v, m); }
  static Ints MulEven(Ints a, Ints b) { return _mm_mul_epu32(a, b); }
  static Ints ShiftRight64(Ints v, __m128i count) { return _mm_srl_epi64(v, count); }
  static Ints OddToEven(Ints v) { return _mm_srli_epi64(v, 32); }
  static Ints ShiftLeft64(Ints v, __m128i count) { return _mm_sll_epi64(v, count); }
  // Unsigned order from the signed one with the top bits flipped.
  static Mask AboveUnsigned(Ints a, Ints b) {
    const __m128i top = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    return _mm_cmpgt_epi32(_mm_xor_si128(a, top), _mm_xor_si128(b, top));
  }
  static Ints TruncatedProduct(Ints v, float f) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(f))); }
};

}  // namespace
}  // namespace arctan
