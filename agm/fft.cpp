// FFT product engine: cosine table, forward and inverse real transforms in
// the packed layout, the bin-by-bin product and the release in base 10000.
//
// Static storage, sized for FftLength 2^20: TransformX, TransformY (8 MiB
// each), CosTable and the longest cosine table built so far (2 MiB each),
// the twiddle pairs of the short passes (1 MiB).
//
// Every result is the one of the plain pass-by-pass transform evaluated as
// stated (tests/agm/reference.cpp keeps that version and the tests compare
// bit for bit).  What is done differently keeps each operation's operands:
// the butterflies are x87 instructions with memory operands, the first
// stage of each butterfly runs two butterflies ahead of its second (no two
// butterflies of a pass share a slot), passes run depth first down to a
// block of the processor's first-level cache (above it one pass per sweep),
// the passes of half-width 2 to 16 and the inverse's last pass with its
// final pairs run as single streams over a block, the load makes the first
// two (exact) passes, bit reversal is looked up instead of walked, twiddles
// and cosine tables are copied instead of recomputed, and the release runs
// its carry in integers where that provably gives the same limbs, in 8 or
// 128 chains side by side, their floors taken two at a time in SSE2.
#include "agm/fft.h"

#include <emmintrin.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "agm/engine_error.h"

namespace agm {

alignas(64) TransformBuffer TransformX;
alignas(64) TransformBuffer TransformY;
alignas(64) CosTableArray CosTable;
std::int64_t StatedReleaseCount = 0;
TransformBlocks TransformCacheBlocks = CacheBlocksOfProcessor();
bool TimeTransformSteps = false;
TransformStepSeconds TransformStepTimes;
X87OperationCount X87Operations;

namespace {

// The cosine table of the longest length built so far in this process.
alignas(64) CosTableArray LongestCosTable;

// The extended numbers nearest 2*pi and 0.0001.
constexpr long double kTwoPi = 6.283185307179586476925286766559005768394L;
constexpr long double kTenThousandth = 0.0001L;

// Adds the processor time from its construction to its end (or to Next) to
// a step's total while TimeTransformSteps is set.
class StepTimer {
 public:
  explicit StepTimer(double& total) : total_(&total), start_(TimeTransformSteps ? Now() : 0.0) {}
  ~StepTimer() { Next(nullptr); }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;
  // Ends this step and starts `next` (or nothing).
  void Next(double* next) {
    if (total_ == nullptr || !TimeTransformSteps) return;
    const double now = Now();
    *total_ += now - start_;
    total_ = next;
    start_ = now;
  }

 private:
  static double Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  double* total_;
  double start_;
};

// Double rounding of extended expressions happens exactly at these casts.
inline double Store(long double v) { return static_cast<double>(v); }

// The cache blocks in use (TransformCacheBlocks) as powers of two in
// range: 64 <= inner <= outer <= 2^20.
struct BlockSizes {
  std::int32_t inner;
  std::int32_t outer;
};
inline std::int32_t PowerOfTwoAtMost(std::int64_t x, std::int32_t low, std::int32_t high) {
  std::int32_t p = low;
  while (p < high && 2 * std::int64_t{p} <= x) p *= 2;
  return p;
}
inline BlockSizes Blocks() {
  const std::int32_t inner = PowerOfTwoAtMost(TransformCacheBlocks.inner, 64, 1 << 20);
  return BlockSizes{inner, PowerOfTwoAtMost(TransformCacheBlocks.outer, inner, 1 << 20)};
}

// Bytes with their bits reversed.
struct ByteReversal {
  std::uint8_t value[256];
  constexpr ByteReversal() : value() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
      value[b] = static_cast<std::uint8_t>(r);
    }
  }
};
constexpr ByteReversal kByteReversal;

// i with its low `bits` bits in reverse order (i < 2^bits, 0 <= bits <= 31);
// the same index the reversed increment and decrement walk to.  The shift is
// split in two so that bits = 0 (the runs of 256 at lengths 256 and 512)
// shifts by 1 and 31, both defined, and gives 0.
inline std::uint32_t Reverse(std::uint32_t i, int bits) {
  const std::uint8_t* r = kByteReversal.value;
  std::uint32_t full = (std::uint32_t{r[i & 255]} << 24) | (std::uint32_t{r[(i >> 8) & 255]} << 16) |
                       (std::uint32_t{r[(i >> 16) & 255]} << 8) | std::uint32_t{r[i >> 24]};
  return (full >> 1) >> (31 - bits);
}

// The largest coefficient w = T[r]/N that numbers of this format can give: a
// sum of at most H products of two 16-bit limbs, below H 2^30 in magnitude
// (about 5.6e14 at the largest length, where the carries and conversions
// below are still exact).  A coefficient beyond it, or not finite, comes from
// a damaged transform and stops the run instead of being released.
inline double CoefficientBound(std::int32_t h) { return static_cast<double>(h) * 1073741824.0 + 1.0; }

// Twiddles of the passes with half-width d <= Q/8, whose steps q >= 8 would
// touch a new cache line of CosTable for every k: pair d + k holds
// (CosTable[k q], CosTable[Q - k q]) for k = 0 .. d-1, copied from CosTable
// by BuildCosTable.  Longer passes read CosTable itself.
alignas(64) double TwiddlePairs[2 * (kCosTableSize - 1) / 4];

// Where pass d's twiddles lie: its pairs, or CosTable at step q.
struct Twiddles {
  const double* pairs;  // pair d + 0 of the pass, or null to read CosTable
  std::int32_t q;
  std::int32_t q4;
};

inline Twiddles TwiddlesOf(std::int32_t d, std::int32_t n) {
  const std::int32_t q4 = n / 4;
  return Twiddles{d <= q4 / 8 ? TwiddlePairs + 2 * d : nullptr, n / (4 * d), q4};
}

// Where the twiddles of k = 1, 2, ... of a pass lie: the cosine at co + m
// coStep and the sine at si + m siStep bytes for k = 1 + m.
struct TwiddleWalk {
  const double* co;
  const double* si;
  std::ptrdiff_t coStep;
  std::ptrdiff_t siStep;
};

// The twiddles of butterfly k onward of a pass of q blocks, read from
// CosTable.
inline TwiddleWalk TableWalk(std::int32_t k, std::int32_t q, std::int32_t q4) {
  const std::ptrdiff_t step = 8 * static_cast<std::ptrdiff_t>(q);
  return TwiddleWalk{CosTable.data() + k * q, CosTable.data() + q4 - k * q, step, -step};
}

inline TwiddleWalk WalkOf(const Twiddles& w) {
  if (w.pairs != nullptr) return TwiddleWalk{w.pairs + 2, w.pairs + 3, 16, 16};
  return TableWalk(1, w.q, w.q4);
}

// The butterflies k = 1 .. d-1 of a pass are the plain loops
//
//   forward:  u = T[2d+k] co - T[4d-k] si,  v = T[4d-k] co + T[2d+k] si
//             (each rounded to double), then T[k] = A + u, T[4d-k] = B + v,
//             T[2d-k] = A - u, T[2d+k] = v - B, with A = T[k], B = T[2d-k];
//   inverse:  a = T[k] - T[2d-k], b = T[4d-k] + T[2d+k] (each rounded to
//             double), T[k] = T[k] + T[2d-k], T[2d-k] = T[4d-k] - T[2d+k],
//             T[2d+k] = a co - b si, T[4d-k] = b co + a si,
//
// written in x87 instructions so that every operand comes straight from
// memory: a double operand of fmull/faddl/fsubl is widened exactly, as a
// load would, so each product, sum and store rounds exactly as the plain
// loop's (the tests compare bit for bit).  u, v, a and b are rounded by
// their store to a double scratch slot and read from there; the only
// register copy is of A (forward; the inverse reads T[k] and T[4d-k] twice
// instead, which measured faster).
//
// Each butterfly is two stages: the forward rotates (u, v into scratch)
// and then combines (the four stores from A, B, u, v); the inverse combines
// (a, b into scratch, the two sums into T[k] and T[2d-k]) and then rotates
// (T[2d+k], T[4d-k] from a, b and the twiddles).  The second stage reads
// the first's scratch back through a store, a round trip as long as two
// additions, so one butterfly is a single long chain, and the x87 unit of
// a processor that does not look far ahead (measured on AMD Zen 3) idles
// between them.  The loops below therefore run the first stage of a
// butterfly two butterflies ahead of its second stage, so that independent
// work stands next to every waiting stage in the instruction stream.
// Butterflies of one pass share no slot, so this changes only the order of
// whole stages of different butterflies; each keeps its instructions,
// operands and order.
//
// The stages on slot addresses A = T[k], B = T[2d-k], X = T[2d+k], Y =
// T[4d-k], twiddles CO and SI, scratch U and V (asm operand strings):
#define NOXEL_FWD_ROTATE(X, Y, CO, SI, U, V) \
  "fldl " CO "\n\t"                          \
  "fmull " X "\n\t"                          \
  "fldl " SI "\n\t"                          \
  "fmull " Y "\n\t"                          \
  "fsubrp\n\t" /* co X - si Y */             \
  "fstpl " U "\n\t"                          \
  "fldl " CO "\n\t"                          \
  "fmull " Y "\n\t"                          \
  "fldl " SI "\n\t"                          \
  "fmull " X "\n\t"                          \
  "faddp\n\t" /* co Y + si X */              \
  "fstpl " V "\n\t"
