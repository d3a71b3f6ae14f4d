#include "arctan/series.h"

#include <time.h>

#include <cmath>
#include <string>

#include "arctan/groups.h"
#include "arctan/lane_kernels.h"

namespace arctan {

std::int32_t DigitTarget = 0;
std::int32_t Accumulator[kAccumulatorLimbs];
RunWork LastRunWork;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

namespace {

// A series hands its terms to AddSeriesTerms this many at a time: the most
// a lane group takes (arctan/lane_kernels.h).
constexpr int kGroupTerms = 96;

using Term = SeriesTerm;

// Long division of one term by its invariant odd divisor d, one limb per step.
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
// So the limb's quotient is q = h + c' − c·B exactly, for any d < 2^31 (the
// program's divisors stay below 2^21), and h < 2B.
//
// The limbs take h instead of q.  Over the limbs s+1..L of a term the
// differences c'·B^−j − c·B·B^−j = c_j·B^−j − c_(j−1)·B^−(j−1) telescope, so
//   Σ q_j·B^−j = q_s·B^−s + Σ h_j·B^−j + c_L·B^−L   (c_s = 0),
// where c_L = (X ≥ d·2^32) after the last step: the raw h and one final unit
// at limb L give exactly the value of the plain quotients.  The dependent
// chain from X to X' is one high product, one low product and a subtraction.
// The first limb, whose dividend coef·p[e] may exceed d, takes one hardware
// division per term.
struct Division {
  // Exact quotient of the term's first limb; sets up X, W and d·2^32.
  std::int64_t Start(const Term& term, std::uint64_t base) {
    const std::uint64_t d = term.d;
    reciprocal = (base << 32) / d;
    scaledDivisor = d << 32;
    scaled = (term.dividend % d) << 32;
    return static_cast<std::int64_t>(term.dividend / d);
  }

  // h of the next limb, 0..2B−1.
  std::int64_t Next(std::uint64_t base) {
    const std::uint64_t h =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(scaled) * reciprocal) >> 64);
    scaled = scaled * base - h * scaledDivisor;  // u'·2^32, u' < 2d
    return static_cast<std::int64_t>(h);
  }

  // c_L: the unit the raw h left out, 0 or 1.
  std::int64_t Unit() const { return scaled >= scaledDivisor ? 1 : 0; }

  std::uint64_t reciprocal = 0;     // floor(B·2^32 / d)
  std::uint64_t scaledDivisor = 0;  // d·2^32
  std::uint64_t scaled = 0;         // X = u·2^32
};

// Accumulator[0..L] += Σ ±(term t cut off below limb L), the signs +, −, +, −
// in the order of terms[], then normalised.  Every term starts at a limb
// s ≤ L, and the starts do not decrease.  Integer divisions, for the last few
// terms of a series (fewer than a lane group); the lane kernels take the rest.
//
// The terms run side by side, limb by limb, so their division chains overlap.
// The result cannot differ from adding each term and passing its carries
// before the next one (the order of the series): both leave the same value,
// Σ limb_i·B^−i over limbs 0..L (no carry ever comes from beyond L), and both
// leave limbs 1..L in 0..B−1; a value has only one such form, the integer part
// in limb 0 taking the rest.  Sums are formed in 64 bits: a limb plus two h
// minus two lies in (−4B, 5B), beyond 32 bits.  Its carry, −4..4, is settled
// at once into the limb above, still in a register, through F = floor(2^48/B):
// with w = v + 4B < 9B, w·F < 9·2^48 and floor(w·F / 2^48) is floor(w/B) or
// one less (w < 2^48), and one comparison settles it.  The limbs are left in
// −4..B+3 for the closing pass.
template <int T>
void AddTerms(const Term* terms, std::int32_t L, std::int32_t B) {
  const std::uint64_t base = static_cast<std::uint64_t>(B);
  const std::uint64_t fraction = (std::uint64_t{1} << 48) / base;
  const std::int64_t offset = 4 * static_cast<std::int64_t>(B);
  Division division[T];
  const std::int32_t first = terms[0].s;
  const std::int32_t last = terms[T - 1].s;
  std::int64_t above = Accumulator[first - 1];  // limb j−1, not yet stored

  auto settle = [&](std::int32_t j, std::int64_t delta) {
    const std::uint64_t w = static_cast<std::uint64_t>(Accumulator[j] + delta + offset);  // 0..9B−1
    std::uint64_t c = (w * fraction) >> 48;
    std::uint64_t rest = w - c * base;  // 0..2B−1
    const std::uint64_t fix = rest >= base ? 1 : 0;
    c += fix;
    rest -= fix ? base : 0;  // 0..B−1
    Accumulator[j - 1] = static_cast<std::int32_t>(above + static_cast<std::int64_t>(c) - 4);  // −4..B+3
    above = static_cast<std::int64_t>(rest);
  };

  // Limbs first..last: the terms that start there or before.
  for (std::int32_t j = first; j <= last; ++j) {
    std::int64_t delta = 0;
    for (int t = 0; t < T; ++t) {
      std::int64_t q = 0;
      if (j == terms[t].s) {
        q = division[t].Start(terms[t], base);
      } else if (j > terms[t].s) {
        q = division[t].Next(base);
      }
      delta += (t % 2 == 0) ? q : -q;
    }
    settle(j, delta);
  }
  // Limbs last+1..L: every term running.
  for (std::int32_t j = last + 1; j <= L; ++j) {
    std::int64_t delta = 0;
    for (int t = 0; t < T; ++t) {
      const std::int64_t h = division[t].Next(base);  // 0..2B−1
      delta += (t % 2 == 0) ? h : -h;
    }
    settle(j, delta);
  }
  std::int64_t units = 0;
  for (int t = 0; t < T; ++t) units += (t % 2 == 0) ? division[t].Unit() : -division[t].Unit();
  Accumulator[L] = static_cast<std::int32_t>(above + units);  // −2..B+1
  NormaliseLimbs(first - 1, L, B);
}

}  // namespace

