// The lane kernels in 128-bit lanes with SSE4.1 (this file is compiled with
// -msse4.1): two doubles, four 32-bit integers.
#include <immintrin.h>

#include "arctan/lane_kernel_bodies.h"

namespace arctan {
namespace {

struct Sse41Lanes {
  using Guard = NoGuard;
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
  static Doubles NearestProduct(Doubles u, Doubles r) { return _mm_round_pd(_mm_mul_pd(u, r), kNearest); }
  static double Nearest(double x) {
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_round_sd(v, v, kNearest));
  }
  static double Alternating(Doubles v) { return _mm_cvtsd_f64(v) - _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

  static Ints ZeroI() { return _mm_setzero_si128(); }
  static Ints SetI(std::int32_t x) { return _mm_set1_epi32(x); }
  static Ints LoadI(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void StoreI(std::int32_t* p, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static std::int32_t Lane0(Ints v) { return _mm_cvtsi128_si32(v); }
  static Ints AddI(Ints a, Ints b) { return _mm_add_epi32(a, b); }
  static Ints SubI(Ints a, Ints b) { return _mm_sub_epi32(a, b); }
  static Ints MulLo(Ints a, Ints b) { return _mm_mullo_epi32(a, b); }
  template <int kCount>
  static Ints ShiftRight(Ints v) {
    return _mm_srli_epi32(v, kCount);
  }
  static Mask Greater(Ints a, Ints b) { return _mm_cmpgt_epi32(a, b); }
  static bool Any(Mask m) { return _mm_movemask_epi8(m) != 0; }
  static Ints AddWhere(Ints v, Mask m, Ints x) { return _mm_add_epi32(v, _mm_and_si128(m, x)); }
  static Ints SubWhere(Ints v, Mask m, Ints x) { return _mm_sub_epi32(v, _mm_and_si128(m, x)); }
  static Ints AddOneWhere(Ints v, Mask m) { return _mm_sub_epi32(v, m); }
  static Ints FromLower(Ints v, Ints lower) { return _mm_alignr_epi8(lower, v, 4); }
  static Ints MulEven(Ints a, Ints b) { return _mm_mul_epu32(a, b); }
  static Ints ShiftRight64(Ints v, __m128i count) { return _mm_srl_epi64(v, count); }
  static Ints OddToEven(Ints v) { return _mm_srli_epi64(v, 32); }
  static Ints ShiftLeft64(Ints v, __m128i count) { return _mm_sll_epi64(v, count); }
  static Ints OddFrom(Ints v, Ints odd) { return _mm_blend_epi16(v, odd, 0xCC); }
};

}  // namespace

const LaneKernels kSse41Kernels = KernelsOf<Sse41Lanes>();

}  // namespace arctan
