#include "arctan/groups.h"

#include <cmath>

#include "arctan/lane_kernels.h"
#include "platform/files.h"

namespace arctan {

std::int32_t GroupBuffer[kGroupBufferEntries];

namespace {

constexpr std::uint64_t kGroup = 100000000;  // 10^8, one group of 8 decimals
constexpr int kProductShift = 37;            // W = floor(10^8·2^37 / B)
constexpr int kCarryShift = 40;              // V = floor(2^40 / B)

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
// The blocks of a sweep go through the lane kernels (arctan/lane_kernel_bodies.h):
// 4, 8 or 16 limbs at a time in 32-bit lanes, by the chosen lane width.
//
// The last limbs of a sweep (fewer than a block) use integer reciprocals:
// W = floor(10^8·2^37 / B), x·W < 10^8·2^37 < 2^64, and since x < 2^37,
// floor(x·W / 2^37) is the quotient or one less; V = floor(2^40 / B) for c.
template <bool kBaseAboveGroup>
class GroupSweep {
 public:
  explicit GroupSweep(std::int32_t base)
      : B(base),
        W((kGroup << kProductShift) / static_cast<std::uint64_t>(base)),
        V((std::uint64_t{1} << kCarryShift) / static_cast<std::uint64_t>(base)),
        lanes(SweepBaseOf(base)) {}

  // Accumulator[0..A] as described above, the chosen lane width's blocks
  // first.
  void Run(std::int32_t A, const LaneKernels& kernels) {
    SweepCarries carries;
    const std::int32_t rest = kBaseAboveGroup ? kernels.sweepAbove(lanes, A, carries)
                                              : kernels.sweepBelow(lanes, A, carries);
    RunSingly(rest, carries);
  }

 private:
  // Limbs i..1 one at a time, then limb 0.
  void RunSingly(std::int32_t i, const SweepCarries& carries) {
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

  std::int32_t B;
  std::uint64_t W;  // floor(10^8·2^37 / B)
  std::uint64_t V;  // floor(2^40 / B)
  SweepBase lanes;
};

// Quotient and remainder by B of t < 2^63 from M = floor((2^64 − 1)/B):
// floor(t·M / 2^64) falls short of t/B by less than t/2^64 + t/(B·2^64) < 1,
// so one comparison settles it.
class BaseDivision {
 public:
  explicit BaseDivision(std::int32_t base)
      : B(static_cast<std::uint64_t>(base)), M(~std::uint64_t{0} / static_cast<std::uint64_t>(base)) {}

  std::uint64_t Divide(std::uint64_t t, std::uint64_t& remainder) const {
    std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * M) >> 64);
    remainder = t - q * B;
    if (remainder >= B) {
      ++q;
      remainder -= B;
    }
    return q;
  }

 private:
  std::uint64_t B;
  std::uint64_t M;
};

// Two sweeps, limbs 1..A and then 1..A2 (A2 ≤ A), in one walk from limb A2 up.
//
// The first sweep's limbs need not be normalised: the second sweep takes
// 10^8 times the first one's fraction, and any limbs of the same value give
// the same product, as long as the first sweep's integer part is counted with
// it.  Write 10^8·x_i = q_i·B + r_i for the first sweep (q_i the quotient or
// one less, as long as the pair is exact) and y_i = r_i + q_{i+1}; then the
// first sweep's value is q_1 + Σ y_i·B^−i.  Its limbs A2+1..A are dropped
// before the second sweep, normalised; they take no carry from below A but
// pass one up into limb A2, so they are done first, one at a time and
// normalised as the single sweep does, and what they pass up is the carry
// the walk starts with (at most 10^8).  The second sweep splits 10^8·y_i the
// same way and normalises its limbs; its value is 10^8·(q_1 + Σ y_i·B^−i) =
// 10^8·(g1 + F1) with g1 the first group and F1 < 1 the kept fraction, so
// the carry T into limb 0 is 10^8·g1 + g2: the two groups are T div 10^8 and
// T mod 10^8, and the limbs, normalised, are those of the two single sweeps.
class PairSweep {
 public:
  explicit PairSweep(std::int32_t base) : B(base), division(base), lanes(PairBaseOf(base)) {}

