#include "arctan/groups.h"

#include <cmath>
#include <map>

#include "arctan/lane_kernels.h"
#include "platform/files.h"
#include "run/progress.h"

namespace arctan {

std::int32_t GroupBuffer[kGroupBufferEntries];

namespace {

constexpr std::uint64_t kGroup = 100000000;  // 10^8, one group of 8 decimals
constexpr int kProductShift = 37;            // W = floor(10^8·2^37 / B)
constexpr int kCarryShift = 40;              // V = floor(2^40 / B)
// Groups converted between two stop points: at most this many sweeps over
// at most 114,000 limbs.
constexpr std::int32_t kStopPointGroups = 64;

// One sweep at a time (GroupSweep), or several joined in one walk
// (JointSweeps, below) wherever the lanes take the base: the program's three
// bases always, but for the last groups of a conversion.
//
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
        V((std::uint64_t{1} << kCarryShift) / static_cast<std::uint64_t>(base)) {}

  // Accumulator[0..A] as described above, the chosen lane width's blocks
  // first.
  void Run(std::int32_t A, const LaneKernels& kernels) {
    SweepCarries carries;
    const std::int32_t rest = kBaseAboveGroup ? kernels.sweepAbove(B, A, carries)
                                              : kernels.sweepBelow(B, A, carries);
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

// Sweeps j .. j+k−1 (active lengths A_0 ≥ … ≥ A_{k−1}) in one walk from limb
// A_{k−1} up to limb 1.
//
// Only the last sweep's limbs need normalising: a sweep takes 10^8 times the
// fraction the one before left, and any limbs of the same value give the same
// product, as long as each sweep's integer part is counted with it.  Write
// 10^8·y_i = q_i·B + r_i (q_i the quotient or one less: any exact pair will
// do) and y'_i = r_i + q_{i+1}; the sweep's value is q_1 + Σ y'_i·B^−i, and
// the next sweep takes the y'_i.  By induction the last sweep's value is
// 10^{8k}·F minus what the dropped limbs took away, and the carry T it passes
// into limb 0, Σ_s 10^{8(k−1−s)}·q_1 of sweep s plus the normalisation carry,
// is 10^{8(k−1)}·g_1 + … + g_k: the k groups are T's digits in base 10^8 (each
// kept fraction lies below 1), and the normalised limbs are those of the k
// single sweeps.
//
// The limbs A_{k−1}+1 .. A_0 are dropped between the sweeps, normalised, and
// take no carry from limbs the walk does; they are done first, sweep by sweep
// and normalised as the single sweep does, and the carry each sweep of them
// passes into limb A_{k−1} (at most 10^8) is what the walk starts with.
class JointSweeps {
 public:
  explicit JointSweeps(std::int32_t base) : division(base), lanes(JointBaseOf(base)) {}

  // Sweeps joined by one walk; 0 where the lanes cannot take this base.
  int Count() const { return lanes.inLanes ? lanes.sweeps : 0; }

  // Limbs 1..A[Count()−1] as after the sweeps, and the groups they make.
  void Run(const std::int32_t* A, const LaneKernels& kernels, std::int32_t* groups) {
    const int k = lanes.sweeps;
    const std::int32_t walked = A[k - 1];
    JointCarries carries;
    for (int sweep = 0; sweep < k - 1; ++sweep) {
      std::uint64_t carry = 0;  // passed up from limb i+1, sweep and normalisation together
      for (std::int32_t i = A[sweep]; i > walked; --i) {
        std::uint64_t r = 0;
        const std::uint64_t q = division.Divide(kGroup * static_cast<std::uint32_t>(Accumulator[i]), r);
        std::uint64_t limb = 0;
        carry = q + division.Divide(r + carry, limb);
        Accumulator[i] = static_cast<std::int32_t>(limb);
      }
      carries.quotient[sweep] = carry;
    }
    const std::int32_t rest = lanes.B > static_cast<std::int32_t>(kGroup) ? kernels.jointAbove(lanes, walked, carries)
                                                                           : kernels.jointBelow(lanes, walked, carries);
    RunSingly(rest, carries, groups);
  }

 private:
  void RunSingly(std::int32_t i, JointCarries& carries, std::int32_t* groups) {
    const int k = lanes.sweeps;
    for (; i >= 1; --i) {
      std::uint64_t y = static_cast<std::uint32_t>(Accumulator[i]);
      for (int sweep = 0; sweep < k; ++sweep) {
        std::uint64_t r = 0;
        const std::uint64_t q = division.Divide(kGroup * y, r);
        y = r + carries.quotient[sweep];
        carries.quotient[sweep] = q;
      }
      std::uint64_t limb = 0;
      carries.n = division.Divide(y + carries.n, limb);
      Accumulator[i] = static_cast<std::int32_t>(limb);
    }
    // T in base 10^8, the carries passed up from the last sweep's place.
    carries.quotient[k - 1] += carries.n;
    for (int sweep = k - 1; sweep > 0; --sweep) {
      carries.quotient[sweep - 1] += carries.quotient[sweep] / kGroup;
      groups[sweep] = static_cast<std::int32_t>(carries.quotient[sweep] % kGroup);
    }
    groups[0] = static_cast<std::int32_t>(carries.quotient[0]);
  }

  BaseDivision division;
  JointBase lanes;
};

}  // namespace

void ConvertToGroups(const SeriesShape& shape) {
  const std::int32_t lastGroup = DigitTarget / 8;
  const LaneKernels& kernels = LaneKernelsFor(ChosenLaneWidth());
  GroupSweep<true> sweepAbove(shape.B);
  GroupSweep<false> sweepBelow(shape.B);
  JointSweeps joint(shape.B);
  const int k = joint.Count();
  const double step = static_cast<double>(8.0L / std::log10(static_cast<long double>(shape.B)));
  double X = shape.L;  // limbs that still carry information
  std::int32_t nextStopPoint = kStopPointGroups;
  for (std::int32_t j = 0; j <= lastGroup; ++j) {
    if (j >= nextStopPoint) {
      run::StopPoint();
      nextStopPoint = j + kStopPointGroups;
    }
    GroupBuffer[j] = Accumulator[0];
    std::int32_t A[kMaxJointSweeps];  // active lengths of sweeps j, j+1, …
    double nextX = X;
    for (int sweep = 0; sweep < (k > 0 ? k : 1); ++sweep) {
      A[sweep] = static_cast<std::int32_t>(std::floor(nextX));  // −1 at the latest in the last group
      nextX = nextX - step;
    }
    if (k > 0 && j + k - 1 <= lastGroup && A[k - 1] >= 1) {
      // Sweeps j .. j+k−1 together: groups j+1 .. j+k−1 are stored here, group
      // j+k in limb 0.
      for (int sweep = 0; sweep < k; ++sweep) LastRunWork.conversionSteps += A[sweep];
      std::int32_t groups[kMaxJointSweeps];
      joint.Run(A, kernels, groups);
      for (int sweep = 0; sweep < k - 1; ++sweep) GroupBuffer[j + 1 + sweep] = groups[sweep];
      Accumulator[0] = groups[k - 1];
      j += k - 1;
      X = nextX;
      continue;
    }
    if (A[0] > 0) LastRunWork.conversionSteps += A[0];
    if (shape.B > static_cast<std::int32_t>(kGroup)) {
      sweepAbove.Run(A[0], kernels);
    } else {
      sweepBelow.Run(A[0], kernels);
    }
    X = X - step;
  }
}

std::string TermFileName(std::int32_t m) { return "noxel" + std::to_string(m) + ".tmp"; }

namespace {

// The seals of the three term files, by m.
std::map<std::int32_t, TermSeal> TermSeals;

}  // namespace

void (*TermWriteHook)(std::int32_t m) = nullptr;

void WriteTermFile(std::int32_t m) {
  const std::int32_t records = DigitTarget / 8 + 1;
  const std::size_t count = records > 0 ? static_cast<std::size_t>(records) : 0;
  TermSeals.erase(m);
  platform::RecordFile file;
  file.Assign(TermFileName(m));
  file.Rewrite(4);
  file.BlockWrite(GroupBuffer, count);
  file.Close();
  TermCheck check;
  for (std::size_t i = 0; i < count; ++i) check.Add(GroupBuffer[i]);
  TermSeals[m] = TermSeal{file.Id(), check.Count(), check.Value()};
  if (TermWriteHook != nullptr) TermWriteHook(m);
}

bool TermFileSeal(std::int32_t m, TermSeal& seal) {
  const auto found = TermSeals.find(m);
  if (found == TermSeals.end()) return false;
  seal = found->second;
  return true;
}

}  // namespace arctan
