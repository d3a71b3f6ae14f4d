// The lane kernels in 256-bit lanes with AVX2 and FMA (this file is compiled
// with -mavx2 -mfma): four doubles, eight 32-bit integers.
#include <immintrin.h>

#include "arctan/lane_kernel_bodies.h"

namespace arctan {
namespace {

// Lane traits for the templates in lane_kernel_bodies.h, with no rounding guard because rounding
// comes from the _mm256_round instructions and not from the MXCSR mode.
struct Avx2Lanes {
  using Guard = NoGuard;
  static constexpr int kDoubles = 4;
  static constexpr int kInts = 8;
  using Doubles = __m256d;
  using Ints = __m256i;
  using Mask = __m256i;

  static Doubles ZeroD() { return _mm256_setzero_pd(); }
  static Doubles SetD(double x) { return _mm256_set1_pd(x); }
  static Doubles LoadD(const double* p) { return _mm256_load_pd(p); }
  static void StoreD(double* p, Doubles v) { _mm256_store_pd(p, v); }
  static Doubles AddD(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
  static Doubles MulD(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
  // One fused step, p − h·d rounded once, where the 128-bit lanes multiply and subtract
  // separately.
  static Doubles MulSub(Doubles p, Doubles h, Doubles d) { return _mm256_fnmadd_pd(h, d, p); }
  static Doubles NearestProduct(Doubles u, Doubles r) { return _mm256_round_pd(_mm256_mul_pd(u, r), kNearest); }
  static double Nearest(double x) {
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_round_sd(v, v, kNearest));
  }
  // Lanes l and l+2 first: the lanes' parity is kept.
  static double Alternating(Doubles v) {
    // Lane l is added to lane l+2, so even lanes sum into element 0 and odd lanes into element 1:
    // lanes a, b, c, d give (a+c) − (b+d).
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(pairs) - _mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs));
  }

  static Ints ZeroI() { return _mm256_setzero_si256(); }
  static Ints SetI(std::int32_t x) { return _mm256_set1_epi32(x); }
  static Ints LoadI(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void StoreI(std::int32_t* p, Ints v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static std::int32_t Lane0(Ints v) { return _mm256_cvtsi256_si32(v); }
  static Ints AddI(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
  static Ints SubI(Ints a, Ints b) { return _mm256_sub_epi32(a, b); }
  static Ints MulLo(Ints a, Ints b) { return _mm256_mullo_epi32(a, b); }
  static Mask Greater(Ints a, Ints b) { return _mm256_cmpgt_epi32(a, b); }
  static bool Any(Mask m) { return _mm256_movemask_epi8(m) != 0; }
  static Ints SubWhere(Ints v, Mask m, Ints x) { return _mm256_sub_epi32(v, _mm256_and_si256(m, x)); }
  static Ints AddOneWhere(Ints v, Mask m) { return _mm256_sub_epi32(v, m); }
  static Ints FromLower(Ints v, Ints lower) {
    // Lane i takes lane i+1 of v, and lane 7 takes lane 0 of lower. For example, v0..v7 becomes
    // v1..v7 followed by lower0; blend mask 0x80 picks lane 7 only.
    const __m256i rotated = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
    const __m256i top = _mm256_permutevar8x32_epi32(lower, _mm256_setzero_si256());
    return _mm256_blend_epi32(rotated, top, 0x80);
  }
  // Multiplies the low 32 bits of each 64-bit pair into four 64-bit products, from lanes 0, 2, 4
  // and 6; OddToEven brings lanes 1, 3, 5 and 7 down for the other half.
  static Ints MulEven(Ints a, Ints b) { return _mm256_mul_epu32(a, b); }
  static Ints ShiftRight64(Ints v, __m128i count) { return _mm256_srl_epi64(v, count); }
  static Ints OddToEven(Ints v) { return _mm256_srli_epi64(v, 32); }
  static Ints ShiftLeft64(Ints v, __m128i count) { return _mm256_sll_epi64(v, count); }
  // Mask 0xAA takes lanes 1, 3, 5 and 7 from odd and the even lanes from v.
  static Ints OddFrom(Ints v, Ints odd) { return _mm256_blend_epi32(v, odd, 0xAA); }
  // Unsigned order from the signed one with the top bits flipped.
  static Mask AboveUnsigned(Ints a, Ints b) {
    const __m256i top = _mm256_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    return _mm256_cmpgt_epi32(_mm256_xor_si256(a, top), _mm256_xor_si256(b, top));
  }
  static Ints TruncatedProduct(Ints v, float f) {
    // Float products are inexact above 2^24 and truncate toward zero, so this is an estimate,
    // which the kernels check.
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(f)));
  }
};

}  // namespace

// Filled at static initialisation; LaneKernelsFor hands it out only when asked for kAvx2.
const LaneKernels kAvx2Kernels = KernelsOf<Avx2Lanes>();

}  // namespace arctan