  // Both sweeps go through the lanes for this base.
  bool InLanes() const { return lanes.inLanes; }

  // Limbs 1..A2 as after both sweeps; returns T = 10^8·g1 + g2.
  std::uint64_t Run(std::int32_t A, std::int32_t A2, const LaneKernels& kernels) {
    std::uint64_t carry = 0;  // passed up from limb i+1, sweep and normalisation together
    for (std::int32_t i = A; i > A2; --i) {
      std::uint64_t r = 0;
      const std::uint64_t q = division.Divide(kGroup * static_cast<std::uint32_t>(Accumulator[i]), r);
      std::uint64_t dropped = 0;  // the limb after the first sweep
      carry = q + division.Divide(r + carry, dropped);
    }
    PairCarries carries;
    const std::int32_t rest = B > static_cast<std::int32_t>(kGroup)
                                  ? kernels.pairAbove(lanes, A2, static_cast<std::uint32_t>(carry), carries)
                                  : kernels.pairBelow(lanes, A2, static_cast<std::uint32_t>(carry), carries);
    return RunSingly(rest, carries);
  }

 private:
  std::uint64_t RunSingly(std::int32_t i, const PairCarries& carries) {
    std::uint64_t first = carries.first;
    std::uint64_t second = carries.second;
    std::uint64_t n = carries.n;
    for (; i >= 1; --i) {
      std::uint64_t r1 = 0;
      const std::uint64_t q1 = division.Divide(kGroup * static_cast<std::uint32_t>(Accumulator[i]), r1);
      std::uint64_t r2 = 0;
      const std::uint64_t q2 = division.Divide(kGroup * (r1 + first), r2);
      std::uint64_t limb = 0;
      const std::uint64_t carry = division.Divide(r2 + second + n, limb);
      Accumulator[i] = static_cast<std::int32_t>(limb);
      first = q1;
      second = q2;
      n = carry;
    }
    return kGroup * first + second + n;
  }

  std::int32_t B;
  BaseDivision division;
  PairBase lanes;
};

}  // namespace

void ConvertToGroups(const SeriesShape& shape) {
  const std::int32_t lastGroup = DigitTarget / 8;
  const LaneKernels& kernels = LaneKernelsFor(ChosenLaneWidth());
  GroupSweep<true> sweepAbove(shape.B);
  GroupSweep<false> sweepBelow(shape.B);
  PairSweep pair(shape.B);
  const double step = static_cast<double>(8.0L / std::log10(static_cast<long double>(shape.B)));
  double X = shape.L;  // limbs that still carry information
  for (std::int32_t j = 0; j <= lastGroup; ++j) {
    GroupBuffer[j] = Accumulator[0];
    const std::int32_t A = static_cast<std::int32_t>(std::floor(X));  // −1 at the latest in the last group
    const double nextX = X - step;
    const std::int32_t A2 = static_cast<std::int32_t>(std::floor(nextX));
    if (pair.InLanes() && j < lastGroup && A2 >= 1) {
      // Sweeps j and j+1 together: group j+1 is stored here, group j+2 in limb 0.
      LastRunWork.conversionSteps += A + A2;
      const std::uint64_t T = pair.Run(A, A2, kernels);
      ++j;
      GroupBuffer[j] = static_cast<std::int32_t>(T / kGroup);
      Accumulator[0] = static_cast<std::int32_t>(T % kGroup);
      X = nextX - step;
      continue;
    }
    if (A > 0) LastRunWork.conversionSteps += A;
    if (shape.B > static_cast<std::int32_t>(kGroup)) {
      sweepAbove.Run(A, kernels);
    } else {
      sweepBelow.Run(A, kernels);
    }
    X = nextX;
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
