// FFT product engine of Noxel-2M: products of base-10000 fixed-point numbers
// by a real-input radix-2 transform in double precision.
//
// Buffers: TransformX and TransformY, 2^20 doubles each; slots 0 .. N-1 are
// used, N = FftLength (16 .. 2^20), H = N/2 = LimbCount, Q = N/4.  After
// ForwardTransform a buffer holds X_j = sum x_n exp(+2 pi i j n / N) of the
// number's H limbs followed by H zeros, packed: slot 0 X_0, slot j Re X_j and
// slot N-j Im X_j (1 <= j <= H-1), slot H X_H.  CosTable (2^18 + 1 doubles)
// holds cos(2 pi j / N) for j = 0 .. Q of the length it was built for; the
// sine of angle 2 pi t / N is CosTable[Q - t].
//
// Arithmetic: every expression is evaluated in x87 extended precision
// (long double) from double operands and rounded to double once, where it is
// stored.  Plain double arithmetic is not the same (double rounding), so the
// extended evaluation is part of the result.
//
// A product Dest = A*B keeps limbs H-1 .. 2H-2 of the exact 2H-limb product
// (same scaling as the inputs), with six guard coefficients below feeding
// their carries in; the integer part must stay below 10000.
#pragma once

#include <array>
#include <cstdint>

#include "agm/fixed_number.h"

namespace agm {

inline constexpr std::int32_t kMaxFftLength = 1 << 20;
inline constexpr std::int32_t kCosTableSize = (1 << 18) + 1;

using TransformBuffer = std::array<double, kMaxFftLength>;
using CosTableArray = std::array<double, kCosTableSize>;

extern TransformBuffer TransformX, TransformY;
extern CosTableArray CosTable;

// Number of InverseTransform calls whose release had a coefficient outside
// the bounds of the integer carry chain and went through the stated steps
// (both give the same limbs); for tests and benchmarks.
extern std::int64_t StatedReleaseCount;

// Cache blocks of the transforms, in slots: the passes run depth first down
// to blocks of `inner` slots, which make all their passes while they sit in
// the first-level data cache, and the load writes buffers longer than
// `outer` slots past the caches.  Taken at start-up from the running
// processor's first- and second-level data caches (half of each); read at
// every transform as powers of two (rounded down, 64 <= inner <= outer), and
// any such sizes give the same results, bit for bit (tests set several).
struct TransformBlocks {
  std::int32_t inner;
  std::int32_t outer;
};
extern TransformBlocks TransformCacheBlocks;
TransformBlocks CacheBlocksOfProcessor();

// x87 additions (subtractions included) and multiplications made by the
// transforms, the bin-by-bin products and the stated release since start-up.
// Counted per call from the loop bounds, so the loops carry no counter; the
// cosines of BuildCosTable and the integer release (no x87) are not included.
struct X87OperationCount {
  std::int64_t additions = 0;
  std::int64_t multiplications = 0;
};
extern X87OperationCount X87Operations;

// Processor time of the engine's steps since start-up, in seconds, counted
// only while TimeTransformSteps is set (benchmarks): the forward transforms'
// load (with the two exact passes) and their passes, the bin-by-bin
// products, the inverse transforms' passes and their release in base 10000.
struct TransformStepSeconds {
  double load = 0.0;
  double forwardPasses = 0.0;
  double multiply = 0.0;
  double inversePasses = 0.0;
  double release = 0.0;
};
extern bool TimeTransformSteps;
extern TransformStepSeconds TransformStepTimes;

// CosTable[j] = cos(j * 2pi / FftLength) for j = 0 .. FftLength/4, 2pi the
// extended constant; call after every change of FftLength.
void BuildCosTable();
// Buffer slots 0 .. N-1 = packed transform of Number's limbs 0 .. H-1 and H
// zeros.  Reads CosTable, FftLength, FftLog.
void ForwardTransform(const FixedNumber& Number, TransformBuffer& Buffer);
// Result = Left * Right bin by bin; any of the three may be the same buffer.
void MultiplyTransforms(TransformBuffer& Result, const TransformBuffer& Left,
                        const TransformBuffer& Right);
// Number limbs 0 .. H-1 = the product whose packed transform Buffer holds,
// rounded coefficient by coefficient and carried in base 10000.  Buffer is
// consumed.  Number may be a factor of the product.
void InverseTransform(TransformBuffer& Buffer, FixedNumber& Number);

}  // namespace agm
