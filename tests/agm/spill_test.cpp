// Spill files through real files in a fresh temporary directory: bit-exact
// round trips, the file size of the last save, the I/O errors of a missing
// or shortened file, and files changed between save and load.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <random>

#include "agm/engine_error.h"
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

// Writes `count` copies of the double v over the file, from record `first` on.
void FillRecords(const char* name, int first, int count, double v) {
  std::fstream out(name, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(8 * first);
  for (int i = 0; i < count; ++i) out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

// A file of the right size whose content is not the last save of its slot
// at this length stops the load; nothing it read is taken as a transform.
TEST(Spill, ChangedFileRaisesComputationError) {
  struct ChangeCase {
    const char* name;
    void (*change)();
  };
  const ChangeCase cases[] = {
      {"file zeroed", [] { FillRecords("noxel1.tmp", 0, 16, 0.0); }},
      {"file filled with NaN", [] { FillRecords("noxel1.tmp", 0, 16, std::nan("")); }},
      {"one record changed by one bit", [] {
         double v = TransformX[9];
         std::uint64_t bits;
         std::memcpy(&bits, &v, sizeof bits);
         bits ^= 1;
         std::memcpy(&v, &bits, sizeof v);
         FillRecords("noxel1.tmp", 9, 1, v);
       }},
      {"two records swapped", [] {
         FillRecords("noxel1.tmp", 3, 1, TransformX[4]);
         FillRecords("noxel1.tmp", 4, 1, TransformX[3]);
       }},
      {"slot 2's file in its place", [] { std::filesystem::copy_file("noxel2.tmp", "noxel1.tmp",
                                                                      std::filesystem::copy_options::overwrite_existing); }},
      {"loaded at another length", [] { SetLengths(16, 3); }},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    SetLengths(16, 4);
    FillAwkward(TransformX, 16);
    for (int i = 0; i < 16; ++i) TransformY[i] = TransformX[15 - i];
    SaveTransform(TransformY, 2);
    SaveTransform(TransformX, 1);
    c.change();
    try {
      LoadTransform(TransformY, 1);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EComputationError& e) {
      EXPECT_STREQ(e.what(), "一時ファイル noxel1.tmp が壊れています") << c.name;
    }
  }
}

// A save over a longer file rewrites it in place and leaves exactly the
// records of this save, and a load of a slot that was never saved in this
// process is refused even when a file of the right size stands there.
TEST(Spill, SaveOverLongerFileAndUnsavedSlot) {
  TempDirectory dir;
  SetLengths(16, 10);
  FillAwkward(TransformX, 1024);
  SaveTransform(TransformX, 1);
  SetLengths(16, 4);
  for (int i = 0; i < 16; ++i) TransformX[i] = 100.0 + i;
  SaveTransform(TransformX, 1);
  std::ifstream in("noxel1.tmp", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(std::memcmp(bytes.data(), TransformX.data(), 128), 0);

  std::filesystem::copy_file("noxel1.tmp", "noxel7.tmp");
  try {
    LoadTransform(TransformY, 7);
    ADD_FAILURE() << "no error";
  } catch (const EComputationError&) {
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

namespace {

// What stands at a spill file's name, before the first save or between a save
// and its load: a save never writes through it, and a load reads only the
// very file the save wrote, without waiting on anything else.
TEST(Spill, OnlyTheFileTheSaveWroteIsUsed) {
  struct Case {
    const char* name;
    void (*plant)(const char* outside);  // before the first save
    void (*swap)();                      // between the save and the load
    int ioCode;                          // 0: EComputationError expected from the load
  };
  const Case cases[] = {
      {"hard link to a file elsewhere before the save",
       [](const char* outside) { ASSERT_EQ(::link(outside, "noxel1.tmp"), 0); }, nullptr, -1},
      {"FIFO before the save", [](const char*) { ASSERT_EQ(::mkfifo("noxel1.tmp", 0644), 0); }, nullptr, -1},
      {"FIFO swapped in after the save", nullptr,
       [] {
         std::filesystem::remove("noxel1.tmp");
         ::mkfifo("noxel1.tmp", 0644);
       },
       platform::kIoAccessDenied},
      {"link to /dev/zero swapped in", nullptr,
       [] {
         std::filesystem::remove("noxel1.tmp");
         std::filesystem::create_symlink("/dev/zero", "noxel1.tmp");
       },
       platform::kIoAccessDenied},
      {"exact copy swapped in", nullptr,
       [] {
         std::filesystem::copy_file("noxel1.tmp", "copy.tmp");
         std::filesystem::rename("copy.tmp", "noxel1.tmp");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    const std::string outside = dir.path().string() + ".outside";
    { std::ofstream(outside) << "26 bytes of someone's text"; }
    SetLengths(16, 4);
    FillAwkward(TransformX, 16);
    if (c.plant != nullptr) c.plant(outside.c_str());
    ::alarm(20);  // a wait on a FIFO fails the test instead of hanging it
    SaveTransform(TransformX, 1);
    if (c.swap != nullptr) c.swap();
    std::memset(TransformY.data(), 0, 16 * sizeof(double));
    try {
      LoadTransform(TransformY, 1);
      EXPECT_EQ(c.ioCode, -1) << "loaded";
      EXPECT_EQ(std::memcmp(TransformX.data(), TransformY.data(), 16 * sizeof(double)), 0);
    } catch (const platform::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.ioCode);
      EXPECT_EQ(e.FileName(), "noxel1.tmp");
    } catch (const EComputationError& e) {
      EXPECT_EQ(c.ioCode, 0);
      EXPECT_STREQ(e.what(), "一時ファイル noxel1.tmp が壊れています");
    }
    ::alarm(0);
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "26 bytes of someone's text");
    std::filesystem::remove(outside);
  }
}

// Saves of a slot rewrite the run's own file in place (the speed of a save
// over a file of the same size), not a new file each time.
TEST(Spill, LaterSavesReuseTheRunsOwnFile) {
  TempDirectory dir;
  SetLengths(16, 4);
  FillAwkward(TransformX, 16);
  SaveTransform(TransformX, 2);
  // Held open, the first file keeps its inode number to itself.
  const int first = ::open("noxel2.tmp", O_RDONLY);
  ASSERT_GE(first, 0);
  for (int i = 0; i < 3; ++i) SaveTransform(TransformX, 2);
  struct stat held {}, named {};
  ASSERT_EQ(::fstat(first, &held), 0);
  ASSERT_EQ(::stat("noxel2.tmp", &named), 0);
  ::close(first);
  EXPECT_EQ(named.st_ino, held.st_ino);
  EXPECT_EQ(held.st_nlink, 1u);
  LoadTransform(TransformY, 2);
  EXPECT_EQ(std::memcmp(TransformX.data(), TransformY.data(), 16 * sizeof(double)), 0);
}

}  // namespace
