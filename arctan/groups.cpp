#include "arctan/groups.h"

#include <immintrin.h>

#include <cmath>

#include "platform/files.h"

namespace arctan {

std::int32_t GroupBuffer[kGroupBufferEntries];

bool SixteenLanesAllowed = true;

namespace {

enum class LaneWidth { kFour, kEight, kSixteen };

constexpr std::uint64_t kGroup = 100000000;  // 10^8, one group of 8 decimals
constexpr int kProductShift = 37;            // W = floor(10^8·2^37 / B)
constexpr int kCarryShift = 40;              // V = floor(2^40 / B)
constexpr int kSplitShift = 27;              // floor(2^27 / B), for c < 10^8 < 2^27

// Accumulator[0..A] = 10^8 · (fraction in limbs 1..A), normalised: limb 0
// receives the next group, limbs 1..A lie in 0..B−1 again.  On entry limbs
// 1..A lie in 0..B−1; limb 0 is overwritten.
//
// This is the multiply sweep (limb i = (10^8·limb i mod B) + carry from limb
// i+1, carry = floor(10^8·limb i / B)) followed by the normalisation from
// limb A down to 1, done in one walk: both go from limb A towards limb 0, and
// the normalisation of limb i needs only the sweep of limbs i and i+1 and the
// normalisation carry of limb i+1, which are all done when limb i is reached.
// Each limb therefore ends exactly as after the two passes.
//
// The normalisation of limb i adds the sweep carry c (< 10^8) of limb i+1 and
// the normalisation carry n of limb i+1 to the remainder r of limb i.  Where
// B < 10^8 the carry can be several times B, and the repeated subtraction of
// B amounts to the whole quotient of c by B plus at most two more: split
// c = a·B + b, then r + b < 2B, n ≤ 10^8/B + 2 < B (B > 2^15), and the limb's
// carry is a plus 0, 1 or 2.  The split is a second division, beside the
// dependent chain.
//
// n is a few units at most, so it changes the limb's carry only where
// (r + b) mod B lies within n of B: a rare case, which keeps n off the
// dependent chain.  Four limbs go at a time in 32-bit lanes; each lane first
// assumes that no such case arises in the limb below it (its carry is then
// a + [r + b ≥ B], known without n), and the four are redone one by one
// from the true carry when any lane's sum reaches B.  Checked from the least
// significant limb of the block up, each lane confirms the assumption the
// next one relied on.  Where the processor has AVX2, eight lanes go at a time
// in the same way, and sixteen where it has AVX-512F (the sweep is bound by
// the number of vector instructions, so the 512-bit lanes halve its time on
// processors that execute them at full width).
//
// Divisions by B in lanes: q = round(x·(10^8/B)) in double (x < 2^30,
// |x·fl(10^8/B) − 10^8·x/B| < 10^8·2^−52 < 2^−25), so r = 10^8·x − q·B, taken
// modulo 2^32, lies in (−B, B) and one correction of a negative r gives the
// exact quotient and remainder.  The split of c (< 10^8) by B: where
// 10^8·floor(2^27 / B) < 2^31 (B above 6.1·10^6), floor(c·floor(2^27/B) / 2^27)
// in 32-bit lanes is a or a − 1 (c < 2^27), and one comparison settles it;
// otherwise in double as above with 1/B.
//
// The last limbs of a sweep (fewer than four) use integer reciprocals:
// W = floor(10^8·2^37 / B), x·W < 10^8·2^37 < 2^64, and since x < 2^37,
// floor(x·W / 2^37) is the quotient or one less; V = floor(2^40 / B) for c.
template <bool kBaseAboveGroup>
class GroupSweep {
 public:
  explicit GroupSweep(std::int32_t base)
      : B(base),
        W((kGroup << kProductShift) / static_cast<std::uint64_t>(base)),
        V((std::uint64_t{1} << kCarryShift) / static_cast<std::uint64_t>(base)),
        splitFactor((std::uint32_t{1} << kSplitShift) / static_cast<std::uint32_t>(base)),
        smallSplit(kGroup * splitFactor < (std::uint64_t{1} << 31)) {}

  // Accumulator[0..A] as described above, sixteen or eight lanes at a time
  // where the processor allows.
  void Run(std::int32_t A, LaneWidth lanes) {
    Carries carries;
    const std::int32_t rest = lanes == LaneWidth::kSixteen ? RunSixteenLanes(A, carries)
                              : lanes == LaneWidth::kEight ? RunEightLanes(A, carries)
                                                           : RunFourLanes(A, carries);
    RunSingly(rest, carries);
  }

