// Spill files through real files in a fresh temporary directory: bit-exact
// round trips, the file size of the last save, and the I/O errors of a
// missing or shortened file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "agm/fft.h"
#include "agm/spill.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "tests/agm/agm_test_util.h"

using namespace agm;
using agm_test::SetLengths;
using agm_test::TempDirectory;

namespace {

void FillAwkward(TransformBuffer& buffer, int n) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < n; ++i) {
    std::uint64_t bits = rng();
    std::memcpy(&buffer[i], &bits, sizeof bits);
    if (std::isnan(buffer[i])) buffer[i] = 1.0 / (i + 1);
  }
  buffer[0] = -0.0;
  buffer[1] = 0.0;
  buffer[2] = -1e-310;  // subnormal
}

TEST(Spill, RoundTripIsBitExact) {
  TempDirectory dir;
  SetLengths(16, 4);
  FillAwkward(TransformX, 16);
  SaveTransform(TransformX, 1);
  EXPECT_EQ(std::filesystem::file_size("noxel1.tmp"), 128u);
  std::memset(TransformY.data(), 0x5a, 16 * sizeof(double));
  LoadTransform(TransformY, 1);
  EXPECT_EQ(std::memcmp(TransformX.data(), TransformY.data(), 16 * sizeof(double)), 0);
  EXPECT_TRUE(std::signbit(TransformY[0]));
  // The file stays and loads again the same.
  std::memset(TransformY.data(), 0, 16 * sizeof(double));
  LoadTransform(TransformY, 1);
  EXPECT_EQ(std::memcmp(TransformX.data(), TransformY.data(), 16 * sizeof(double)), 0);
  // Headerless little-endian doubles: the file is the buffer's bytes.
  std::ifstream in("noxel1.tmp", std::ios::binary);
  char bytes[128];
  in.read(bytes, 128);
  EXPECT_EQ(std::memcmp(bytes, TransformX.data(), 128), 0);
  EXPECT_EQ(platform::FileMode, 0);
}

TEST(Spill, SaveReplacesAndKeepsSlotsApart) {
  TempDirectory dir;
  SetLengths(16, 10);
  FillAwkward(TransformY, 1024);
  SaveTransform(TransformY, 2);
  EXPECT_EQ(platform::FileMode, 1);
  EXPECT_EQ(std::filesystem::file_size("noxel2.tmp"), 8192u);
  SetLengths(16, 4);
  for (int i = 0; i < 16; ++i) TransformY[i] = i;
  SaveTransform(TransformY, 2);
  EXPECT_EQ(std::filesystem::file_size("noxel2.tmp"), 128u);
  SaveTransform(TransformX, 1);
  LoadTransform(TransformX, 2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(TransformX[i], i);
}

// A factor's transform parked on disk and read back gives the same product
// as the transform kept in memory.
TEST(Spill, SpilledTransformGivesTheSameProduct) {
  TempDirectory dir;
  SetLengths(12, 12);
  static FixedNumber a, b, inMemory, spilled;
  std::mt19937 rng(3);
  for (int i = 0; i < LimbCount - 1; ++i) {
    a[i] = static_cast<Limb>(rng() % 10000);
    b[i] = static_cast<Limb>(rng() % 10000);
  }
  a[LimbCount - 1] = 1;
  b[LimbCount - 1] = 0;
  ForwardTransform(b, TransformY);
  SaveTransform(TransformY, 2);
  ForwardTransform(a, TransformX);
  MultiplyTransforms(TransformX, TransformX, TransformY);
  InverseTransform(TransformX, inMemory);
  std::memset(TransformY.data(), 0, sizeof(double) * FftLength);
  LoadTransform(TransformY, 2);
  ForwardTransform(a, TransformX);
  MultiplyTransforms(TransformX, TransformX, TransformY);
  InverseTransform(TransformX, spilled);
  EXPECT_TRUE(std::equal(inMemory.begin(), inMemory.begin() + LimbCount, spilled.begin()));
}

struct FaultCase {
  const char* name;
  void (*spoil)();
  int code;
};

TEST(Spill, FailedLoadRaisesIoError) {
  const FaultCase cases[] = {
      {"file removed", [] { std::filesystem::remove("noxel1.tmp"); }, platform::kIoFileNotFound},
      {"file shortened", [] { std::filesystem::resize_file("noxel1.tmp", 120); }, platform::kIoReadPastEnd},
      {"file emptied", [] { std::filesystem::resize_file("noxel1.tmp", 0); }, platform::kIoReadPastEnd},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    SetLengths(16, 4);
    FillAwkward(TransformX, 16);
    SaveTransform(TransformX, 1);
    c.spoil();
    try {
      LoadTransform(TransformY, 1);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const platform::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.name;
    }
  }
}

TEST(Spill, FailedSaveRaisesIoError) {
  TempDirectory dir;
  SetLengths(16, 4);
  std::filesystem::create_directory("noxel1.tmp");
  try {
    SaveTransform(TransformX, 1);
    ADD_FAILURE() << "no error";
  } catch (const platform::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), platform::kIoAccessDenied);
  }
}

}  // namespace