#define NOXEL_FWD_COMBINE(A, B, X, Y, U, V) \
  "fldl " B "\n\t"                          \
  "fldl " A "\n\t"                          \
  "fld %%st(0)\n\t"                         \
  "faddl " U "\n\t" /* A + u */             \
  "fstpl " A "\n\t"                         \
  "fsubl " U "\n\t" /* A - u */             \
  "fstpl " B "\n\t"                         \
  "fldl " V "\n\t"                          \
  "fadd %%st(1), %%st\n\t" /* v + B */      \
  "fstpl " Y "\n\t"                         \
  "fsubrl " V "\n\t" /* v - B */            \
  "fstpl " X "\n\t"
#define NOXEL_INV_COMBINE(A, B, X, Y, U, V) \
  "fldl " A "\n\t"                          \
  "fsubl " B "\n\t" /* a */                 \
  "fldl " A "\n\t"                          \
  "faddl " B "\n\t" /* T[k] + T[2d-k] */    \
  "fstpl " A "\n\t"                         \
  "fstpl " U "\n\t"                         \
  "fldl " Y "\n\t"                          \
  "faddl " X "\n\t" /* b */                 \
  "fldl " Y "\n\t"                          \
  "fsubl " X "\n\t" /* T[4d-k] - T[2d+k] */ \
  "fstpl " B "\n\t"                         \
  "fstpl " V "\n\t"
#define NOXEL_INV_ROTATE(X, Y, CO, SI, U, V) \
  "fldl " CO "\n\t"                          \
  "fmull " U "\n\t"                          \
  "fldl " SI "\n\t"                          \
  "fmull " V "\n\t"                          \
  "fsubrp\n\t" /* co a - si b */             \
  "fstpl " X "\n\t"                          \
  "fldl " CO "\n\t"                          \
  "fmull " V "\n\t"                          \
  "fldl " SI "\n\t"                          \
  "fmull " U "\n\t"                          \
  "faddp\n\t" /* co b + si a */              \
  "fstpl " Y "\n\t"
// The head of a pass: T[0], T[2d] = T[0] + T[2d], T[0] - T[2d] (O, X); the
// inverse's also doubles T[d] (D1) and T[3d] (D3) by the doubles 2 and -2
// at TWO and MTWO.
#define NOXEL_FWD_HEAD(O, X) \
  "fldl " O "\n\t"           \
  "fsubl " X "\n\t"          \
  "fldl " O "\n\t"           \
  "faddl " X "\n\t"          \
  "fstpl " O "\n\t"          \
  "fstpl " X "\n\t"
#define NOXEL_INV_HEAD(O, X, D1, D3, TWO, MTWO) \
  NOXEL_FWD_HEAD(O, X)                          \
  "fldl " D1 "\n\t"                             \
  "fmull " TWO "\n\t"                           \
  "fstpl " D1 "\n\t"                            \
  "fldl " D3 "\n\t"                             \
  "fmull " MTWO "\n\t"                          \
  "fstpl " D3 "\n\t"

// Where the butterfly loops below stand: byte offsets i = 8k up from T and
// T + 2d, j = -8k down from T + 2d and T + 4d, from k = first to the end
// offset of k = last, and the twiddles of k at co and si.
struct ButterflyCursor {
  ButterflyCursor(double* T, std::int32_t d, std::int32_t first, std::int32_t last, const TwiddleWalk& w)
      : t2(T + 2 * d),
        t4(T + 4 * d),
        i(8 * static_cast<std::ptrdiff_t>(first)),
        j(-i),
        end(8 * static_cast<std::ptrdiff_t>(last)),
        co(w.co),
        si(w.si) {}

  double* t2;
  double* t4;
  std::ptrdiff_t i;
  std::ptrdiff_t j;
  std::ptrdiff_t end;
  const double* co;
  const double* si;
};

// One butterfly after the other, k = first .. last-1 (the passes of the
// shortest lengths), the twiddles of k = first at w.
#define NOXEL_CURSOR_A(o) #o "(%[t0],%[i])"
#define NOXEL_CURSOR_B(o) "-" #o "(%[t2],%[j])"
#define NOXEL_CURSOR_X(o) #o "(%[t2],%[i])"
#define NOXEL_CURSOR_Y(o) "-" #o "(%[t4],%[j])"
#define NOXEL_CURSOR_OPERANDS                                                                       \
  : [i] "+r"(c.i), [j] "+r"(c.j), [co] "+r"(c.co), [si] "+r"(c.si), "=m"(scratch)                    \
  : [t0] "r"(T), [t2] "r"(c.t2), [t4] "r"(c.t4), [end] "r"(c.end), [coStep] "r"(w.coStep),         \
    [siStep] "r"(w.siStep), [s] "r"(scratch)                                                        \
  : "cc", "memory", "st", "st(1)", "st(2)"
#define NOXEL_CURSOR_STEP         \
  "add %[coStep], %[co]\n\t"      \
  "add %[siStep], %[si]\n\t"      \
  "add $8, %[i]\n\t"              \
  "sub $8, %[j]\n\t"              \
  "cmp %[end], %[i]\n\t"          \
  "jne 1b\n\t"
template <bool Forward>
inline void ButterflyLoop(double* T, std::int32_t d, std::int32_t first, std::int32_t last, const TwiddleWalk& w) {
  if (first >= last) return;
  ButterflyCursor c(T, d, first, last, w);
  double scratch[2];
  if constexpr (Forward) {
    asm volatile("1:\n\t"
                 NOXEL_FWD_ROTATE(NOXEL_CURSOR_X(0), NOXEL_CURSOR_Y(0), "(%[co])", "(%[si])", "(%[s])", "8(%[s])")
                 NOXEL_FWD_COMBINE(NOXEL_CURSOR_A(0), NOXEL_CURSOR_B(0), NOXEL_CURSOR_X(0), NOXEL_CURSOR_Y(0),
                                   "(%[s])", "8(%[s])")
                 NOXEL_CURSOR_STEP NOXEL_CURSOR_OPERANDS);
  } else {
    asm volatile("1:\n\t"
                 NOXEL_INV_COMBINE(NOXEL_CURSOR_A(0), NOXEL_CURSOR_B(0), NOXEL_CURSOR_X(0), NOXEL_CURSOR_Y(0),
                                   "(%[s])", "8(%[s])")
                 NOXEL_INV_ROTATE(NOXEL_CURSOR_X(0), NOXEL_CURSOR_Y(0), "(%[co])", "(%[si])", "(%[s])", "8(%[s])")
                 NOXEL_CURSOR_STEP NOXEL_CURSOR_OPERANDS);
  }
}
#undef NOXEL_CURSOR_OPERANDS
#undef NOXEL_CURSOR_STEP