 private:
  // What limb i receives from limb i+1: a and b of the sweep carry, and the
  // normalisation carry n.
  struct Carries {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t n = 0;
  };

  // Limbs A down to 4 or fewer, in blocks of four; returns the highest limb
  // left (0..3) and what it receives.
  std::int32_t RunFourLanes(std::int32_t A, Carries& carries) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i base = _mm_set1_epi32(B);
    const __m128i baseLess = _mm_set1_epi32(B - 1);
    const __m128i group = _mm_set1_epi32(static_cast<std::int32_t>(kGroup));
    const __m128d ratio = _mm_set1_pd(static_cast<double>(kGroup) / B);
    const __m128d inverse = _mm_set1_pd(1.0 / B);
    const __m128i splitVector = _mm_set1_epi32(static_cast<std::int32_t>(splitFactor));
    // Each lane takes a, b and n of limb i+1 (the next less significant):
    // from the next lane, the top lane from lane 0 of the previous block.
    __m128i aLower = zero;
    __m128i bLower = zero;
    __m128i nLower = zero;
    std::int32_t i = A;  // highest limb not yet done
    for (; i >= 4; i -= 4) {
      std::int32_t* const limbs = Accumulator + (i - 3);  // lane 0 = limb i−3
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limbs));  // 0..B−1
      __m128i r;
      const __m128i q = DivideLanes(_mm_mullo_epi32(x, group), x, ratio, base, zero, r);
      __m128i a = zero;
      __m128i b = q;
      if constexpr (!kBaseAboveGroup) {
        if (smallSplit) {
          a = _mm_srli_epi32(_mm_mullo_epi32(q, splitVector), kSplitShift);  // a or a−1
          b = _mm_sub_epi32(q, _mm_mullo_epi32(a, base));                   // 0..2B−1
          const __m128i again = _mm_cmpgt_epi32(b, baseLess);
          b = _mm_sub_epi32(b, _mm_and_si128(again, base));
          a = _mm_sub_epi32(a, again);
        } else {
          a = DivideLanes(q, q, inverse, base, zero, b);
        }
      }
      const __m128i aOfLower = _mm_alignr_epi8(aLower, a, 4);  // a of limb i+1 per lane
      const __m128i bOfLower = _mm_alignr_epi8(bLower, b, 4);
      __m128i w = _mm_add_epi32(r, bOfLower);  // 0..2B−2
      const __m128i over = _mm_cmpgt_epi32(w, baseLess);
      w = _mm_sub_epi32(w, _mm_and_si128(over, base));  // 0..B−1
      __m128i n = _mm_sub_epi32(aOfLower, over);        // assumed carry
      __m128i limb = _mm_add_epi32(w, _mm_alignr_epi8(nLower, n, 4));
      if (_mm_movemask_epi8(_mm_cmpgt_epi32(limb, baseLess)) != 0) [[unlikely]] {
        alignas(16) std::int32_t wLane[4];
        alignas(16) std::int32_t nLane[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(wLane), w);
        _mm_store_si128(reinterpret_cast<__m128i*>(nLane), n);
        std::int32_t carry = _mm_cvtsi128_si32(nLower);
        for (int lane = 3; lane >= 0; --lane) {
          std::int32_t v = wLane[lane] + carry;
          const std::int32_t extra = v >= B ? 1 : 0;
          v -= extra ? B : 0;
          wLane[lane] = v;
          nLane[lane] += extra;
          carry = nLane[lane];
        }
        limb = _mm_load_si128(reinterpret_cast<const __m128i*>(wLane));
        n = _mm_load_si128(reinterpret_cast<const __m128i*>(nLane));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(limbs), limb);
      aLower = a;
      bLower = b;
      nLower = n;
    }
    carries.a = static_cast<std::uint32_t>(_mm_cvtsi128_si32(aLower));
    carries.b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bLower));
    carries.n = static_cast<std::uint32_t>(_mm_cvtsi128_si32(nLower));
    return i;
  }

  // Limbs i..1 one at a time, then limb 0.
  void RunSingly(std::int32_t i, const Carries& carries) {
    std::uint64_t aNext = carries.a;
    std::uint64_t bNext = carries.b;
    std::uint64_t pending = carries.n;
    const std::uint64_t base64 = static_cast<std::uint64_t>(B);
    for (; i >= 1; --i) {
      const std::uint64_t x = static_cast<std::uint32_t>(Accumulator[i]);  // 0..B−1
      std::uint64_t q = (x * W) >> kProductShift;
      std::uint64_t r = x * kGroup - q * base64;  // 0..2B−1
      if (r >= base64) {
        ++q;
        r -= base64;
      }
      std::uint64_t a = 0;
      std::uint64_t b = q;
      if constexpr (!kBaseAboveGroup) {
        a = (q * V) >> kCarryShift;
        b = q - a * base64;  // 0..2B−1
        if (b >= base64) {
          ++a;
          b -= base64;
        }
      }
      std::uint64_t w = r + bNext;  // 0..2B−2
      std::uint64_t over = w >= base64 ? 1 : 0;
      w -= over ? base64 : 0;
      w += pending;
      if (w >= base64) {
        w -= base64;
        ++over;
      }
      Accumulator[i] = static_cast<std::int32_t>(w);
      pending = aNext + over;
      aNext = a;
      bNext = b;
    }
    // Limb 0 was cleared, so its sweep leaves just the carry of limb 1.
    Accumulator[0] = static_cast<std::int32_t>(aNext * base64 + bNext + pending);
  }

  // As RunFourLanes, eight lanes at a time (AVX2).
  __attribute__((target("avx2"))) std::int32_t RunEightLanes(std::int32_t A, Carries& carries) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i base = _mm256_set1_epi32(B);
    const __m256i baseLess = _mm256_set1_epi32(B - 1);
    const __m256i group = _mm256_set1_epi32(static_cast<std::int32_t>(kGroup));
    const __m256d ratio = _mm256_set1_pd(static_cast<double>(kGroup) / B);
    const __m256d inverse = _mm256_set1_pd(1.0 / B);
    const __m256i splitVector = _mm256_set1_epi32(static_cast<std::int32_t>(splitFactor));
    __m256i aLower = zero;
    __m256i bLower = zero;
    __m256i nLower = zero;
    std::int32_t i = A;  // highest limb not yet done
    for (; i >= 8; i -= 8) {
      std::int32_t* const limbs = Accumulator + (i - 7);  // lane 0 = limb i−7
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limbs));  // 0..B−1
      __m256i r;
      const __m256i q = DivideEightLanes(_mm256_mullo_epi32(x, group), x, ratio, base, zero, r);
      __m256i a = zero;
      __m256i b = q;
      if constexpr (!kBaseAboveGroup) {
        if (smallSplit) {
          a = _mm256_srli_epi32(_mm256_mullo_epi32(q, splitVector), kSplitShift);  // a or a−1
          b = _mm256_sub_epi32(q, _mm256_mullo_epi32(a, base));                   // 0..2B−1
          const __m256i again = _mm256_cmpgt_epi32(b, baseLess);
          b = _mm256_sub_epi32(b, _mm256_and_si256(again, base));
          a = _mm256_sub_epi32(a, again);
        } else {
          a = DivideEightLanes(q, q, inverse, base, zero, b);
        }
      }
      const __m256i aOfLower = FromLowerLimb(a, aLower);  // a of limb i+1 per lane
      const __m256i bOfLower = FromLowerLimb(b, bLower);
      __m256i w = _mm256_add_epi32(r, bOfLower);  // 0..2B−2
      const __m256i over = _mm256_cmpgt_epi32(w, baseLess);
      w = _mm256_sub_epi32(w, _mm256_and_si256(over, base));  // 0..B−1
      __m256i n = _mm256_sub_epi32(aOfLower, over);           // assumed carry
      __m256i limb = _mm256_add_epi32(w, FromLowerLimb(n, nLower));
      if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(limb, baseLess)) != 0) [[unlikely]] {
        alignas(32) std::int32_t wLane[8];
        alignas(32) std::int32_t nLane[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(wLane), w);
        _mm256_store_si256(reinterpret_cast<__m256i*>(nLane), n);
        std::int32_t carry = _mm256_cvtsi256_si32(nLower);
        for (int lane = 7; lane >= 0; --lane) {
          std::int32_t v = wLane[lane] + carry;
          const std::int32_t extra = v >= B ? 1 : 0;
          v -= extra ? B : 0;
          wLane[lane] = v;
          nLane[lane] += extra;
          carry = nLane[lane];
        }
        limb = _mm256_load_si256(reinterpret_cast<const __m256i*>(wLane));
        n = _mm256_load_si256(reinterpret_cast<const __m256i*>(nLane));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(limbs), limb);
      aLower = a;
      bLower = b;
      nLower = n;
    }
    carries.a = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(aLower));
    carries.b = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bLower));
    carries.n = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(nLower));
    return i;
  }