// Accumulator = normalised form of its limbs: limbs 1..L into 0..B−1, carries
// and borrows passed up, limb 0 (the integer part) never reduced.  On entry
// limbs lo..L lie in −t..B+t with t + 1 < B (t = kTerms of the lane group,
// at most 96) and limbs 1..lo−1 in 0..B−1.  A limb plus the carry, −1..1,
// lies in −t−1..B+t+1, within −B..2B−1, so one unit of carry settles it.  A
// limb in range with no carry coming in stays as it is, by far the common
// case.
void NormaliseLimbs(std::int32_t lo, std::int32_t L, std::int32_t B) {
  const std::uint32_t base = static_cast<std::uint32_t>(B);
  std::int32_t carry = 0;  // −1..1
  for (std::int32_t j = L; j >= 1; --j) {
    const std::int32_t x = Accumulator[j];
    if (carry == 0 && static_cast<std::uint32_t>(x) < base) {
      if (j <= lo) return;
      continue;
    }
    const std::int32_t v = x + carry;  // −t−1..B+t+1
    carry = (v >= B ? 1 : 0) - (v < 0 ? 1 : 0);
    Accumulator[j] = v - carry * B;
    if (carry == 0 && j <= lo) return;
  }
  Accumulator[0] += carry;
}

void AddSeriesTerms(const SeriesTerm* terms, int count, std::int32_t L, std::int32_t B) {
  int done = 0;
  // The chosen width's lane groups, then the narrower ones where the base is
  // too small for a wider group or fewer terms are left; the baseline's only
  // where nothing wider is chosen.
  const LaneWidth chosen = ChosenLaneWidth();
  const int narrowest = chosen == LaneWidth::kBaseline ? 0 : 1;
  for (int width = static_cast<int>(chosen); width >= narrowest; --width) {
    const LaneKernels& lanes = LaneKernelsFor(static_cast<LaneWidth>(width));
    if (B < lanes.seriesMinBase) continue;
    for (; count - done >= lanes.seriesTerms; done += lanes.seriesTerms) lanes.addSeriesTerms(terms + done, L, B);
  }
  for (; count - done >= 4; done += 4) AddTerms<4>(terms + done, L, B);
  switch (count - done) {
    case 1: AddTerms<1>(terms + done, L, B); break;
    case 2: AddTerms<2>(terms + done, L, B); break;
    case 3: AddTerms<3>(terms + done, L, B); break;
    default: break;
  }
}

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

  // Terms are gathered kGroupTerms at a time (added, subtracted, added, …) and
  // run side by side.  Only terms starting at or before limb L reach limbs
  // 0..L; s never decreases, so the ones left out are at the end and those
  // kept alternate in sign from an added one.
  Term group[kGroupTerms];
  int inGroup = 0;
  std::uint32_t d = 1;
  std::int32_t e = k - 1;
  std::int32_t s = 1;
  auto takeTerm = [&] {
    if (s <= L) {
      LastRunWork.termDivisions += L - s + 1;
      group[inGroup++] = Term{d, s, static_cast<std::uint64_t>(coef) * static_cast<std::uint32_t>(power[e])};
      if (inGroup == kGroupTerms) {
        AddSeriesTerms(group, inGroup, L, B);
        inGroup = 0;
        run::StopPoint();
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
  AddSeriesTerms(group, inGroup, L, B);
  return shape;
}

void atan(run::RunProgress& progress, std::int32_t m, std::int32_t coef) {
  const std::string digits = std::to_string(m);
  run::Instant stepStart = progress.BeginStep("arctan(1/" + digits + ")");
  const auto seriesStart = ThreadSeconds();
  const SeriesShape shape = SumArctanSeries(m, coef);
  const auto seriesEnd = ThreadSeconds();
  progress.EndStep(stepStart);

  stepStart = progress.BeginStep("進数変換 " + digits + "→10");
  const auto conversionStart = ThreadSeconds();
  ConvertToGroups(shape);
  const auto conversionEnd = ThreadSeconds();
  WriteTermFile(m);
  progress.EndStep(stepStart);
  LastRunWork.seriesSeconds += seriesEnd - seriesStart;
  LastRunWork.conversionSeconds += conversionEnd - conversionStart;
}

}  // namespace arctan
