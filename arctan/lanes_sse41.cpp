// The lane kernels in 128-bit lanes with SSE4.1 (this file is compiled with
// -msse4.1): two doubles, four 32-bit integers.
#include <immintrin.h>

#include "arctan/lane_kernel_bodies.h"
#include "arctan/lanes_128.h"

namespace arctan {
namespace {

struct Sse41Lanes : Lanes128 {
  using Guard = NoGuard;

  static Doubles NearestProduct(Doubles u, Doubles r) { return _mm_round_pd(_mm_mul_pd(u, r), kNearest); }
  static double Nearest(double x) {
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_round_sd(v, v, kNearest));
  }

  static Ints MulLo(Ints a, Ints b) { return _mm_mullo_epi32(a, b); }
  static Ints FromLower(Ints v, Ints lower) { return _mm_alignr_epi8(lower, v, 4); }
  static Ints OddFrom(Ints v, Ints odd) { return _mm_blend_epi16(v, odd, 0xCC); }
};

}  // namespace

const LaneKernels kSse41Kernels = KernelsOf<Sse41Lanes>();

}  // namespace arctan
