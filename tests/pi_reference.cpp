#include "tests/pi_reference.h"

#include <mpfr.h>

#include <algorithm>
#include <map>

namespace testing_support {

std::string PiText(int decimals) {
  // Cache: several tests ask for the same lengths.
  static std::map<int, std::string> cache;
  auto found = cache.find(decimals);
  if (found != cache.end()) return found->second;

  // 20 guard digits make a carry into the kept digits from rounding the
  // string astronomically unlikely; the guard digits are then cut off.
  const int digits = decimals + 1 + 20;
  mpfr_t pi;
  mpfr_init2(pi, static_cast<mpfr_prec_t>(digits * 3.33) + 64);
  mpfr_const_pi(pi, MPFR_RNDZ);
  mpfr_exp_t exponent = 0;
  char* raw = mpfr_get_str(nullptr, &exponent, 10, digits, pi, MPFR_RNDZ);
  std::string all(raw);
  mpfr_free_str(raw);
  mpfr_clear(pi);
  std::string text = "3." + all.substr(1, decimals);
  cache.emplace(decimals, text);
  return text;
}

int MatchingPrefix(const std::string& text) {
  const std::string reference = PiText(std::max<int>(0, static_cast<int>(text.size()) - 2));
  auto diff = std::mismatch(text.begin(), text.end(), reference.begin(), reference.end());
  return static_cast<int>(diff.first - text.begin());
}

}  // namespace testing_support
