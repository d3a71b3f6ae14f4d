#include "arctan/series.h"

#include <cmath>
#include <string>

#include "arctan/groups.h"

namespace arctan {

std::int32_t DigitTarget = 0;
std::int32_t Accumulator[kAccumulatorLimbs];

namespace {

// One term coef·p[e]·B^−s / d: its long division starts at limb s with the
// dividend coef·p[e] (below 2^32).
struct Term {
  std::uint32_t d;
  std::int32_t s;
  std::uint64_t dividend;
};

// Long division of one term by its invariant odd divisor d, one limb per call.
//
// The plain division takes, for every limb after the first, the dividend
// r = ρ·B (ρ < d the previous remainder) to the quotient q = floor(ρ·B / d)
// and the remainder ρ·B mod d.  Here the remainder is kept lazily as
// u = ρ + c·d, c ∈ {0, 1}, so u < 2d < 2^32, and held scaled as X = u·2^32.
// With W = floor(B·2^32 / d) (below 2^62, as B ≤ 2^30):
//   h  = floor(X·W / 2^64) = floor(u·W / 2^32).
//   Since B·2^32/d − 1 < W ≤ B·2^32/d and u < 2^32,
//   u·B/d − 1 < u·W/2^32 ≤ u·B/d, so h ∈ {Q − 1, Q} with
//   Q = floor(u·B / d) = c·B + q (u·B/d = ρ·B/d + c·B, and c·B is whole).
//   u' = u·B − h·d = (ρ·B mod d) + (Q − h)·d: the next lazy remainder with
//   c' = Q − h ∈ {0, 1}.  u' < 2d, so X' = u'·2^32 < 2^64, and
//   X' = X·B − h·(d·2^32) taken modulo 2^64 is exact.
//   c' = (X' ≥ d·2^32), and the limb's quotient is q = Q − c·B = h + c' − c·B.
// So every quotient is exactly the plain division's, for any d < 2^31 (the
// program's divisors stay below 2^21).  The dependent chain from X to X' is one
// high product, one low product and a subtraction; the quotient and the flag
// are formed beside it.  The first limb, whose dividend coef·p[e] may exceed d,
// takes one hardware division per term.
class Division {
 public:
  // Quotient of the term's first limb; sets up the chain for the next ones.
  std::int64_t Start(const Term& term, std::uint64_t base) {
    const std::uint64_t d = term.d;
    base_ = base;
    reciprocal_ = (base << 32) / d;
    scaledDivisor_ = d << 32;
    scaled_ = (term.dividend % d) << 32;
    lazy_ = 0;
    return static_cast<std::int64_t>(term.dividend / d);
  }

  // Quotient of the next limb, 0..B−1.
  std::int64_t Next() {
    const std::uint64_t h =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(scaled_) * reciprocal_) >> 64);
    const std::uint64_t next = scaled_ * base_ - h * scaledDivisor_;  // u'·2^32, u' < 2d
    const std::uint64_t lazyNext = next >= scaledDivisor_ ? 1 : 0;
    const std::int64_t q = static_cast<std::int64_t>(h + lazyNext - (lazy_ ? base_ : 0));
    scaled_ = next;
    lazy_ = lazyNext;
    return q;
  }

 private:
  std::uint64_t base_ = 0;
  std::uint64_t reciprocal_ = 0;     // floor(B·2^32 / d)
  std::uint64_t scaledDivisor_ = 0;  // d·2^32
  std::uint64_t scaled_ = 0;         // X = u·2^32
  std::uint64_t lazy_ = 0;           // c
};

// Accumulator = normalised form of its limbs: limbs 1..L into 0..B−1, carries
// and borrows passed up, limb 0 (the integer part) never reduced.  On entry
// limbs lo..L lie in −2..B+1 and limbs 1..lo−1 in 0..B−1.
void Normalise(std::int32_t lo, std::int32_t L, std::int32_t B) {
  std::int32_t carry = 0;  // −1..1
  std::int32_t j = L;
  for (; j >= 1; --j) {
    const std::int32_t v = Accumulator[j] + carry;  // −3..B+2
    carry = (v >= B ? 1 : 0) - (v < 0 ? 1 : 0);
    Accumulator[j] = v - carry * B;
    if (carry == 0 && j <= lo) return;
  }
  Accumulator[0] += carry;
}