// The pipelined loop over the butterflies k = 1 .. d-1 of one block (d - 1
// = 3 modulo 4 for every d >= 4): the first stages of butterflies 0 and 1,
// turns of four (the first stages of m+2 .. m+5 woven with the second stages
// of m .. m+3, four scratch pairs in turn), then the first stage of the last
// butterfly and the last three second stages.  Four pointers walk the slots
// (A and X up, B and Y down) and two the twiddles, so that every address is
// a pointer and a fixed displacement: butterfly m of a turn lies 8m bytes
// from the pointers, its scratch pair at byte offset so, its twiddles at
// the displacements %c[cm] and %c[sm] (the twiddle steps CoStep and SiStep
// bytes per butterfly are immediates).
#define NOXEL_KA(o) #o "(%[pa])"
#define NOXEL_KB(o) "-" #o "(%[pb])"
#define NOXEL_KX(o) #o "(%[px])"
#define NOXEL_KY(o) "-" #o "(%[py])"
#define NOXEL_KF_FIRST(o, m, so)                                                                      \
  NOXEL_FWD_ROTATE(NOXEL_KX(o), NOXEL_KY(o), "%c[c" #m "](%[co])", "%c[s" #m "](%[si])", #so "(%[s])", \
                   #so "+8(%[s])")
#define NOXEL_KF_SECOND(o, m, so) \
  NOXEL_FWD_COMBINE(NOXEL_KA(o), NOXEL_KB(o), NOXEL_KX(o), NOXEL_KY(o), #so "(%[s])", #so "+8(%[s])")
#define NOXEL_KI_FIRST(o, m, so) \
  NOXEL_INV_COMBINE(NOXEL_KA(o), NOXEL_KB(o), NOXEL_KX(o), NOXEL_KY(o), #so "(%[s])", #so "+8(%[s])")
#define NOXEL_KI_SECOND(o, m, so)                                                                     \
  NOXEL_INV_ROTATE(NOXEL_KX(o), NOXEL_KY(o), "%c[c" #m "](%[co])", "%c[s" #m "](%[si])", #so "(%[s])", \
                   #so "+8(%[s])")
#define NOXEL_K_PIPELINE(FIRST, SECOND)                                  \
  FIRST(0, 0, 0) FIRST(8, 1, 16)                                         \
  "cmp %[end], %[pa]\n\t"                                                \
  "je 2f\n\t"                                                            \
  "1:\n\t"                                                               \
  FIRST(16, 2, 32) SECOND(0, 0, 0) FIRST(24, 3, 48) SECOND(8, 1, 16)     \
  FIRST(32, 4, 0) SECOND(16, 2, 32) FIRST(40, 5, 16) SECOND(24, 3, 48)   \
  "add $32, %[pa]\n\t"                                                   \
  "sub $32, %[pb]\n\t"                                                   \
  "add $32, %[px]\n\t"                                                   \
  "sub $32, %[py]\n\t"                                                   \
  "add %[c4], %[co]\n\t"                                                 \
  "add %[s4], %[si]\n\t"                                                 \
  "cmp %[end], %[pa]\n\t"                                                \
  "jne 1b\n\t"                                                           \
  "2:\n\t"                                                               \
  FIRST(16, 2, 32) SECOND(0, 0, 0) SECOND(8, 1, 16) SECOND(16, 2, 32)

// Butterflies k = 1 .. d-1 (d >= 4) of the block at T, the twiddles of k =
// 1 at co and si.
template <bool Forward, int CoStep, int SiStep>
void PipelinedButterflies(double* T, std::int32_t d, const double* co, const double* si) {
  double* pa = T + 1;
  double* pb = T + 2 * d - 1;
  double* px = T + 2 * d + 1;
  double* py = T + 4 * d - 1;
  double* const end = pa + (d - 4);  // the last turn starts 4 before it
  double scratch[8];
#define NOXEL_K_OPERANDS                                                                                   \
  : [pa] "+r"(pa), [pb] "+r"(pb), [px] "+r"(px), [py] "+r"(py), [co] "+r"(co), [si] "+r"(si), "=m"(scratch) \
  : [end] "r"(end), [s] "r"(scratch), [c0] "i"(0), [s0] "i"(0), [c1] "i"(CoStep), [s1] "i"(SiStep),       \
    [c2] "i"(2 * CoStep), [s2] "i"(2 * SiStep), [c3] "i"(3 * CoStep), [s3] "i"(3 * SiStep),                 \
    [c4] "i"(4 * CoStep), [s4] "i"(4 * SiStep), [c5] "i"(5 * CoStep), [s5] "i"(5 * SiStep)                  \
  : "cc", "memory", "st", "st(1)", "st(2)"
  if constexpr (Forward) {
    asm volatile(NOXEL_K_PIPELINE(NOXEL_KF_FIRST, NOXEL_KF_SECOND) NOXEL_K_OPERANDS);
  } else {
    asm volatile(NOXEL_K_PIPELINE(NOXEL_KI_FIRST, NOXEL_KI_SECOND) NOXEL_K_OPERANDS);
  }
#undef NOXEL_K_OPERANDS
}

#undef NOXEL_KA
#undef NOXEL_KB
#undef NOXEL_KX
#undef NOXEL_KY
#undef NOXEL_KF_FIRST
#undef NOXEL_KF_SECOND
#undef NOXEL_KI_FIRST
#undef NOXEL_KI_SECOND
#undef NOXEL_K_PIPELINE
#undef NOXEL_CURSOR_A
#undef NOXEL_CURSOR_B
#undef NOXEL_CURSOR_X
#undef NOXEL_CURSOR_Y

using PipelinedKernel = void (*)(double*, std::int32_t, const double*, const double*);

// The pipelined loop for a walk's steps: the twiddle pairs (16, 16) or
// CosTable at q = 1, 2, 4 (8q, -8q), the only walks the passes make; null
// for any other.
template <bool Forward>
PipelinedKernel PipelinedKernelFor(const TwiddleWalk& w) {
  if (w.coStep == 16 && w.siStep == 16) return PipelinedButterflies<Forward, 16, 16>;
  if (w.siStep != -w.coStep) return nullptr;
  switch (w.coStep) {
    case 8:
      return PipelinedButterflies<Forward, 8, -8>;
    case 16:
      return PipelinedButterflies<Forward, 16, -16>;
    case 32:
      return PipelinedButterflies<Forward, 32, -32>;
    default:
      return nullptr;
  }
}

// Butterflies k = 1 .. d-1 with the twiddles of k = 1 at w: through the
// pipelined loop where there are at least three, else one by one.
template <bool Forward>
inline void Butterflies(double* T, std::int32_t d, const TwiddleWalk& w) {
  if (d >= 4) {
    if (const PipelinedKernel kernel = PipelinedKernelFor<Forward>(w); kernel != nullptr) {
      kernel(T, d, w.co, w.si);
      return;
    }
  }
  ButterflyLoop<Forward>(T, d, 1, d, w);
}

// The head of a pass: T[0] +- T[2d] (and for the inverse the doubled T[d],
// T[3d]).
inline void ForwardHead(double* T, std::int32_t d) {
  const double e = T[2 * d];
  T[2 * d] = Store(static_cast<long double>(T[0]) - e);
  T[0] = Store(static_cast<long double>(T[0]) + e);
}

inline void InverseHead(double* T, std::int32_t d) {
  ForwardHead(T, d);
  T[d] = Store(2.0L * T[d]);
  T[3 * d] = Store(-2.0L * T[3 * d]);
}

// One pass of half-width d on the block of 4d slots at T.
inline void ForwardBlock(double* T, std::int32_t d, const Twiddles& w) {
  ForwardHead(T, d);
  Butterflies<true>(T, d, WalkOf(w));
}

inline void InverseBlock(double* T, std::int32_t d, const Twiddles& w) {
  InverseHead(T, d);
  Butterflies<false>(T, d, WalkOf(w));
}

// The passes of half-width 2, 4, 8 and 16, whose blocks hold 1 to 15
// butterflies: one pass over `size` slots (a multiple of 64) as a single
// stream, the first stage of each butterfly two butterflies ahead of its
// second across block boundaries, every address a fixed displacement from
// the span being made.  A span is 8 blocks at half-width 2, 4 at 4 and one
// block at 8 and 16; the loop makes every span but the last, whose code
// leaves out the first stages of the span after it.  The twiddles are the
// pass's pairs w[2k], w[2k+1] = CosTable[k q], CosTable[Q - k q] for k < D;
// scratch pairs go round four slots.
//
// Slots of butterfly k of the block at byte offset off, half-width D:
#define NOXEL_SA(off, D, k) #off "+8*" #k "(%[b])"
#define NOXEL_SB(off, D, k) #off "+16*" #D "-8*" #k "(%[b])"
#define NOXEL_SX(off, D, k) #off "+16*" #D "+8*" #k "(%[b])"
#define NOXEL_SY(off, D, k) #off "+32*" #D "-8*" #k "(%[b])"
#define NOXEL_SCO(k) "16*" #k "(%[w])"
#define NOXEL_SSI(k) "16*" #k "+8(%[w])"
#define NOXEL_SF_FIRST(off, D, k, so)                                                                      \
  NOXEL_FWD_ROTATE(NOXEL_SX(off, D, k), NOXEL_SY(off, D, k), NOXEL_SCO(k), NOXEL_SSI(k), #so "(%[s])", \
                   #so "+8(%[s])")
#define NOXEL_SF_SECOND(off, D, k, so)                                                                  \
  NOXEL_FWD_COMBINE(NOXEL_SA(off, D, k), NOXEL_SB(off, D, k), NOXEL_SX(off, D, k), NOXEL_SY(off, D, k), \
                    #so "(%[s])", #so "+8(%[s])")
#define NOXEL_SF_HEAD(off, D) NOXEL_FWD_HEAD(#off "(%[b])", #off "+16*" #D "(%[b])")
#define NOXEL_SI_FIRST(off, D, k, so)                                                                   \
  NOXEL_INV_COMBINE(NOXEL_SA(off, D, k), NOXEL_SB(off, D, k), NOXEL_SX(off, D, k), NOXEL_SY(off, D, k), \
                    #so "(%[s])", #so "+8(%[s])")
#define NOXEL_SI_SECOND(off, D, k, so)                                                                     \
  NOXEL_INV_ROTATE(NOXEL_SX(off, D, k), NOXEL_SY(off, D, k), NOXEL_SCO(k), NOXEL_SSI(k), #so "(%[s])", \
                   #so "+8(%[s])")
#define NOXEL_SI_HEAD(off, D)                                                                            \
  NOXEL_INV_HEAD(#off "(%[b])", #off "+16*" #D "(%[b])", #off "+8*" #D "(%[b])", #off "+24*" #D "(%[b])", \
                 "(%[two])", "8(%[two])")
#define NOXEL_NOTHING(off, D, k, so)
// The spans: P the first stages before the first span, B a span, with N for
// the first stages that belong to the next span (F, or nothing in the last).
#define NOXEL_SPAN2_P(F) F(0, 2, 1, 0) F(64, 2, 1, 16)
#define NOXEL_SPAN2_B(F, S, H, N)                                                                  \
  H(0, 2) F(128, 2, 1, 32) S(0, 2, 1, 0) H(64, 2) F(192, 2, 1, 48) S(64, 2, 1, 16)                  \
  H(128, 2) F(256, 2, 1, 0) S(128, 2, 1, 32) H(192, 2) F(320, 2, 1, 16) S(192, 2, 1, 48)            \
  H(256, 2) F(384, 2, 1, 32) S(256, 2, 1, 0) H(320, 2) F(448, 2, 1, 48) S(320, 2, 1, 16)            \
  H(384, 2) N(512, 2, 1, 0) S(384, 2, 1, 32) H(448, 2) N(576, 2, 1, 16) S(448, 2, 1, 48)
#define NOXEL_SPAN4_P(F) F(0, 4, 1, 0) F(0, 4, 2, 16)
#define NOXEL_SPAN4_B(F, S, H, N)                                                                  \
  H(0, 4) F(0, 4, 3, 32) S(0, 4, 1, 0) F(128, 4, 1, 48) S(0, 4, 2, 16) F(128, 4, 2, 0) S(0, 4, 3, 32) \
  H(128, 4) F(128, 4, 3, 16) S(128, 4, 1, 48) F(256, 4, 1, 32) S(128, 4, 2, 0)                      \
  F(256, 4, 2, 48) S(128, 4, 3, 16)                                                                \
  H(256, 4) F(256, 4, 3, 0) S(256, 4, 1, 32) F(384, 4, 1, 16) S(256, 4, 2, 48)                      \
  F(384, 4, 2, 32) S(256, 4, 3, 0)                                                                 \
  H(384, 4) F(384, 4, 3, 48) S(384, 4, 1, 16) N(512, 4, 1, 0) S(384, 4, 2, 32)                      \
  N(512, 4, 2, 16) S(384, 4, 3, 48)
#define NOXEL_SPAN8_P(F) F(0, 8, 1, 16) F(0, 8, 2, 32)
#define NOXEL_SPAN8_B(F, S, H, N)                                                                   \
  H(0, 8) F(0, 8, 3, 48) S(0, 8, 1, 16) F(0, 8, 4, 0) S(0, 8, 2, 32) F(0, 8, 5, 16) S(0, 8, 3, 48)   \
  F(0, 8, 6, 32) S(0, 8, 4, 0) F(0, 8, 7, 48) S(0, 8, 5, 16) N(256, 8, 1, 16) S(0, 8, 6, 32)         \
  N(256, 8, 2, 32) S(0, 8, 7, 48)
#define NOXEL_SPAN16_P(F) F(0, 16, 1, 16) F(0, 16, 2, 32)
#define NOXEL_SPAN16_B(F, S, H, N)                                                                    \
  H(0, 16) F(0, 16, 3, 48) S(0, 16, 1, 16) F(0, 16, 4, 0) S(0, 16, 2, 32) F(0, 16, 5, 16)             \
  S(0, 16, 3, 48) F(0, 16, 6, 32) S(0, 16, 4, 0) F(0, 16, 7, 48) S(0, 16, 5, 16) F(0, 16, 8, 0)        \
  S(0, 16, 6, 32) F(0, 16, 9, 16) S(0, 16, 7, 48) F(0, 16, 10, 32) S(0, 16, 8, 0) F(0, 16, 11, 48)     \
  S(0, 16, 9, 16) F(0, 16, 12, 0) S(0, 16, 10, 32) F(0, 16, 13, 16) S(0, 16, 11, 48) F(0, 16, 14, 32)  \
  S(0, 16, 12, 0) F(0, 16, 15, 48) S(0, 16, 13, 16) N(512, 16, 1, 16) S(0, 16, 14, 32)               \
  N(512, 16, 2, 32) S(0, 16, 15, 48)
#define NOXEL_STREAM(P, B, F, S, H)                                      \
  P(F) "cmp %[last], %[b]\n\t"                                          \
  "je 2f\n\t"                                                           \
  "1:\n\t" B(F, S, H, F) "add %[span], %[b]\n\t"                        \
  "cmp %[last], %[b]\n\t"                                               \
  "jne 1b\n\t"                                                          \
  "2:\n\t" B(F, S, H, NOXEL_NOTHING)
#define NOXEL_STREAM_OPERANDS                                                     \
  : [b] "+r"(b), "=m"(scratch)                                                   \
  : [last] "r"(last), [w] "r"(w), [s] "r"(scratch), [two] "r"(kTwoAndMinusTwo),  \
    [span] "i"(8 * kSpan)                                                        \
  : "cc", "memory", "st", "st(1)", "st(2)"
// The forward or inverse stream of the spans P, B.
#define NOXEL_STREAM_PASS(P, B)                                                                              \
  if constexpr (Forward) {                                                                                    \
    asm volatile(NOXEL_STREAM(P, B, NOXEL_SF_FIRST, NOXEL_SF_SECOND, NOXEL_SF_HEAD) NOXEL_STREAM_OPERANDS);   \
  } else {                                                                                                    \
    asm volatile(NOXEL_STREAM(P, B, NOXEL_SI_FIRST, NOXEL_SI_SECOND, NOXEL_SI_HEAD) NOXEL_STREAM_OPERANDS);   \
  }

// The factors of the inverse heads' doublings.
alignas(16) constexpr double kTwoAndMinusTwo[2] = {2.0, -2.0};

template <bool Forward, int D>
void StreamPass(double* T, std::int32_t size, const double* w) {
  constexpr std::int32_t kSpan = D <= 4 ? 64 : 4 * D;  // slots
  double* b = T;
  double* const last = T + size - kSpan;
  double scratch[8];
  if constexpr (D == 2) {
    NOXEL_STREAM_PASS(NOXEL_SPAN2_P, NOXEL_SPAN2_B)
  } else if constexpr (D == 4) {
    NOXEL_STREAM_PASS(NOXEL_SPAN4_P, NOXEL_SPAN4_B)
  } else if constexpr (D == 8) {
    NOXEL_STREAM_PASS(NOXEL_SPAN8_P, NOXEL_SPAN8_B)
  } else {
    static_assert(D == 16);
    NOXEL_STREAM_PASS(NOXEL_SPAN16_P, NOXEL_SPAN16_B)
  }
}

#undef NOXEL_SA
#undef NOXEL_SB
#undef NOXEL_SX
#undef NOXEL_SY
#undef NOXEL_SCO
#undef NOXEL_SSI
#undef NOXEL_SF_FIRST
#undef NOXEL_SF_SECOND
#undef NOXEL_SF_HEAD
#undef NOXEL_SI_FIRST
#undef NOXEL_SI_SECOND
#undef NOXEL_SI_HEAD
#undef NOXEL_NOTHING
#undef NOXEL_SPAN2_P
#undef NOXEL_SPAN2_B
#undef NOXEL_SPAN4_P
#undef NOXEL_SPAN4_B
#undef NOXEL_SPAN8_P
#undef NOXEL_SPAN8_B
#undef NOXEL_SPAN16_P
#undef NOXEL_SPAN16_B
#undef NOXEL_STREAM
#undef NOXEL_STREAM_OPERANDS
#undef NOXEL_STREAM_PASS

// The stream pass of half-width D at length n: its twiddles are the pass's
// pairs in TwiddlePairs where BuildCosTable made them, else copied here
// from CosTable.
template <bool Forward, int D>
void StreamPassAt(double* T, std::int32_t size, std::int32_t n) {
  const Twiddles tw = TwiddlesOf(D, n);
  if (tw.pairs != nullptr) {
    StreamPass<Forward, D>(T, size, tw.pairs);
    return;
  }
  double w[2 * D];
  for (std::int32_t k = 0; k < D; ++k) {
    w[2 * k] = CosTable[k * tw.q];
    w[2 * k + 1] = CosTable[tw.q4 - k * tw.q];
  }
  StreamPass<Forward, D>(T, size, w);
}

// The last inverse pass (half-width 1) and the final pairs on `size` slots
// at T (a multiple of 16), four slots t0 .. t3 at a time: t0, t2 = t0 + t2,
// t0 - t2; t1 = 2 t1; t3 = -2 t3; then (t0, t1) and (t2, t3) become their
// sum and difference.  Every value is stored as a double and read back as
// the two loops stored and read it, so the results are the same; the first
// step of the next 16 slots is made before the pairs of the current ones,
// which read the first step's stores.
#define NOXEL_TAIL_FIRST(o)                                                              \
  NOXEL_FWD_HEAD(#o "(%[t])", #o "+16(%[t])")                                           \
  "fldl " #o "+8(%[t])\n\t" "fmull %[two]\n\t" "fstpl " #o "+8(%[t])\n\t"              \
  "fldl " #o "+24(%[t])\n\t" "fmull %[minusTwo]\n\t" "fstpl " #o "+24(%[t])\n\t"
#define NOXEL_TAIL_PAIR(o) NOXEL_FWD_HEAD(#o "(%[t])", #o "+8(%[t])")
#define NOXEL_TAIL_PAIRS                                                                  \
  NOXEL_TAIL_PAIR(0) NOXEL_TAIL_PAIR(16) NOXEL_TAIL_PAIR(32) NOXEL_TAIL_PAIR(48)          \
  NOXEL_TAIL_PAIR(64) NOXEL_TAIL_PAIR(80) NOXEL_TAIL_PAIR(96) NOXEL_TAIL_PAIR(112)
inline void InverseTail(double* T, std::int32_t size) {
  static const double kTwo = 2.0;
  static const double kMinusTwo = -2.0;
  double* const last = T + size - 16;
  asm volatile(
      NOXEL_TAIL_FIRST(0) NOXEL_TAIL_FIRST(32) NOXEL_TAIL_FIRST(64) NOXEL_TAIL_FIRST(96)
      "cmp %[last], %[t]\n\t"
      "je 2f\n\t"
      "1:\n\t"
      NOXEL_TAIL_FIRST(128) NOXEL_TAIL_FIRST(160) NOXEL_TAIL_FIRST(192) NOXEL_TAIL_FIRST(224)
      NOXEL_TAIL_PAIRS
      "add $128, %[t]\n\t"
      "cmp %[last], %[t]\n\t"
      "jne 1b\n\t"
      "2:\n\t"
      NOXEL_TAIL_PAIRS
      : [t] "+r"(T)
      : [last] "r"(last), [two] "m"(kTwo), [minusTwo] "m"(kMinusTwo)
      : "cc", "memory", "st", "st(1)");
}
#undef NOXEL_TAIL_FIRST
#undef NOXEL_TAIL_PAIR
#undef NOXEL_TAIL_PAIRS

#undef NOXEL_FWD_ROTATE
#undef NOXEL_FWD_COMBINE
#undef NOXEL_INV_COMBINE
#undef NOXEL_INV_ROTATE
#undef NOXEL_FWD_HEAD
#undef NOXEL_INV_HEAD

// Forward passes on the block of `size` slots at T, which holds the load's
// output (the passes of half-width 1 done): every further pass of the
// block, smallest half-width first.  A pass on a block reads and writes only
// that block and needs only the passes of its two halves before it, so
// finishing each half first (depth first) does exactly the operations of the
// pass-by-pass order on the same operands.  Blocks of the inner cache block
// (TransformCacheBlocks) make their passes one after the other in the
// first-level cache; above it each pass is one sweep over its block, which
// the halves' passes have just left in the caches.
void ForwardPasses(double* T, std::int32_t size, std::int32_t n) {
  if (size > Blocks().inner) {
    ForwardPasses(T, size / 2, n);
    ForwardPasses(T + size / 2, size / 2, n);
    ForwardBlock(T, size / 4, TwiddlesOf(size / 4, n));
    return;
  }
  std::int32_t d = 2;
  if (size >= 64) {
    StreamPassAt<true, 2>(T, size, n);
    StreamPassAt<true, 4>(T, size, n);
    StreamPassAt<true, 8>(T, size, n);
    StreamPassAt<true, 16>(T, size, n);
    d = 32;
  }
  for (; 4 * d <= size; d *= 2) {
    const Twiddles w = TwiddlesOf(d, n);
    for (std::int32_t s = 0; s < size; s += 4 * d) ForwardBlock(T + s, d, w);
  }
}

// Inverse passes on the block of `size` slots at T, largest half-width first,
// then the final pairs.  As in ForwardPasses, each block's pass comes before
// the passes of its halves, which touch nothing else.
void InversePasses(double* T, std::int32_t size, std::int32_t n) {
  if (size > Blocks().inner) {
    InverseBlock(T, size / 4, TwiddlesOf(size / 4, n));
    InversePasses(T, size / 2, n);
    InversePasses(T + size / 2, size / 2, n);
    return;
  }
  const std::int32_t streamed = size >= 64 ? 16 : 1;
  for (std::int32_t d = size / 4; d > streamed; d /= 2) {
    const Twiddles w = TwiddlesOf(d, n);
    for (std::int32_t s = 0; s < size; s += 4 * d) InverseBlock(T + s, d, w);
  }
  if (size >= 64) {
    StreamPassAt<false, 16>(T, size, n);
    StreamPassAt<false, 8>(T, size, n);
    StreamPassAt<false, 4>(T, size, n);
    StreamPassAt<false, 2>(T, size, n);
  }
  InverseTail(T, size);
}

// Release, step by step as stated: x = T[r] * scale + 0.5 + carry in
// extended, rounded to double; carry = Floor / Trunc of x * 10^-4; limb =
// Trunc(x - 10000 carry).  Slot rev(i) holds N z[(N - i) mod N], so
// coefficient c is read from slot rev(N - c); the reversal is computed
// instead of walked by the cursor steps, which reach the same slots.  The
// carry is held in 64 bits: coefficients reach about 5.2e13 (all-9999
// factors at the largest length), where a 32-bit carry would overflow and
// corrupt the product; wherever a 32-bit carry fits, the results agree.
void ReleaseAsStated(const TransformBuffer& Buffer, FixedNumber& Number) {
  const double* T = Buffer.data();
  const std::int32_t h = FftLength / 2;
  const double scale = 1.0 / FftLength;
  const double bound = CoefficientBound(h);
  const auto coefficient = [&](std::int32_t i) {
    const double y = T[Reverse(static_cast<std::uint32_t>(i), FftLog)];
    if (!(std::fabs(y * scale) <= bound)) throw EComputationError(QT_TRANSLATE_NOOP("EngineError", "積の係数が範囲外です"));
    return y;
  };
  std::int64_t carry = 0;
  std::int32_t i = h + 7;
  for (int g = 0; g < 6; ++g, --i) {  // guard coefficients H-7 .. H-2
    const double y = coefficient(i);
    const double x = Store(static_cast<long double>(y) * scale + 0.5L + static_cast<long double>(carry));
    carry = static_cast<std::int64_t>(std::floor(static_cast<long double>(x) * kTenThousandth));
  }
  for (std::int32_t j = 0; j < h; ++j, --i) {  // kept coefficients H-1 .. N-2
    const double y = coefficient(i);
    const double x = Store(static_cast<long double>(y) * scale + 0.5L + static_cast<long double>(carry));
    carry = static_cast<std::int64_t>(static_cast<long double>(x) * kTenThousandth);
    Number[j] = static_cast<Limb>(
        static_cast<std::int64_t>(static_cast<long double>(x) - static_cast<long double>(10000 * carry)));
  }
}

// Calls f(i, rev(i)) for i = from, from-1, ..., to (from < 2^bits): the low
// eight bits of i, reversed, are the top eight of rev(i), so within each run
// of 256 indices one table lookup joins the reversed rest.
template <typename F>
inline void ForEachReversedDown(std::int32_t from, std::int32_t to, int bits, F&& f) {
  if (bits < 8) {
    for (std::int32_t i = from; i >= to; --i) f(i, Reverse(static_cast<std::uint32_t>(i), bits));
    return;
  }
  const int shift = bits - 8;
  const std::uint8_t* r8 = kByteReversal.value;
  std::int32_t i = from;
  while (i >= to) {
    const std::uint32_t rest = Reverse(static_cast<std::uint32_t>(i) >> 8, shift);
    const std::int32_t runEnd = std::max(to, i & ~255);
    for (; i >= runEnd; --i) f(i, (std::uint32_t{r8[i & 255]} << shift) | rest);
  }
}

// The same release with the carry chain in integers, for the usual case that
// every coefficient is clearly near an integer.  With w = T[r] * scale + 0.5
// in extended (the stated first sum), suppose w >= 0, R = floor(w) < 2^46
// and the fraction f = w - R in [1/8, 7/8].  Then for the integer carry
// c >= 0 of the stated release (I = R + c < 2^47):
//   x = round53(round64(w + c)) = I + f' with |f' - f| < 2^-18 + 2^-7, so
//     floor(x) = I and f' lies in (0.1, 0.9);
//   x * 10^-4 in extended differs from (I + f')/10^4 by less than 2^-28,
//     while (I + f')/10^4 lies at least 10^-5 from any integer, so Floor and
//     Trunc both give I div 10000;
//   x - 10000 (I div 10000) = (I mod 10000) + f' exactly, truncated to
//     I mod 10000.
// So the stated release is I = R + c, carry = I div 10000, limb = I mod
// 10000.  The bounds are checked on z = T[r] * scale + 0.5 in double, which
// lies within 2^-7 + 2^-18 of w below 2^46: a fraction of z in [0.15, 0.85]
// puts that of w in [1/8, 7/8], and then floor(w) = floor(z).  Returns
// false, having written only limbs that the stated release rewrites, when a
// coefficient falls outside these bounds.
// One coefficient of the chain: z = T[r] * scale + 0.5 checked as above,
// then I = R + c, c = I div 10000, and limb j = I mod 10000 when j >= 0.
struct IntegerRelease {
  double scale;
  double limit;
  bool outside = false;

  inline void Step(double y, std::uint64_t& carry, Limb* limb) {
    const double z = y * scale + 0.5;
    const bool inRange = z >= 0.0 && z < limit;  // false for NaN
    const double zc = inRange ? z : 0.0;
    const std::int64_t r = static_cast<std::int64_t>(zc);  // floor of a non-negative zc
    const double f = zc - static_cast<double>(r);           // exact
    outside |= !inRange || !(f >= 0.15 && f <= 0.85);
    const std::uint64_t v = static_cast<std::uint64_t>(r) + carry;  // I = R + c
    carry = v / 10000;
    if (limb != nullptr) *limb = static_cast<Limb>(v - 10000 * carry);  // 0 .. 9999
  }

  // R of the eight values line[0], line[2], .., line[14] into r[0 .. 7],
  // two at a time in SSE2 double arithmetic (z with the same roundings as
  // Step's), their checks gathered into `inside`.  R is z - 0.5 rounded to
  // the nearest integer (adding and taking away 1.5 2^52 rounds any value
  // below 2^51 in magnitude to an integer).  For 1/4 <= z < 2^46, z - 0.5 is
  // exact, so R = floor(z) except when z is an integer (a tie: R = z or
  // z - 1, f = z - R = 0 or 1); for z in [0.15, 1/4) the rounded z - 0.5
  // lies in [-0.35, -0.25] and R = 0 = floor(z).  So wherever f is in
  // [0.15, 0.85] and z in range, R and f are Step's floor and fraction, and
  // elsewhere both refuse the value: a line passes exactly when Step's
  // checks would, with Step's R.
  __m128d inside = _mm_castsi128_pd(_mm_set1_epi32(-1));
  inline void Line(const double* line, std::uint64_t* r) {
    const __m128d vscale = _mm_set1_pd(scale);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d magic = _mm_set1_pd(6755399441055744.0);  // 1.5 2^52
    for (int p = 0; p < 4; ++p) {
      const __m128d y = _mm_unpacklo_pd(_mm_loadu_pd(line + 4 * p), _mm_loadu_pd(line + 4 * p + 2));
      const __m128d z = _mm_add_pd(_mm_mul_pd(y, vscale), half);
      const __m128d t = _mm_add_pd(_mm_sub_pd(z, half), magic);
      const __m128d f = _mm_sub_pd(z, _mm_sub_pd(t, magic));
      const __m128d ok = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(z, _mm_setzero_pd()), _mm_cmplt_pd(z, _mm_set1_pd(limit))),
                                    _mm_and_pd(_mm_cmpge_pd(f, _mm_set1_pd(0.15)), _mm_cmple_pd(f, _mm_set1_pd(0.85))));
      inside = _mm_and_pd(inside, ok);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 2 * p),
                       _mm_sub_epi64(_mm_castpd_si128(t), _mm_castpd_si128(magic)));
    }
  }
  bool LinesInside() const { return _mm_movemask_pd(inside) == 3; }
};

// The chain is exact integer arithmetic, so its limbs are the base-10000
// digits of the sum of all R (guards included, the carry out of the top
// dropped), however the sum is grouped.  It is therefore cut in eight
// segments of S = H/8 coefficients, i = s S + o for segment s and offset o
// (i < H): their slots rev(i) = 16 rev(o) + 2 rev3(s) share two cache lines
// for each o, so the eight chains are walked side by side, each line read
// once instead of eight times far apart, and their divisions overlap.  Each
// segment starts with carry 0 (the lowest with the guards' carry); then,
// lowest segment first, the carry out of a segment is added into the next
// one's limbs, where it dies out after a few limbs (further only through
// limbs 9999), and what is left joins that segment's own carry out.  The
// same holds for the 128 shorter chains of the longer lengths.
bool ReleaseByIntegers(const TransformBuffer& Buffer, FixedNumber& Number) {
  const double* T = Buffer.data();
  const std::int32_t h = FftLength / 2;
  // 2^46, or the coefficient bound where that is lower, so that a refused
  // coefficient always reaches the stated steps and their check.
  IntegerRelease chain{1.0 / FftLength, std::min(70368744177664.0, CoefficientBound(h))};
  // Unsigned, so that a coefficient out of bounds cannot overflow a chain
  // before the call is abandoned; within bounds every sum is below 2^48.
  constexpr std::int32_t kSegments = 8;
  constexpr std::int32_t kMostChains = 8 * 16;
  std::uint64_t carry[kMostChains] = {};
  const auto limbOf = [&](std::int32_t i) -> Limb* {
    const std::int32_t j = h + 1 - i;  // limb index, negative for guards
    return j >= 0 ? &Number[j] : nullptr;
  };
  // i = H-1 .. 2 in `chains` chains of L coefficients, chain g taking i = gL
  // .. gL+L-1 (g = 0 stops before i = 2): eight segments of S = H/8, or from
  // length 2^12 on each segment cut in sixteen.
  const std::int32_t S = h / kSegments;
  const int offsetBits = FftLog - 4;
  const bool tiled = offsetBits >= 8;
  const std::int32_t chains = tiled ? kMostChains : kSegments;
  const std::int32_t L = h / chains;
  // Coefficients H-7 .. H (the six guards, limbs 0 and 1) at i = H+7 .. H,
  // into the lowest chain's carry.
  for (std::int32_t i = h + 7; i >= h; --i) {
    chain.Step(T[Reverse(static_cast<std::uint32_t>(i), FftLog)], carry[chains - 1], limbOf(i));
  }
  constexpr std::uint32_t kRev3[kSegments] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (tiled) {
    // With o = hi 2^(b-4) + mid 2^4 + lo (b = offsetBits, hi and lo of four
    // bits), rev(o) = rev4(lo) 2^(b-4) + rev(mid) 2^4 + rev4(hi): for one mid
    // and lo the sixteen hi read one run of 16 consecutive pairs of lines (2
    // KiB), and the sixteen lo of one mid sixteen such runs.  Chain g = 16 s
    // + hi takes offset o of segment s, so each run gives each of the 128
    // chains its next coefficient, and the buffer is read run by run instead
    // of two lines at a time at bit-reversed places.
    constexpr std::uint8_t kRev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    const int midBits = offsetBits - 8;
    const auto runOf = [&](std::int32_t mid, std::int32_t lo) {
      return T + 16 * ((std::uint32_t{kRev4[lo]} << (offsetBits - 4)) |
                       (Reverse(static_cast<std::uint32_t>(mid), midBits) << 4));
    };
    // The sixteen limbs of one mid of each chain are consecutive; they are
    // gathered here and written out together, since the chains' limbs lie a
    // power of two apart and would evict each other a limb at a time.
    alignas(64) Limb limbs[kMostChains][16];
    for (std::int32_t mid = (1 << midBits) - 1; mid >= 0; --mid) {
      for (std::int32_t lo = 15; lo >= 0; --lo) {
        const double* run = runOf(mid, lo);
        const double* next = lo > 0 ? runOf(mid, lo - 1) : mid > 0 ? runOf(mid - 1, 15) : run;
        for (std::int32_t hi = 0; hi < 16; ++hi) {
          __builtin_prefetch(next + 16 * hi);
          __builtin_prefetch(next + 16 * hi + 8);
          if (hi == 0 && mid == 0 && lo < 2) {
            // Chain 0 stops before i = 2 (i = lo here): the other chains'
            // coefficients of this line one by one.
            for (std::int32_t s = 1; s < kSegments; ++s) {
              chain.Step(T[Reverse(static_cast<std::uint32_t>(s * S + lo), FftLog)], carry[16 * s],
                         &limbs[16 * s][15 - lo]);
            }
            continue;
          }
          std::uint64_t r[kSegments];  // R of the value at line[2 j] in r[j]
          chain.Line(run + 16 * kRev4[hi], r);
          for (std::int32_t s = 0; s < kSegments; ++s) {
            std::uint64_t& c = carry[16 * s + hi];
            const std::uint64_t v = r[kRev3[s]] + c;  // I = R + c
            c = v / 10000;
            limbs[16 * s + hi][15 - lo] = static_cast<Limb>(v - 10000 * c);
          }
        }
      }
      // Sixteen limbs of one chain are 32 bytes, copied in place rather than
      // through a library call; only the top chain's stop below limb H.
      for (std::int32_t g = 0; g < kMostChains; ++g) {
        const std::int32_t first = h + 1 - g * L - mid * 16 - 15;  // limb of lo = 15
        if (h - first >= 16) {
          std::memcpy(&Number[first], limbs[g], sizeof limbs[g]);
        } else {
          std::copy(limbs[g], limbs[g] + (h - first), &Number[first]);
        }
      }
    }
    chain.outside |= !chain.LinesInside();
  } else {
    // Offsets 1 and 0 are left to the end, where segment 0 (and at S = 1
    // segment 1) stops before i = 2.
    constexpr std::int32_t kAhead = 64;  // offsets fetched ahead of their use
    if (S > 2) {
      ForEachReversedDown(S - 1, 2, offsetBits, [&](std::int32_t o, std::uint32_t ro) {
        if (o >= 2 + kAhead) {
          const double* next = T + 16 * Reverse(static_cast<std::uint32_t>(o - kAhead), offsetBits);
          __builtin_prefetch(next);
          __builtin_prefetch(next + 8);
        }
        std::uint64_t r[kSegments];  // R of the value at line[2 j] in r[j]
        chain.Line(T + 16 * ro, r);
        for (std::int32_t s = 0; s < kSegments; ++s) {
          const std::uint64_t v = r[kRev3[s]] + carry[s];  // I = R + c
          carry[s] = v / 10000;
          Number[h + 1 - (s * S + o)] = static_cast<Limb>(v - 10000 * carry[s]);
        }
      });
      chain.outside |= !chain.LinesInside();
    }
    for (std::int32_t o = std::min(S - 1, 1); o >= 0; --o) {
      for (std::int32_t s = 0; s < kSegments; ++s) {
        const std::int32_t i = s * S + o;
        if (i >= 2) chain.Step(T[Reverse(static_cast<std::uint32_t>(i), FftLog)], carry[s], limbOf(i));
      }
    }
  }
  if (chain.outside) return false;
  // Chain g holds limbs h+2-(g+1)L .. h+1-gL (the top one cut at H-1).
  for (std::int32_t g = chains - 2; g >= 0; --g) {
    std::uint64_t c = carry[g + 1];
    const std::int32_t top = std::min(h - 1, h + 1 - g * L);
    for (std::int32_t j = h + 2 - (g + 1) * L; c != 0 && j <= top; ++j) {
      const std::uint64_t v = static_cast<std::uint64_t>(Number[j]) + c;
      c = v / 10000;
      Number[j] = static_cast<Limb>(v - 10000 * c);
    }
    carry[g] += c;
  }
  return true;
}

// The passes of one transform at length n: per block of half-width d, two
// additions for T[0] and T[2d] and six additions and four multiplications
// for each k = 1 .. d-1; the inverse also doubles T[d] and T[3d] (two
// multiplications) and ends with n additions in its final pairs.  The
// forward first pass and pass of half-width 1 are made by the load in exact
// double arithmetic, with no x87 operation.
void CountPasses(std::int32_t n, bool inverse) {
  for (std::int32_t d = inverse ? 1 : 2; 4 * d <= n; d *= 2) {
    const std::int64_t blocks = n / (4 * d);
    X87Operations.additions += blocks * (2 + 6 * std::int64_t{d - 1});
    X87Operations.multiplications += blocks * ((inverse ? 2 : 0) + 4 * std::int64_t{d - 1});
  }
  if (inverse) X87Operations.additions += n;
}

}  // namespace

TransformBlocks CacheBlocksOfProcessor() {
  // Half of each cache, in doubles; 32 KiB and 512 KiB where the system does
  // not say.
  const auto half = [](int name, long fallback) {
    const long bytes = sysconf(name);
    return static_cast<std::int32_t>(std::min<long>(bytes > 0 ? bytes : fallback, 1L << 30) / 16);
  };
  return TransformBlocks{half(_SC_LEVEL1_DCACHE_SIZE, 32L << 10), half(_SC_LEVEL2_CACHE_SIZE, 512L << 10)};
}

void BuildCosTable() {
  // Angles (j * 2pi)/N at a length N are those of 2j at 2N: doubling j
  // doubles the extended product j * 2pi exactly and N is a power of two.
  // So the table of a length is a strided subset of the table of any longer
  // one: the longest table built so far is kept, and a shorter build copies
  // the same values from it instead of taking the cosines again.
  static std::int32_t longestLength = 0;
  const std::int32_t n = FftLength;
  if (n > longestLength) {
    for (std::int32_t j = 0; j <= n / 4; ++j) {
      long double angle = (static_cast<long double>(j) * kTwoPi) / n;
      LongestCosTable[j] = Store(std::cos(angle));
    }
    longestLength = n;
  }
  const std::int32_t stride = longestLength / n;
  for (std::int32_t j = 0; j <= n / 4; ++j) CosTable[j] = LongestCosTable[j * stride];
  const std::int32_t q4 = n / 4;
  for (std::int32_t d = 1; d <= q4 / 8; d *= 2) {
    const std::int32_t q = n / (4 * d);
    for (std::int32_t k = 0; k < d; ++k) {
      TwiddlePairs[2 * (d + k)] = CosTable[k * q];
      TwiddlePairs[2 * (d + k) + 1] = CosTable[q4 - k * q];
    }
  }
}

void ForwardTransform(const FixedNumber& Number, TransformBuffer& Buffer) {
  StepTimer timer(TransformStepTimes.load);
  double* T = Buffer.data();
  const std::int32_t n = FftLength;
  const std::int32_t h = n / 2;

  // Load and the first two passes at once.  Slot 2m holds limb rev(2m) =
  // rev'(m), the reversal of m in FftLog - 1 bits, and slot 2m+1 a zero of
  // the upper half (its reversal has the top bit set); the first pass then
  // stores a + 0 and a - 0, which are a itself for an integer limb a.  The
  // pass of half-width 1 then turns the block of slots 4j .. 4j+3, holding
  // x, x, y, y (x, y the limbs of m = 2j, 2j+1), into x + y, x, x - y, y:
  // sums of two limbs, exact in any precision, so they are formed here.
  const int bits = FftLog - 1;
  const auto store = [T](std::int32_t m, double x, double y) {  // m even
    T[2 * m] = x + y;
    T[2 * m + 1] = x;
    T[2 * m + 2] = x - y;
    T[2 * m + 3] = y;
  };
  if (bits < 8) {
    for (std::int32_t m = 0; m < h; m += 2) {
      store(m, static_cast<double>(Number[Reverse(static_cast<std::uint32_t>(m), bits)]),
            static_cast<double>(Number[Reverse(static_cast<std::uint32_t>(m + 1), bits)]));
    }
  } else if (bits >= 10) {
    // Tiles of 32 x 32 limbs: with m = a 2^(bits-5) + mid 2^5 + c (a, c of
    // five bits), rev'(m) = rev5(c) 2^(bits-5) + rev(mid) 2^5 + rev5(a).
    // For one mid, the limbs of each c are 32 neighbours (one cache line)
    // and the slots of each a one run of 128 doubles; the 32 lines, a long
    // power-of-two stride apart, are copied out whole before the writes
    // instead of being read a limb at a time while they evict each other.
    const int midBits = bits - 10;
    const std::uint8_t* r8 = kByteReversal.value;
    alignas(64) Limb tile[32][32];
    // Non-temporal stores need 16-byte alignment, which TransformX and
    // TransformY have (any other buffer takes the ordinary stores).
    const bool streamed = n > Blocks().outer && reinterpret_cast<std::uintptr_t>(T) % 16 == 0;
    for (std::uint32_t mid = 0; mid < (std::uint32_t{1} << midBits); ++mid) {
      const std::uint32_t middle = Reverse(mid, midBits) << 5;
      for (std::uint32_t c = 0; c < 32; ++c) {
        const Limb* line = Number.data() + ((std::uint32_t{r8[c]} >> 3) << (bits - 5) | middle);
        std::copy(line, line + 32, tile[c]);
      }
      for (std::uint32_t a = 0; a < 32; ++a) {
        const std::uint32_t ra = std::uint32_t{r8[a]} >> 3;
        const std::int32_t m0 = static_cast<std::int32_t>(a << (bits - 5) | mid << 5);
        if (!streamed) {
          for (std::int32_t c = 0; c < 32; c += 2) {
            store(m0 + c, static_cast<double>(tile[c][ra]), static_cast<double>(tile[c + 1][ra]));
          }
          continue;
        }
        // Longer buffers leave the cache before their passes reach them, so
        // the same four values are written past it (no read of the old
        // lines first); the fence below orders them before the passes.
        for (std::int32_t c = 0; c < 32; c += 2) {
          const double x = tile[c][ra];
          const double y = tile[c + 1][ra];
          _mm_stream_pd(T + 2 * (m0 + c), _mm_set_pd(x, x + y));
          _mm_stream_pd(T + 2 * (m0 + c) + 2, _mm_set_pd(y, x - y));
        }
      }
    }
  } else {
    // The low eight bits of m, reversed, are the top eight of rev'(m): one
    // table lookup per slot pair joins the reversed rest of each run of 256.
    // Runs are taken in the order of their reversed rest, so that successive
    // runs read neighbouring limbs from the same cache lines.
    const int shift = bits - 8;
    const std::uint8_t* r8 = kByteReversal.value;
    for (std::uint32_t rest = 0; rest < (std::uint32_t{1} << shift); ++rest) {
      const std::int32_t run = static_cast<std::int32_t>(Reverse(rest, shift)) << 8;
      for (std::int32_t lo = 0; lo < 256; lo += 2) {
        store(run + lo, static_cast<double>(Number[(std::uint32_t{r8[lo]} << shift) | rest]),
              static_cast<double>(Number[(std::uint32_t{r8[lo + 1]} << shift) | rest]));
      }
    }
  }
  _mm_sfence();
  timer.Next(&TransformStepTimes.forwardPasses);
  ForwardPasses(T, n, n);
  CountPasses(n, false);
}

void MultiplyTransforms(TransformBuffer& Result, const TransformBuffer& Left,
                        const TransformBuffer& Right) {
  const StepTimer timer(TransformStepTimes.multiply);
  const std::int32_t n = FftLength;
  const std::int32_t h = n / 2;
  Result[0] = Store(static_cast<long double>(Left[0]) * Right[0]);
  for (std::int32_t j = 1; j < h; ++j) {
    double lr = Left[j];
    double li = Left[n - j];
    double rr = Right[j];
    double ri = Right[n - j];
    Result[j] = Store(static_cast<long double>(lr) * rr - static_cast<long double>(li) * ri);
    Result[n - j] = Store(static_cast<long double>(lr) * ri + static_cast<long double>(rr) * li);
  }
  Result[h] = Store(static_cast<long double>(Left[h]) * Right[h]);
  X87Operations.additions += 2 * std::int64_t{h - 1};
  X87Operations.multiplications += 2 + 4 * std::int64_t{h - 1};
}

void InverseTransform(TransformBuffer& Buffer, FixedNumber& Number) {
  StepTimer timer(TransformStepTimes.inversePasses);
  InversePasses(Buffer.data(), FftLength, FftLength);
  timer.Next(&TransformStepTimes.release);
  CountPasses(FftLength, true);
  if (!ReleaseByIntegers(Buffer, Number)) {
    ++StatedReleaseCount;
    ReleaseAsStated(Buffer, Number);
    // Per coefficient (six guards, H kept): x = y scale + 0.5 + carry and the
    // carry's product with 10^-4; each kept limb one more subtraction.
    X87Operations.additions += 2 * std::int64_t{FftLength / 2 + 6} + FftLength / 2;
    X87Operations.multiplications += 2 * std::int64_t{FftLength / 2 + 6};
  }
}

}  // namespace agm
