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
#include "arctan/lanes_128.h"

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

struct BaselineLanes : Lanes128 {
  using Guard = NearestRounding;

  // |u·R| < 2^31: (t + S) − S is t rounded to a whole number.
  static Doubles NearestProduct(Doubles u, Doubles r) {
    const __m128d shift = _mm_set1_pd(kShift);
    return _mm_sub_pd(_mm_add_pd(_mm_mul_pd(u, r), shift), shift);
  }
  static double Nearest(double x) {
    const __m128d shift = _mm_set_sd(kShift);
    return _mm_cvtsd_f64(_mm_sub_sd(_mm_add_sd(_mm_set_sd(x), shift), shift));
  }

  static Ints MulLo(Ints a, Ints b) {
    const __m128i even = _mm_mul_epu32(a, b);                                         // lanes 0, 2
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));  // lanes 1, 3
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  static Ints FromLower(Ints v, Ints lower) { return _mm_or_si128(_mm_srli_si128(v, 4), _mm_slli_si128(lower, 12)); }
  static Ints OddFrom(Ints v, Ints odd) {
    const __m128i high = _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ull));
    return _mm_or_si128(v, _mm_and_si128(high, odd));
  }
};

}  // namespace

const LaneKernels kBaselineKernels = KernelsOf<BaselineLanes>();

}  // namespace arctan
