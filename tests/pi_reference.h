// Digits of pi from MPFR, the tests' independent reference.
#pragma once

#include <string>

namespace testing_support {

// "3." followed by the first `decimals` decimals of pi, truncated (not rounded).
std::string PiText(int decimals);

// Number of leading characters that `text` shares with PiText: compares
// "3." and the decimals until the first difference.
int MatchingPrefix(const std::string& text);

}  // namespace testing_support
