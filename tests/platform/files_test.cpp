// The file layer through real files in a scratch directory: contents, the
// replace/open semantics and the I/O error code of every failure path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/io_error.h"

namespace {

using platform::EInOutError;

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs each test in a fresh directory, as the programs use the current one.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/noxel-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char* old = getcwd(nullptr, 0);
    old_ = old;
    std::free(old);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    platform::FileMode = 2;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_.c_str()), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    platform::FileMode = 2;
  }

  template <typename Action>
  static int CodeOf(Action action) {
    try {
      action();
    } catch (const EInOutError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  std::string dir_, old_;
};

TEST(IoErrorTest, MessagesOfTheRunTime) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {2, "ファイルが見つかりません"},
      {3, "不正なファイル名です"},
      {4, "オープンしたファイルが多すぎます"},
      {5, "ファイルへのアクセスが拒否されました"},
      {100, "ファイルの末尾以降を読み込みました"},
      {101, "ディスクがいっぱいです"},
      {106, "入力値が数値ではありません"},
      {103, "I/O エラー (103)"},
      {1005, "I/O エラー (1005)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IoErrorMessage(c.code), c.text) << "code " << c.code;
    EXPECT_STREQ(EInOutError(c.code).what(), c.text) << "code " << c.code;
  }
}

TEST(IoErrorTest, SystemErrorsMapToRunTimeCodes) {
  struct Case {
    int err, code;
  } cases[] = {{ENOENT, 2}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {EACCES, 5}, {EISDIR, 5},
               {EBADF, 5},  {ENOSPC, 101},     {EDQUOT, 101}, {EIO, 1000 + EIO}};
  for (const Case& c : cases) EXPECT_EQ(platform::IoCodeFromErrno(c.err), c.code) << "errno " << c.err;
}

// Rewrite empties the old file at once, Overwrite cuts it at Close: both
// leave exactly the records written, shorter or longer than before.
TEST_F(FilesTest, RecordFileRoundTripReplacesLongerOrShorterFile) {
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "Overwrite" : "Rewrite");
    platform::RecordFile file;
    file.Assign("t.tmp");
    auto open = [&] { inPlace ? file.Overwrite(4) : file.Rewrite(4); };
    const std::int32_t few[3] = {-1, 0, 99'999'999};
    std::vector<std::int32_t> many(1000, 7);
    for (std::size_t count : {many.size(), std::size_t{3}, many.size()}) {
      open();
      file.BlockWrite(count == 3 ? few : many.data(), count);
      file.Close();
      EXPECT_EQ(ReadWhole("t.tmp").size(), 4 * count);
    }
    open();
    file.BlockWrite(few, 3);
    file.Close();

    std::int32_t back[3] = {};
    platform::FileMode = 0;
    file.Reset(4);
    file.BlockRead(back, 3);
    file.Close();
    platform::FileMode = 2;
    EXPECT_EQ(std::vector<std::int32_t>(back, back + 3), std::vector<std::int32_t>(few, few + 3));
  }
}

TEST_F(FilesTest, RecordFileFailures) {
  const double slots[2] = {1.5, -0.0};
  {
    std::ofstream("short.tmp", std::ios::binary).write("12345678", 8);
  }
  ASSERT_EQ(mkdir("adir", 0755), 0);

  platform::RecordFile file;
  file.Assign("missing.tmp");
  EXPECT_EQ(CodeOf([&] { file.Reset(4); }), platform::kIoFileNotFound);

  file.Assign("short.tmp");
  file.Reset(8);
  double two[2];
  EXPECT_EQ(CodeOf([&] { file.BlockRead(two, 2); }), platform::kIoReadPastEnd);
  file.Close();

  platform::FileMode = 0;  // read only: writing is refused by the system
  file.Reset(8);
  EXPECT_EQ(CodeOf([&] { file.BlockWrite(slots, 2); }), platform::kIoAccessDenied);
  file.Close();

  file.Assign("adir");
  EXPECT_EQ(CodeOf([&] { file.Rewrite(4); }), platform::kIoAccessDenied);
  file.Assign("");
  EXPECT_EQ(CodeOf([&] { file.Rewrite(4); }), platform::kIoInvalidName);
  file.Assign("nodir/x.tmp");
  EXPECT_EQ(CodeOf([&] { file.Rewrite(4); }), platform::kIoFileNotFound);
  EXPECT_EQ(CodeOf([&] { file.Close(); }), platform::kIoFileNotOpen);
}

TEST_F(FilesTest, TextFileWritesExactlyWhatItIsGiven) {
  {
    std::ofstream("out.dat") << "an older and much longer content\n";
  }
  platform::TextFile text;
  text.Assign("out.dat");
  text.Rewrite();
  EXPECT_EQ(ReadWhole("out.dat"), "");  // emptied at once, before any write
  text.Write("3.");
  std::string expected = "3.";
  for (int i = 0; i < 200'000; ++i) {  // past the buffer several times
    char digit = static_cast<char>('0' + i % 10);
    text.Write(digit);
    expected += digit;
  }
  std::string big(300'000, '7');
  text.Write(big);
  expected += big;
  text.Close();
  EXPECT_EQ(ReadWhole("out.dat"), expected);
}

TEST_F(FilesTest, TextFileFailures) {
  ASSERT_EQ(mkdir("adir", 0755), 0);
  platform::TextFile text;
  text.Assign("adir");
  EXPECT_EQ(CodeOf([&] { text.Rewrite(); }), platform::kIoAccessDenied);
  EXPECT_EQ(CodeOf([&] { text.Write('x'); }), platform::kIoFileNotOpen);

  // A full disk surfaces when the buffer reaches the system, at the latest on Close.
  if (access("/dev/full", W_OK) == 0) {
    text.Assign("/dev/full");
    text.Rewrite();
    text.Write("3.14159");
    EXPECT_EQ(CodeOf([&] { text.Close(); }), platform::kIoDiskFull);
  }
}

TEST_F(FilesTest, DeleteFile) {
  { std::ofstream("gone.tmp") << "x"; }
  platform::DeleteFile("gone.tmp");
  EXPECT_NE(access("gone.tmp", F_OK), 0);
  EXPECT_EQ(CodeOf([] { platform::DeleteFile("gone.tmp"); }), platform::kIoFileNotFound);
}

}  // namespace
