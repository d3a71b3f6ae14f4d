// The lane kernels in 128-bit lanes with SSE2 only, which every x86-64
// processor runs (this file is compiled for the x86-64 baseline): two
// doubles, four 32-bit integers.  SSE2 has no rounding instruction and no
// 32-bit lane product: a double is rounded to a whole number by adding and
// subtracting S = 1.5·2^52 (exact for |x| < 2^51) in the rounding mode of
// the MXCSR, which the kernels set to nearest while they run; the low 32 bits
// of lane products come from two 32×32→64-bit products of the even and the
// odd lanes.
#include <immintrin.h>

#include "arctan/lane_kernel_bodies.h"

namespace arctan {
namespace {

// Rounding to nearest for the lifetime of the guard, whatever the caller's
// mode; the caller's MXCSR comes back afterwards.
class NearestRounding {
 public:
  NearestRounding() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~0x6000u); }
  ~NearestRounding() { _mm_setcsr(saved_); }
  NearestRounding(const NearestRounding&) = delete;
  NearestRounding& operator=(const NearestRounding&) = delete;

 private:
  unsigned saved_;
};

struct BaselineLanes {
  using Guard = NearestRounding;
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
  // |u·R| < 2^31: (t + S) − S is t rounded to a whole number.
  static Doubles NearestProduct(Doubles u, Doubles r) {
    const __m128d shift = _mm_set1_pd(kShift);
    return _mm_sub_pd(_mm_add_pd(_mm_mul_pd(u, r), shift), shift);
  }
  static double Nearest(double x) {
    const __m128d shift = _mm_set_sd(kShift);
    return _mm_cvtsd_f64(_mm_sub_sd(_mm_add_sd(_mm_set_sd(x), shift), shift));
  }
  static double Alternating(Doubles v) { return _mm_cvtsd_f64(v) - _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

  static Ints ZeroI() { return _mm_setzero_si128(); }
  static Ints SetI(std::int32_t x) { return _mm_set1_epi32(x); }
  static Ints LoadI(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void StoreI(std::int32_t* p, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static std::int32_t Lane0(Ints v) { return _mm_cvtsi128_si32(v); }
  static Ints AddI(Ints a, Ints b) { return _mm_add_epi32(a, b); }
  static Ints SubI(Ints a, Ints b) { return _mm_sub_epi32(a, b); }
  static Ints MulLo(Ints a, Ints b) {
    const __m128i even = _mm_mul_epu32(a, b);                                         // lanes 0, 2
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));  // lanes 1, 3
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  template <int kCount>
  static Ints ShiftRight(Ints v) {
    return _mm_srli_epi32(v, kCount);
  }
  static Mask Greater(Ints a, Ints b) { return _mm_cmpgt_epi32(a, b); }
  static bool Any(Mask m) { return _mm_movemask_epi8(m) != 0; }
  static Ints AddWhere(Ints v, Mask m, Ints x) { return _mm_add_epi32(v, _mm_and_si128(m, x)); }
  static Ints SubWhere(Ints v, Mask m, Ints x) { return _mm_sub_epi32(v, _mm_and_si128(m, x)); }
  static Ints AddOneWhere(Ints v, Mask m) { return _mm_sub_epi32(v, m); }
  static Ints FromLower(Ints v, Ints lower) { return _mm_or_si128(_mm_srli_si128(v, 4), _mm_slli_si128(lower, 12)); }
  static Ints MulEven(Ints a, Ints b) { return _mm_mul_epu32(a, b); }
  static Ints ShiftRight64(Ints v, __m128i count) { return _mm_srl_epi64(v, count); }
  static Ints OddToEven(Ints v) { return _mm_srli_epi64(v, 32); }
  static Ints ShiftLeft64(Ints v, __m128i count) { return _mm_sll_epi64(v, count); }
  static Ints OddFrom(Ints v, Ints odd) {
    const __m128i high = _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ull));
    return _mm_or_si128(v, _mm_and_si128(high, odd));
  }
};

}  // namespace

const LaneKernels kBaselineKernels = KernelsOf<BaselineLanes>();

}  // namespace arctan
