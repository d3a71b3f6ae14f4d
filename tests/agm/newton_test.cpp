// Newton square root and reciprocal: pass schedules, exact results at small
// lengths, and the error at LoopCount 16 against MPFR.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agm/engine_error.h"
#include "agm/fft.h"
#include "agm/fixed_number.h"
#include "agm/newton.h"
#include "tests/agm/agm_test_util.h"
#include "tests/agm/reference.h"

using namespace agm;
using agm_test::NumberText;
using agm_test::SetLengths;
using agm_test::SetNumber;
using agm_test::TempDirectory;

namespace {

FixedNumber P, Expected, Difference;
std::vector<std::int32_t> passes;

void RecordPass(std::int32_t fftLength) { passes.push_back(fftLength); }

// "I.ddd..." with `decimals` decimals of the value f computes, cut toward zero.
template <typename F>
std::string MpfrText(int decimals, F f) {
  mpfr_t x, scale;
  mpfr_inits2(static_cast<mpfr_prec_t>(decimals * 3.33 + 128), x, scale, static_cast<mpfr_ptr>(nullptr));
  f(x);
  mpfr_ui_pow_ui(scale, 10, static_cast<unsigned long>(decimals), MPFR_RNDN);
  mpfr_mul(x, x, scale, MPFR_RNDN);
  mpz_t z;
  mpz_init(z);
  mpfr_get_z(z, x, MPFR_RNDZ);
  std::vector<char> buffer(mpz_sizeinbase(z, 10) + 2);
  std::string digits = mpz_get_str(buffer.data(), 10, z);
  mpz_clear(z);
  mpfr_clears(x, scale, static_cast<mpfr_ptr>(nullptr));
  digits.insert(0, decimals + 1 - std::min<int>(decimals + 1, digits.size()), '0');
  return digits.substr(0, digits.size() - decimals) + "." + digits.substr(digits.size() - decimals);
}

// |Work - Expected| in units of limb 0 when it is below 10000, else -1.
long long DistanceInLastLimb() {
  if (CompareNumbers(Work, Expected) >= 0) {
    SubtractNumbers(Difference, Work, Expected);
  } else {
    SubtractNumbers(Difference, Expected, Work);
  }
  return UpperLimbsZero(Difference, 1) ? Difference[0] : -1;
}

void ExpectFullPrecisionState() {
  EXPECT_EQ(FftLength, FullLength);
  EXPECT_EQ(FftLog, LoopCount);
  EXPECT_EQ(LimbCount, FullLength / 2);
  std::vector<double> cos = reference::CosTable(FullLength);
  EXPECT_TRUE(std::equal(cos.begin(), cos.end(), CosTable.begin()));
}

struct SqrtCase {
  int loopCount;
  std::vector<std::int32_t> schedule;
};

TEST(Newton, SquareRootOfHalfSchedulesAndDigits) {
  const SqrtCase cases[] = {
      {5, {16, 32, 32}},
      {6, {16, 32, 64, 64}},
      {7, {16, 32, 64, 128, 128}},
      {16, {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 32768, 65536}},
  };
  TempDirectory dir;
  NewtonPassHook = RecordPass;
  for (const auto& c : cases) {
    SetLengths(c.loopCount, c.loopCount);
    SetNumber(P, "0.5");
    // Whatever an earlier call left in slot 2 is replaced before it is read.
    std::ofstream("noxel2.tmp", std::ios::binary) << "stale transform";
    passes.clear();
    SquareRoot(P);
    EXPECT_EQ(passes, c.schedule) << "LoopCount " << c.loopCount;
    ExpectFullPrecisionState();
    const std::string root = MpfrText(4 * (LimbCount - 1), [](mpfr_ptr x) {
      mpfr_set_d(x, 0.5, MPFR_RNDN);
      mpfr_sqrt(x, x, MPFR_RNDN);
    });
    EXPECT_EQ(NumberText(Work).substr(0, 22), "0.70710678118654752440");
    SetNumber(Expected, root);
    if (c.loopCount == 5 || c.loopCount == 7) {
      EXPECT_EQ(NumberText(Work), root) << "LoopCount " << c.loopCount;
    } else if (c.loopCount == 6) {
      // The truncated products leave the last iterate one unit low here: an
      // exact-integer run of the same steps ends in ...1246 2462 3 as well,
      // one unit below the cut root ...2462 4.
      EXPECT_EQ(NumberText(Work).substr(NumberText(Work).size() - 8), "85124623");
      EXPECT_EQ(root.substr(root.size() - 8), "85124624");
    } else {
      // Below the cut root by less than 10000 units of the last limb.
      EXPECT_LE(CompareNumbers(Work, Expected), 0);
      long long d = DistanceInLastLimb();
      EXPECT_GE(d, 0) << "LoopCount " << c.loopCount;
      EXPECT_LT(d, 10000);
    }
    EXPECT_TRUE(std::filesystem::exists("noxel1.tmp"));
    EXPECT_EQ(std::filesystem::file_size("noxel2.tmp"), 8u * FullLength);
  }
  NewtonPassHook = nullptr;
}

TEST(Newton, ReciprocalOfHalfIsExactlyTwo) {
  NewtonPassHook = RecordPass;
  for (int loopCount : {5, 8, 12}) {
    SetLengths(loopCount, loopCount);
    SetNumber(P, "0.5");
    passes.clear();
    Reciprocal(P);
    std::vector<std::int32_t> schedule;
    for (int n = 16; n <= FullLength; n *= 2) schedule.push_back(n);
    EXPECT_EQ(passes, schedule) << "LoopCount " << loopCount;
    EXPECT_EQ(NumberText(Work), "2." + std::string(4 * (LimbCount - 1), '0'));
    ExpectFullPrecisionState();
  }
  NewtonPassHook = nullptr;
}

TEST(Newton, ReciprocalNearDenominator) {
  NewtonPassHook = RecordPass;
  SetLengths(16, 16);
  // 0.457 followed by the decimals of 1/7 repeated: every limb busy.
  std::string p = "0.457";
  while (static_cast<int>(p.size()) < 2 + 4 * (LimbCount - 1)) p += "142857";
  p.resize(2 + 4 * (LimbCount - 1));
  SetNumber(P, p);
  passes.clear();
  Reciprocal(P);
  std::vector<std::int32_t> schedule;
  for (int n = 16; n <= 32768; n *= 2) schedule.push_back(n);
  schedule.insert(schedule.end(), {65536, 65536, 65536});
  EXPECT_EQ(passes, schedule);
  ExpectFullPrecisionState();
  const std::string inverse = MpfrText(4 * (LimbCount - 1), [&p](mpfr_ptr x) {
    mpfr_set_str(x, p.c_str(), 10, MPFR_RNDN);
    mpfr_ui_div(x, 1, x, MPFR_RNDN);
  });
  SetNumber(Expected, inverse);
  long long d = DistanceInLastLimb();
  EXPECT_GE(d, 0);
  EXPECT_LE(d, 10);
  NewtonPassHook = nullptr;
}

// An iterate that is damaged in every pass never converges: the routines
// stop with an error after their pass limit instead of looping for ever
// (Reciprocal) or making the final product below full length (SquareRoot).
void DisturbReciprocalIterate(std::int32_t fftLength) {
  passes.push_back(fftLength);
  if (fftLength == FullLength) Work[LimbCount / 2] = static_cast<Limb>((Work[LimbCount / 2] + 5000) % 10000);
}

void DisturbSquareRootIterate(std::int32_t fftLength) {
  passes.push_back(fftLength);
  if (fftLength == FullLength / 2) Approx[3 * LimbCount / 4] = static_cast<Limb>((Approx[3 * LimbCount / 4] + 5000) % 10000);
}

TEST(Newton, DamagedIterateStopsWithError) {
  TempDirectory dir;
  SetLengths(10, 10);
  SetNumber(P, "0.4571428571428571428571");
  passes.clear();
  NewtonPassHook = DisturbReciprocalIterate;
  try {
    Reciprocal(P);
    ADD_FAILURE() << "Reciprocal converged on a disturbed iterate";
  } catch (const EComputationError& e) {
    EXPECT_STREQ(e.what(), "逆数の反復が収束しません");
  }
  EXPECT_EQ(std::count(passes.begin(), passes.end(), 1024), 6);

  SetLengths(10, 10);
  SetNumber(P, "0.5");
  passes.clear();
  NewtonPassHook = DisturbSquareRootIterate;
  try {
    SquareRoot(P);
    ADD_FAILURE() << "SquareRoot made its final product";
  } catch (const EComputationError& e) {
    EXPECT_STREQ(e.what(), "平方根の反復が収束しません");
  }
  EXPECT_EQ(passes, (std::vector<std::int32_t>{16, 32, 64, 128, 256, 512, 512, 512}));
  NewtonPassHook = nullptr;
}

// Start values that the registers cannot hold: a zero leading value (top
// eight limbs zero) or one so small that the start value reaches 10000.
TEST(Newton, StartValueOutOfRangeStopsWithError) {
  struct StartCase {
    const char* p;
    bool squareRoot;
    const char* message;
  };
  const StartCase cases[] = {
      {"0.", true, "平方根の引数が範囲外です"},
      {"0.00000001", true, "平方根の引数が範囲外です"},
      {"0.", false, "逆数の引数が範囲外です"},
      {"0.0001", false, "逆数の引数が範囲外です"},
  };
  TempDirectory dir;
  for (const auto& c : cases) {
    SetLengths(8, 8);
    SetNumber(P, c.p);
    try {
      if (c.squareRoot) SquareRoot(P); else Reciprocal(P);
      ADD_FAILURE() << c.p << ": no error";
    } catch (const EComputationError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.p;
    }
  }
  // Just inside the range the reciprocal still runs.
  SetLengths(8, 8);
  SetNumber(P, "0.00010001");
  EXPECT_NO_THROW(Reciprocal(P));
}

}  // namespace
