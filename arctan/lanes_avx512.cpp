// The lane kernels in 512-bit lanes with AVX-512F (this file is compiled with
// -mavx512f -mavx2 -mfma): eight doubles, sixteen 32-bit integers; the
// comparisons give masks, the lane shifts are one valignd each.
//
// h comes from one fused step instead of a product and a rounding, which
// leaves the floating-point multipliers to the two other steps of the series:
// t = u·R + S rounded once to nearest (the rounding embedded in the
// instruction, whatever the rounding mode), S = 1.5·2^52; |u·R| < 2^31, so
// the exact sum lies in (2^52, 2^53), where the doubles are the whole
// numbers, and h = t − S, exact, is the whole number nearest to the exact u·R.
#include <immintrin.h>

#include "arctan/lane_kernel_bodies.h"

// GCC 12's AVX-512 intrinsics fill unused operands from self-initialised
// variables, which -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace arctan {
namespace {

struct Avx512Lanes {
  using Guard = NoGuard;
  static constexpr int kDoubles = 8;
  static constexpr int kInts = 16;
  using Doubles = __m512d;
  using Ints = __m512i;
  using Mask = __mmask16;

  static Doubles ZeroD() { return _mm512_setzero_pd(); }
  static Doubles SetD(double x) { return _mm512_set1_pd(x); }
  static Doubles LoadD(const double* p) { return _mm512_load_pd(p); }
  static void StoreD(double* p, Doubles v) { _mm512_store_pd(p, v); }
  static Doubles AddD(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
  static Doubles MulD(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
  static Doubles MulSub(Doubles p, Doubles h, Doubles d) { return _mm512_fnmadd_pd(h, d, p); }
  static Doubles NearestProduct(Doubles u, Doubles r) {
    const __m512d shift = _mm512_set1_pd(kShift);
    return _mm512_sub_pd(_mm512_fmadd_round_pd(u, r, shift, kNearest), shift);
  }
  static double Nearest(double x) {
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_round_sd(v, v, kNearest));
  }
  // Lanes l and l+4, then l and l+2: the lanes' parity is kept.
  static double Alternating(Doubles v) {
    const __m256d quads = _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(quads), _mm256_extractf128_pd(quads, 1));
    return _mm_cvtsd_f64(pairs) - _mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs));
  }

  static Ints ZeroI() { return _mm512_setzero_si512(); }
  static Ints SetI(std::int32_t x) { return _mm512_set1_epi32(x); }
  static Ints LoadI(const std::int32_t* p) { return _mm512_loadu_si512(p); }
  static void StoreI(std::int32_t* p, Ints v) { _mm512_storeu_si512(p, v); }
  static std::int32_t Lane0(Ints v) { return _mm_cvtsi128_si32(_mm512_castsi512_si128(v)); }
  static Ints AddI(Ints a, Ints b) { return _mm512_add_epi32(a, b); }
  static Ints SubI(Ints a, Ints b) { return _mm512_sub_epi32(a, b); }
  static Ints MulLo(Ints a, Ints b) { return _mm512_mullo_epi32(a, b); }
  static Mask Greater(Ints a, Ints b) { return _mm512_cmpgt_epi32_mask(a, b); }
  static bool Any(Mask m) { return m != 0; }
  static Ints SubWhere(Ints v, Mask m, Ints x) { return _mm512_mask_sub_epi32(v, m, v, x); }
  static Ints AddOneWhere(Ints v, Mask m) { return _mm512_mask_add_epi32(v, m, v, _mm512_set1_epi32(1)); }
  static Ints FromLower(Ints v, Ints lower) { return _mm512_alignr_epi32(lower, v, 1); }
  static Ints MulEven(Ints a, Ints b) { return _mm512_mul_epu32(a, b); }
  static Ints ShiftRight64(Ints v, __m128i count) { return _mm512_srl_epi64(v, count); }
  static Ints OddToEven(Ints v) { return _mm512_srli_epi64(v, 32); }
  static Ints ShiftLeft64(Ints v, __m128i count) { return _mm512_sll_epi64(v, count); }
  static Ints OddFrom(Ints v, Ints odd) { return _mm512_mask_blend_epi32(0xAAAA, v, odd); }
  // The odd 32-bit lanes of both, in one two-source permutation.
  static Ints HighHalves(Ints even, Ints odd) {
    const __m512i pick = _mm512_setr_epi32(1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31);
    return _mm512_permutex2var_epi32(even, pick, odd);
  }
  static Mask AboveUnsigned(Ints a, Ints b) { return _mm512_cmpgt_epu32_mask(a, b); }
  static Ints TruncatedProduct(Ints v, float f) {
    return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(f)));
  }
};

}  // namespace

const LaneKernels kAvx512Kernels = KernelsOf<Avx512Lanes>();

}  // namespace arctan