// GCC 12's AVX-512 intrinsics fill unused operands from self-initialised
// variables, which -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  // As RunFourLanes, sixteen lanes at a time (AVX-512F): the lane shifts are
  // one valignd each, the comparisons masks.
  __attribute__((target("avx512f"))) std::int32_t RunSixteenLanes(std::int32_t A, Carries& carries) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i base = _mm512_set1_epi32(B);
    const __m512i baseLess = _mm512_set1_epi32(B - 1);
    const __m512i group = _mm512_set1_epi32(static_cast<std::int32_t>(kGroup));
    const __m512d ratio = _mm512_set1_pd(static_cast<double>(kGroup) / B);
    const __m512d inverse = _mm512_set1_pd(1.0 / B);
    const __m512i splitVector = _mm512_set1_epi32(static_cast<std::int32_t>(splitFactor));
    __m512i aLower = zero;
    __m512i bLower = zero;
    __m512i nLower = zero;
    std::int32_t i = A;  // highest limb not yet done
    for (; i >= 16; i -= 16) {
      std::int32_t* const limbs = Accumulator + (i - 15);  // lane 0 = limb i−15
      const __m512i x = _mm512_loadu_si512(limbs);            // 0..B−1
      __m512i r;
      const __m512i q = DivideSixteenLanes(_mm512_mullo_epi32(x, group), x, ratio, base, r);
      __m512i a = zero;
      __m512i b = q;
      if constexpr (!kBaseAboveGroup) {
        if (smallSplit) {
          a = _mm512_srli_epi32(_mm512_mullo_epi32(q, splitVector), kSplitShift);  // a or a−1
          b = _mm512_sub_epi32(q, _mm512_mullo_epi32(a, base));                   // 0..2B−1
          const __mmask16 again = _mm512_cmpgt_epi32_mask(b, baseLess);
          b = _mm512_mask_sub_epi32(b, again, b, base);
          a = _mm512_mask_add_epi32(a, again, a, one);
        } else {
          a = DivideSixteenLanes(q, q, inverse, base, b);
        }
      }
      // Lane l takes lane l+1, the top lane lane 0 of the previous block:
      // the values of limb i+1.
      const __m512i aOfLower = _mm512_alignr_epi32(aLower, a, 1);
      const __m512i bOfLower = _mm512_alignr_epi32(bLower, b, 1);
      __m512i w = _mm512_add_epi32(r, bOfLower);  // 0..2B−2
      const __mmask16 over = _mm512_cmpgt_epi32_mask(w, baseLess);
      w = _mm512_mask_sub_epi32(w, over, w, base);                   // 0..B−1
      __m512i n = _mm512_mask_add_epi32(aOfLower, over, aOfLower, one);  // assumed carry
      __m512i limb = _mm512_add_epi32(w, _mm512_alignr_epi32(nLower, n, 1));
      if (_mm512_cmpgt_epi32_mask(limb, baseLess) != 0) [[unlikely]] {
        alignas(64) std::int32_t wLane[16];
        alignas(64) std::int32_t nLane[16];
        _mm512_store_si512(wLane, w);
        _mm512_store_si512(nLane, n);
        std::int32_t carry = _mm_cvtsi128_si32(_mm512_castsi512_si128(nLower));
        for (int lane = 15; lane >= 0; --lane) {
          std::int32_t v = wLane[lane] + carry;
          const std::int32_t extra = v >= B ? 1 : 0;
          v -= extra ? B : 0;
          wLane[lane] = v;
          nLane[lane] += extra;
          carry = nLane[lane];
        }
        limb = _mm512_load_si512(wLane);
        n = _mm512_load_si512(nLane);
      }
      _mm512_storeu_si512(limbs, limb);
      aLower = a;
      bLower = b;
      nLower = n;
    }
    carries.a = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(aLower)));
    carries.b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(bLower)));
    carries.n = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(nLower)));
    return i;
  }

  // DivideLanes on sixteen lanes; the rounding to nearest is the conversion's
  // own (embedded), whatever the MXCSR mode.
  __attribute__((target("avx512f"))) static __m512i DivideSixteenLanes(__m512i dividend, __m512i x, __m512d factor,
                                                                       __m512i base, __m512i& remainder) {
    const __m512d low = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(x)), factor);
    const __m512d high = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(x, 1)), factor);
    const __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvt_roundpd_epi32(low, kNearest)),
                                         _mm512_cvt_roundpd_epi32(high, kNearest), 1);
    const __m512i r = _mm512_sub_epi32(dividend, _mm512_mullo_epi32(q, base));  // −B..B−1
    const __mmask16 negative = _mm512_cmplt_epi32_mask(r, _mm512_setzero_si512());
    remainder = _mm512_mask_add_epi32(r, negative, r, base);
    return _mm512_mask_sub_epi32(q, negative, q, _mm512_set1_epi32(1));
  }
