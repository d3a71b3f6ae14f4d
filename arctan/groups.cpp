#include "arctan/groups.h"

#include <cmath>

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
// limb A down to 1, done in one loop: both walk from limb A towards limb 0,
// and the normalisation of limb i needs only the sweep of limbs i and i+1 and
// the normalisation carry of limb i+1, which are all done when limb i is
// reached.  Each limb therefore ends exactly as after the two passes.
//
// The division 10^8·x / B (x < B ≤ 2^30) uses W = floor(10^8·2^37 / B):
// x·W < 10^8·2^37 < 2^64, and 10^8·x/B − 1 < x·W/2^37 ≤ 10^8·x/B because
// x < 2^37, so h = floor(x·W / 2^37) is the quotient or one less, and one
// comparison of the remainder 10^8·x − h·B (0..2B−1) with B settles it.
//
// The normalisation of limb i adds the sweep carry c (< 10^8) of limb i+1 and
// the normalisation carry n of limb i+1 to the remainder r of limb i.  Where
// B < 10^8 the carry can be several times B, and the repeated subtraction of
// B amounts to the whole quotient of c by B plus at most two more: split
// c = a·B + b beside the dependent chain (V = floor(2^40 / B);
// c·V < 10^8·2^40/2^15 < 2^64, and the argument above holds with c < 2^40).
// Then r + b < 2B, n ≤ 10^8/B + 2 < B (B > 2^15), and the limb's carry is
// a plus 0, 1 or 2.
template <bool kBaseAboveGroup>
void MultiplyByGroup(std::int32_t A, std::uint64_t B, std::uint64_t W, std::uint64_t V) {
  std::uint64_t carry = 0;    // sweep carry of limb i+1, 0..10^8−1
  std::uint64_t pending = 0;  // normalisation carry of limb i+1, 0..10^8/B + 2
  for (std::int32_t i = A; i >= 1; --i) {
    const std::uint64_t x = static_cast<std::uint32_t>(Accumulator[i]);  // 0..B−1
    std::uint64_t q = (x * W) >> kProductShift;
    std::uint64_t r = x * kGroup - q * B;  // 0..2B−1
    if (r >= B) [[unlikely]] {  // h one short: at most once in 2^7 limbs
      ++q;
      r -= B;
    }
    // 0 ≤ r < B
    std::uint64_t a = 0;
    std::uint64_t b = carry;
    if constexpr (!kBaseAboveGroup) {
      a = (carry * V) >> kCarryShift;
      b = carry - a * B;  // 0..2B−1
      if (b >= B) [[unlikely]] {
        ++a;
        b -= B;
      }
    }
    // Limb i = (r + b + n) mod B, carry a + floor((r + b + n)/B).  n is a
    // few units at most, so it changes the carry only where the rest of r + b
    // lies within n of B: a rare branch, which keeps n off the dependent chain.
    std::uint64_t w = r + b;  // 0..2B−2
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(w >= B);
    std::uint64_t over = mask & 1;
    w -= B & mask;  // 0..B−1
    w += pending;
    if (w >= B) [[unlikely]] {
      w -= B;
      ++over;
    }
    Accumulator[i] = static_cast<std::int32_t>(w);
    pending = a + over;
    carry = q;
  }
  // Limb 0 was cleared, so its sweep leaves just the carry of limb 1.
  Accumulator[0] = static_cast<std::int32_t>(carry + pending);
}

}  // namespace

void ConvertToGroups(const SeriesShape& shape) {
  const std::int32_t lastGroup = DigitTarget / 8;
  const std::uint64_t B = static_cast<std::uint64_t>(shape.B);
  const std::uint64_t W = (kGroup << kProductShift) / B;
  const std::uint64_t V = (std::uint64_t{1} << kCarryShift) / B;
  const double step = static_cast<double>(8.0L / std::log10(static_cast<long double>(shape.B)));
  double X = shape.L;  // limbs that still carry information
  for (std::int32_t j = 0; j <= lastGroup; ++j) {
    GroupBuffer[j] = Accumulator[0];
    const std::int32_t A = static_cast<std::int32_t>(std::floor(X));  // −1 at the latest in the last group
    if (B > kGroup) {
      MultiplyByGroup<true>(A, B, W, V);
    } else {
      MultiplyByGroup<false>(A, B, W, V);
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