// Accumulator[0..L] += Σ ±(term t cut off below limb L), the signs +, −, +, −
// in the order of terms[], then normalised.  Every term starts at a limb
// s ≤ L, and the starts do not decrease.
//
// The terms run side by side, limb by limb, so their division chains overlap.
// The result cannot differ from adding each term and passing its carries
// before the next one (the order of the series): both leave the same value,
// Σ limb_i·B^−i over limbs 0..L (no carry ever comes from beyond L), and both
// leave limbs 1..L in 0..B−1; a value has only one such form, the integer part
// in limb 0 taking the rest.  Sums are formed in 64 bits: a limb plus two
// quotients minus two lies in (−2B, 3B), which 32 bits cannot hold when B is
// near 2^30.  The carry of each such sum, −2..2, is settled at once into the
// limb above, still in a register; the limbs are left in −2..B+1 for the
// closing pass.
template <int T>
void AddTerms(const Term* terms, std::int32_t L, std::int32_t B) {
  const std::int64_t base = B;
  Division division[T];
  const std::int32_t first = terms[0].s;
  const std::int32_t last = terms[T - 1].s;
  std::int64_t above = Accumulator[first - 1];  // limb j−1, not yet stored

  auto settle = [&](std::int32_t j, std::int64_t delta) {
    const std::int64_t v = Accumulator[j] + delta;  // (−2B, 3B)
    const std::int64_t c = (v >= base) + (v >= 2 * base) - (v < 0) - (v < -base);  // floor(v / B)
    Accumulator[j - 1] = static_cast<std::int32_t>(above + c);  // −2..B+1
    above = v - c * base;                                        // 0..B−1
  };

  // Limbs first..last: the terms that start there or before.
  for (std::int32_t j = first; j <= last; ++j) {
    std::int64_t delta = 0;
    for (int t = 0; t < T; ++t) {
      std::int64_t q = 0;
      if (j == terms[t].s) {
        q = division[t].Start(terms[t], static_cast<std::uint64_t>(B));
      } else if (j > terms[t].s) {
        q = division[t].Next();
      }
      delta += (t % 2 == 0) ? q : -q;
    }
    settle(j, delta);
  }
  // Limbs last+1..L: every term running.
  for (std::int32_t j = last + 1; j <= L; ++j) {
    std::int64_t delta = 0;
    for (int t = 0; t < T; ++t) {
      const std::int64_t q = division[t].Next();  // 0..B−1
      delta += (t % 2 == 0) ? q : -q;
    }
    settle(j, delta);
  }
  Accumulator[L] = static_cast<std::int32_t>(above);
  Normalise(first - 1, L, B);
}

}  // namespace

std::int32_t BaseExponent(std::int32_t m) {
  const long double bits = 30.0L * std::log10(2.0L);
  return static_cast<std::int32_t>(std::floor(bits / std::log10(static_cast<long double>(m))));
}

std::int32_t WorkingLength(std::int32_t m, std::int32_t k, std::int32_t n) {
  const long double digitsPerLimb = std::log10(static_cast<long double>(m)) * k;
  return static_cast<std::int32_t>(std::floor(static_cast<long double>(n) / digitsPerLimb));
}

SeriesShape SumArctanSeries(std::int32_t m, std::int32_t coef) {
  SeriesShape shape;
  const std::int32_t k = BaseExponent(m);
  const std::int32_t L = WorkingLength(m, k, DigitTarget);
  shape.k = k;
  shape.L = L;
  for (std::int32_t j = 0; j <= L; ++j) Accumulator[j] = 0;

  std::int32_t power[11];
  power[0] = 1;
  for (std::int32_t i = 1; i <= k; ++i) power[i] = power[i - 1] * m;
  const std::int32_t B = power[k];
  shape.B = B;

  // Terms are gathered four at a time (add, subtract, add, subtract) and run
  // side by side.  Only terms starting at or before limb L reach limbs 0..L;
  // s never decreases, so the ones left out are at the end and those kept
  // alternate in sign from an added one.
  Term group[4];
  int inGroup = 0;
  std::uint32_t d = 1;
  std::int32_t e = k - 1;
  std::int32_t s = 1;
  auto takeTerm = [&] {
    if (s <= L) {
      group[inGroup++] = Term{d, s, static_cast<std::uint64_t>(coef) * static_cast<std::uint32_t>(power[e])};
      if (inGroup == 4) {
        AddTerms<4>(group, L, B);
        inGroup = 0;
      }
    }
    ++shape.terms;
    shape.lastDivisor = d;
    // Advance: the next term is 1/m² smaller.
    d += 2;
    e -= 2;
    if (e < 0) {
      e += k;
      s += 1;
    }
  };
  do {
    takeTerm();  // added
    takeTerm();  // subtracted
  } while (s <= L);
  switch (inGroup) {
    case 1: AddTerms<1>(group, L, B); break;
    case 2: AddTerms<2>(group, L, B); break;
    case 3: AddTerms<3>(group, L, B); break;
    default: break;
  }
  return shape;
}

void atan(window::RunProgress& progress, std::int32_t m, std::int32_t coef) {
  const std::string digits = std::to_string(m);
  window::Instant stepStart = progress.BeginStep("arctan(1/" + digits + ")");
  const SeriesShape shape = SumArctanSeries(m, coef);
  progress.EndStep(stepStart);

  stepStart = progress.BeginStep("進数変換 " + digits + "→10");
  ConvertToGroups(shape);
  WriteTermFile(m);
  progress.EndStep(stepStart);
}

}  // namespace arctan