#pragma GCC diagnostic pop

  // (lanes 1..7 of v, lane 0 of lower): each lane gets the value of limb i+1.
  __attribute__((target("avx2"))) static __m256i FromLowerLimb(__m256i v, __m256i lower) {
    const __m256i rotated = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
    const __m256i top = _mm256_permutevar8x32_epi32(lower, _mm256_setzero_si256());
    return _mm256_blend_epi32(rotated, top, 0x80);
  }

  // DivideLanes on eight lanes.
  __attribute__((target("avx2"))) static __m256i DivideEightLanes(__m256i dividend, __m256i x, __m256d factor,
                                                                   __m256i base, __m256i zero, __m256i& remainder) {
    const __m256d low = _mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)), factor), kNearest);
    const __m256d high =
        _mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), factor), kNearest);
    const __m256i q = _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
    const __m256i r = _mm256_sub_epi32(dividend, _mm256_mullo_epi32(q, base));  // −B..B−1
    const __m256i negative = _mm256_cmpgt_epi32(zero, r);
    remainder = _mm256_add_epi32(r, _mm256_and_si256(negative, base));
    return _mm256_add_epi32(q, negative);
  }

  // Per lane: quotient floor(dividend / B) and remainder, dividend = x·factor
  // with x < 2^31 and the lane's dividend taken modulo 2^32 (the remainder is
  // formed modulo 2^32 and is exact).
  static __m128i DivideLanes(__m128i dividend, __m128i x, __m128d factor, __m128i base, __m128i zero,
                             __m128i& remainder) {
    const __m128d low = _mm_round_pd(_mm_mul_pd(_mm_cvtepi32_pd(x), factor), kNearest);
    const __m128d high = _mm_round_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x)), factor), kNearest);
    __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    __m128i r = _mm_sub_epi32(dividend, _mm_mullo_epi32(q, base));  // −B..B−1
    const __m128i negative = _mm_cmplt_epi32(r, zero);
    remainder = _mm_add_epi32(r, _mm_and_si128(negative, base));
    return _mm_add_epi32(q, negative);
  }

  static constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

  std::int32_t B;
  std::uint64_t W;  // floor(10^8·2^37 / B)
  std::uint64_t V;  // floor(2^40 / B)
  std::uint32_t splitFactor;  // floor(2^27 / B)
  bool smallSplit;             // c·splitFactor < 2^31 for every c < 10^8
};

}  // namespace

