// Helpers shared by the AGM engine tests: the size variables set together,
// numbers from and to decimal text, and a fresh temporary working directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "agm/fft.h"
#include "agm/fixed_number.h"

namespace agm_test {

// FullLength = 2^loopCount, FftLength = 2^fftLog, LimbCount = FftLength/2,
// cosine table for FftLength.
inline void SetLengths(int loopCount, int fftLog) {
  agm::LoopCount = loopCount;
  agm::FullLength = 1 << loopCount;
  agm::FftLog = fftLog;
  agm::FftLength = 1 << fftLog;
  agm::LimbCount = agm::FftLength / 2;
  agm::BuildCosTable();
}

// X = "I.dddd..." at the current LimbCount: integer limb I, fraction digits
// padded with zeros to 4*(LimbCount-1); limbs above LimbCount untouched.
inline void SetNumber(agm::FixedNumber& X, const std::string& text) {
  auto point = text.find('.');
  std::string digits = point == std::string::npos ? "" : text.substr(point + 1);
  const int top = agm::LimbCount - 1;
  X[top] = static_cast<agm::Limb>(std::stoi(text.substr(0, point)));
  digits.resize(4 * top, '0');
  for (int k = 0; k < top; ++k) X[top - 1 - k] = static_cast<agm::Limb>(std::stoi(digits.substr(4 * k, 4)));
}

// "I.dddd dddd ..." of X at the current LimbCount, groups of four, no blanks.
inline std::string NumberText(const agm::FixedNumber& X) {
  std::string s = std::to_string(X[agm::LimbCount - 1]) + ".";
  char group[8];
  for (int i = agm::LimbCount - 2; i >= 0; --i) {
    std::snprintf(group, sizeof group, "%04d", static_cast<int>(X[i]));
    s += group;
  }
  return s;
}

// A fresh empty directory made the current one for the test's lifetime.
class TempDirectory {
 public:
  TempDirectory() {
    saved_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "agm-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    std::filesystem::current_path(path_);
  }
  ~TempDirectory() {
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path saved_;
  std::filesystem::path path_;
};

}  // namespace agm_test
