/*
 * Plain reference arithmetic that the tests compare the engine against. SumSeries adds and
 * subtracts alternate terms coef·m^e / d into limbs of base B = m^k, and normalises carries or
 * borrows after each term. ConvertToGroups then turns those limbs into base-10^8 groups: it
 * multiplies the fraction by 10^8 once per group and shortens the active limb range as digits are
 * used up.
 */
#include "tests/arctan/reference.h"

#include <algorithm>
#include <cmath>

namespace arctan_reference {

namespace {

// Limb j += q (add) or −= q, wrapping modulo 2^32 as the scratch limbs may.
void Apply(std::vector<std::int32_t>& limbs, std::int32_t j, std::uint64_t q, bool add) {
  // Working in uint32 makes overflow wrap modulo 2^32 instead of being undefined signed overflow.
  const std::uint32_t old = static_cast<std::uint32_t>(limbs[j]);
  const std::uint32_t value = add ? old + static_cast<std::uint32_t>(q) : old - static_cast<std::uint32_t>(q);
  limbs[j] = static_cast<std::int32_t>(value);
}

// Long division of coef·p[e] by d from limb s, in blocks of 8 limbs while a
// block's first limb is at most L.
void Divide(std::vector<std::int32_t>& limbs, std::uint64_t dividend, std::uint32_t d, std::int32_t s,
            std::int32_t L, std::uint64_t B, bool add) {
  std::uint64_t r = dividend;
  bool firstBlock = true;
  // firstBlock forces at least one block of 8 even when s > L. Limbs up to s+7 can be written,
  // which is why SumSeries sizes the vector L+9.
  for (std::int32_t block = s; firstBlock || block <= L; block += 8) {
    firstBlock = false;
    for (std::int32_t j = block; j < block + 8; ++j) {
      const std::uint64_t q = r / d;
      r = r % d;
      Apply(limbs, j, q, add);
      // r stays below d before this multiply, so r·B stays below d·B and fits in 64 bits.
      r = r * B;
    }
  }
}

// The passes after a term: limbs L down to s into 0..B−1 with one carry
// (added term) or borrow (subtracted term) each, then the carry or borrow
// rippled up through limbs s−1 .. 1 until it stops; limb 0 takes the rest.
void PassCarries(std::vector<std::int32_t>& a, std::int32_t s, std::int32_t L, std::int32_t B, bool add) {
  if (add) {
    for (std::int32_t j = L; j >= s; --j) {
      if (a[j] >= B) {
        a[j] -= B;
        a[j - 1] += 1;
      }
    }
    // The ripple stops at the first limb already below B. Limb 0 is never reduced, so it keeps the
    // integer part.
    for (std::int32_t j = s - 1; j >= 1; --j) {
      if (a[j] < B) break;
      a[j] -= B;
      a[j - 1] += 1;
    }
  } else {
    for (std::int32_t j = L; j >= s; --j) {
      if (a[j] < 0) {
        a[j] += B;
        a[j - 1] -= 1;
      }
    }
    for (std::int32_t j = s - 1; j >= 1; --j) {
      if (a[j] >= 0) break;
      a[j] += B;
      a[j - 1] -= 1;
    }
  }
}

}  // namespace

void AddTerm(std::vector<std::int32_t>& a, std::uint64_t dividend, std::uint32_t d, std::int32_t s,
             std::int32_t L, std::int32_t B, bool add) {
  std::uint64_t r = dividend;
  for (std::int32_t j = s; j <= L; ++j) {
    const std::uint64_t q = r / d;
    r = r % d;
    a[j] += add ? static_cast<std::int32_t>(q) : -static_cast<std::int32_t>(q);
    r = r * static_cast<std::uint64_t>(B);
  }
  PassCarries(a, s, L, B, add);
}

std::int32_t ExactBaseExponent(std::int32_t m) {
  std::int64_t power = m;
  std::int32_t k = 0;
  // k counts how many times m can be multiplied in while the power stays at most 2^30. For m = 18
  // this gives k = 7 and B = 612,220,032.
  while (power <= (std::int64_t{1} << 30)) {
    power *= m;
    ++k;
  }
  return k;
}

Series SumSeries(std::int32_t m, std::int32_t coef, std::int32_t n) {
  Series out;
  const long double logM = std::log10(static_cast<long double>(m));
  // For m = 18: 30·log10 2 ≈ 9.031, divided by log10 18 ≈ 1.255, gives 7.19, so k = 7.
  const std::int32_t k = static_cast<std::int32_t>(std::floor(30.0L * std::log10(2.0L) / logM));
  // For n = 10100 and m = 18: 10100 / (7·1.2553) ≈ 1149.4, so L = 1149 limbs.
  const std::int32_t L = static_cast<std::int32_t>(std::floor(n / (logM * k)));
  out.k = k;
  out.L = L;
  out.limbs.assign(static_cast<std::size_t>(std::max(L, 0) + 9), 0);
  std::vector<std::int32_t>& a = out.limbs;

  std::int32_t p[11];
  p[0] = 1;
  for (std::int32_t i = 1; i <= k; ++i) p[i] = p[i - 1] * m;
  const std::int32_t B = p[k];
  out.B = B;

  std::uint32_t d = 1;
  // The first term is coef·m^(k−1) at limb 1, which is coef/m. Each advance divides by a further
  // m² and moves to the next limb whenever e falls below 0.
  std::int32_t e = k - 1;
  std::int32_t s = 1;
  auto advance = [&] {
    d += 2;
    e -= 2;
    if (e < 0) {
      e += k;
      s += 1;
    }
  };
  do {
    Divide(a, static_cast<std::uint64_t>(coef) * p[e], d, s, L, B, true);
    out.terms++;
    out.lastDivisor = d;
    PassCarries(a, s, L, B, true);
    advance();

    Divide(a, static_cast<std::uint64_t>(coef) * p[e], d, s, L, B, false);
    out.terms++;
    out.lastDivisor = d;
    PassCarries(a, s, L, B, false);
    advance();
  } while (s <= L);
  return out;
}

std::vector<std::int32_t> ConvertToGroups(std::vector<std::int32_t> a, std::int32_t L, std::int32_t B,
                                          std::int32_t n) {
  std::vector<std::int32_t> groups;
  double x = L;
  // Each group consumes 8 decimal digits, which is 8/log10 B limbs. The active range therefore
  // shrinks by this step per group.
  const double step = static_cast<double>(8.0L / std::log10(static_cast<long double>(B)));
  for (std::int32_t j = 0; j <= n / 8; ++j) {
    // a[0] holds the integer part left by the previous multiplication by 10^8. For the first group
    // that is the series' own integer limb.
    groups.push_back(a[0]);
    const std::int32_t active = static_cast<std::int32_t>(std::floor(x));
    a[0] = 0;
    std::uint32_t carry = 0;
    for (std::int32_t i = active; i >= 0; --i) {
      const std::uint64_t t = std::uint64_t{100000000} * static_cast<std::uint32_t>(a[i]);
      // The low part plus the carry from the limb below can reach B or more. The loop that follows
      // brings it back below B.
      a[i] = static_cast<std::int32_t>(t % static_cast<std::uint64_t>(B) + carry);
      carry = static_cast<std::uint32_t>(t / static_cast<std::uint64_t>(B));
    }
    for (std::int32_t i = active; i >= 1; --i) {
      while (a[i] >= B) {
        a[i] -= B;
        a[i - 1] += 1;
      }
    }
    x = x - step;
  }
  return groups;
}

}  // namespace arctan_reference