void ConvertToGroups(const SeriesShape& shape) {
  const std::int32_t lastGroup = DigitTarget / 8;
  static const bool processorHasSixteen = __builtin_cpu_supports("avx512f");
  const LaneWidth wide = !WideLanesUsable()                               ? LaneWidth::kFour
                         : SixteenLanesAllowed && processorHasSixteen ? LaneWidth::kSixteen
                                                                      : LaneWidth::kEight;
  GroupSweep<true> sweepAbove(shape.B);
  GroupSweep<false> sweepBelow(shape.B);
  const double step = static_cast<double>(8.0L / std::log10(static_cast<long double>(shape.B)));
  double X = shape.L;  // limbs that still carry information
  for (std::int32_t j = 0; j <= lastGroup; ++j) {
    GroupBuffer[j] = Accumulator[0];
    const std::int32_t A = static_cast<std::int32_t>(std::floor(X));  // −1 at the latest in the last group
    if (shape.B > static_cast<std::int32_t>(kGroup)) {
      sweepAbove.Run(A, wide);
    } else {
      sweepBelow.Run(A, wide);
    }
    X = X - step;
  }
}

std::string TermFileName(std::int32_t m) { return "noxel" + std::to_string(m) + ".tmp"; }

void WriteTermFile(std::int32_t m) {
  const std::int32_t records = DigitTarget / 8 + 1;
  platform::RecordFile file;
  file.Assign(TermFileName(m));
  file.Rewrite(4);
  file.BlockWrite(GroupBuffer, records > 0 ? static_cast<std::size_t>(records) : 0);
  file.Close();
}

}  // namespace arctan
