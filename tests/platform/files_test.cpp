// The file layer through real files in a scratch directory: contents, the
// replace/open semantics and the I/O error code of every failure path.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/run_files.h"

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

  // Names in the directory, sorted; a temporary's random part shows as "*".
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(".part") && name.size() > 12) name = name.substr(0, name.size() - 12) + ".*.part";
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_, old_;
};

// Texts go to named ".part" files from the start while one exists, as where
// the file system has no unnamed files.
class NamedParts {
 public:
  explicit NamedParts(bool named) { platform::TextFile::UseNamedParts(named); }
  ~NamedParts() { platform::TextFile::UseNamedParts(false); }
};

// Both ways a text is written: an unnamed file, or a named ".part".
constexpr bool kBothWays[] = {false, true};
const char* WayName(bool named) { return named ? "named .part" : "unnamed file"; }

// Limits the size of files this process writes (the file size limit fails a
// write as a full disk would); restores the old limit when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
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
      {32, "I/O エラー (32)"},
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
               {EBADF, 5},  {ELOOP, 5},        {ENOSPC, 101}, {EDQUOT, 101}, {EIO, 1000 + EIO}};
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
  for (bool named : kBothWays) {
    SCOPED_TRACE(WayName(named));
    const NamedParts way(named);
    const std::string older = "an older and much longer content\n";
    {
      std::ofstream("out.dat") << older;
    }
    platform::TextFile text;
    text.Assign("out.dat");
    text.Rewrite();
    EXPECT_EQ(text.Unnamed(), !named);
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
    // Until Close the old text stays whole under the name; the new one grows
    // beside it with no name at all, or under one that does not look finished.
    EXPECT_EQ(ReadWhole("out.dat"), older);
    EXPECT_EQ(Names(), named ? (std::vector<std::string>{"out.dat", "out.dat.*.part"})
                             : std::vector<std::string>{"out.dat"});
    // Read back and changed from the file itself.
    EXPECT_EQ(text.Flushed(), static_cast<std::int64_t>(expected.size()));
    char back[4] = {};
    EXPECT_EQ(text.ReadBack(0, back, 4), 4u);
    EXPECT_EQ(std::string(back, 4), "3.01");
    EXPECT_EQ(text.ReadBack(static_cast<std::int64_t>(expected.size()) - 2, back, 4), 2u);
    text.WriteBack(3, "x");
    expected[3] = 'x';
    text.Close();
    EXPECT_EQ(ReadWhole("out.dat"), expected);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.dat"});
  }
}

// A text that fails or is abandoned leaves the old file as it was and no
// temporary behind.
TEST_F(FilesTest, TextFileFailuresKeepTheOldFile) {
  const std::string older = "3.1415926535";
  struct Case {
    const char* name;
    const char* prepare;  // what stands at "pi.dat" before Rewrite
    int rewriteCode;      // 0: Rewrite succeeds
    int closeCode;        // 0: Close succeeds
    std::size_t textSize = 250'000;  // bytes written before Close
    rlim_t limit = 100'000;          // the file size limit of "limit"
  } cases[] = {
      {"directory at the name", "dir", platform::kIoAccessDenied, 0},
      {"fifo at the name", "fifo", platform::kIoAccessDenied, 0},
      {"name taken by a directory before Close", "file, then dir", 0, platform::kIoAccessDenied},
      {"file size limit (a full disk)", "file, limit", 0, platform::kIoDiskFull},
      // The whole text waits in the buffer: only Close's flush meets the limit.
      {"final buffered write fails at Close", "file, limit", 0, platform::kIoDiskFull, 40'000, 10'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prepare = c.prepare;
    if (prepare == "dir") {
      ASSERT_EQ(mkdir("pi.dat", 0755), 0);
    }
    if (prepare == "fifo") {
      ASSERT_EQ(mkfifo("pi.dat", 0644), 0);
    }
    if (prepare.starts_with("file")) std::ofstream("pi.dat") << older;
    platform::TextFile text;
    text.Assign("pi.dat");
    EXPECT_EQ(CodeOf([&] { text.Rewrite(); }), c.rewriteCode);
    if (c.rewriteCode != 0) {
      EXPECT_EQ(CodeOf([&] { text.Write('x'); }), platform::kIoFileNotOpen);
    } else {
      FileSizeLimit limit(prepare.ends_with("limit") ? c.limit : RLIM_INFINITY);
      std::string digits(c.textSize, '5');
      int code = CodeOf([&] {
        text.Write(digits);
        if (prepare.ends_with("dir")) {
          ASSERT_EQ(rename("pi.dat", "moved.dat") + mkdir("pi.dat", 0755), 0);
        }
        text.Close();
      });
      EXPECT_EQ(code, c.closeCode);
    }
    if (prepare.starts_with("file")) {
      std::string kept = prepare.ends_with("dir") ? "moved.dat" : "pi.dat";
      EXPECT_EQ(ReadWhole(kept), older);
    }
    for (const std::string& name : Names()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    std::filesystem::remove_all("pi.dat");
    std::filesystem::remove_all("moved.dat");
  }
}

// A symbolic link at the name is replaced by the text; its target is left
// alone (here a device that would fail every write).
TEST_F(FilesTest, TextFileReplacesALinkNotItsTarget) {
  { std::ofstream("elsewhere.dat") << "not ours"; }
  ASSERT_EQ(symlink("elsewhere.dat", "pi.dat"), 0);
  ASSERT_EQ(symlink("/dev/full", "full.dat"), 0);
  for (const char* name : {"pi.dat", "full.dat"}) {
    platform::TextFile text;
    text.Assign(name);
    text.Rewrite();
    text.Write("3.14");
    text.Close();
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(ReadWhole(name), "3.14") << name;
  }
  EXPECT_EQ(ReadWhole("elsewhere.dat"), "not ours");
}

// Destroyed without Close (the run stopped by an error): the temporary goes,
// the old file stays.
TEST_F(FilesTest, TextFileAbandonedRemovesItsTemporary) {
  for (bool named : kBothWays) {
    SCOPED_TRACE(WayName(named));
    const NamedParts way(named);
    { std::ofstream("pi.dat") << "3.14"; }
    {
      platform::TextFile text;
      text.Assign("pi.dat");
      text.Rewrite();
      text.Write(std::string(200'000, '9'));
      EXPECT_EQ(Names().size(), named ? 2u : 1u);
      text.Rewrite();  // a second start abandons the first text too
      EXPECT_EQ(Names().size(), named ? 2u : 1u);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"pi.dat"});
    EXPECT_EQ(ReadWhole("pi.dat"), "3.14");
  }
}

// Whatever stands at the ".part" name when the text is to be put in place
// (swapped in between the naming and the rename, or during the whole text
// where it is named from the start): the old file stays, the error names the
// ".part", and what someone put there stays too, untouched.
TEST_F(FilesTest, TextReplacesTheOldFileOnlyWithItself) {
  struct Case {
    const char* name;
    void (*swap)(const std::string& part);
    int code;
    const char* detail;
    const char* left;  // content of the regular file left at the ".part", or null
  };
  static const Case cases[] = {
      {"symbolic link to a file elsewhere",
       [](const std::string& part) {
         unlink(part.c_str());
         ASSERT_EQ(symlink("elsewhere.dat", part.c_str()), 0);
       },
       platform::kIoAccessDenied, "not the file this run wrote", nullptr},
      {"FIFO",
       [](const std::string& part) {
         unlink(part.c_str());
         ASSERT_EQ(mkfifo(part.c_str(), 0644), 0);
       },
       platform::kIoAccessDenied, "not the file this run wrote", nullptr},
      {"file of wrong digits, same size",
       [](const std::string& part) {
         std::ofstream("wrong.dat") << "3.99";
         ASSERT_EQ(rename("wrong.dat", part.c_str()), 0);
       },
       platform::kIoAccessDenied, "not the file this run wrote", "3.99"},
      {"removed", [](const std::string& part) { ASSERT_EQ(unlink(part.c_str()), 0); }, platform::kIoFileNotFound,
       "No such file or directory", nullptr},
  };
  static const Case* current = nullptr;
  for (bool named : kBothWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(WayName(named)) + ", " + c.name);
      const NamedParts way(named);
      { std::ofstream("pi.dat") << "3.14"; }
      { std::ofstream("elsewhere.dat") << "not ours"; }
      current = &c;
      platform::TextFile::BeforeRenameHook = [](const std::string& part) { current->swap(part); };
      platform::TextFile text;
      text.Assign("pi.dat");
      text.Rewrite();
      text.Write("3.41");
      std::string part;
      alarm(20);  // a wait on the FIFO fails the test instead of hanging it
      try {
        text.Close();
        ADD_FAILURE() << "put in place";
      } catch (const EInOutError& e) {
        part = e.FileName();
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_EQ(e.Detail(), c.detail);
      }
      alarm(0);
      platform::TextFile::BeforeRenameHook = nullptr;
      EXPECT_TRUE(part.starts_with("pi.dat.") && part.ends_with(".part")) << part;
      EXPECT_EQ(ReadWhole("pi.dat"), "3.14");
      EXPECT_EQ(ReadWhole("elsewhere.dat"), "not ours");
      struct stat st;
      if (c.left != nullptr) {
        EXPECT_EQ(ReadWhole(part), c.left);
      } else if (c.code != platform::kIoFileNotFound) {
        EXPECT_EQ(lstat(part.c_str(), &st), 0) << "what stood at the .part was removed";
      }
      unlink(part.c_str());
      EXPECT_EQ(Names(), (std::vector<std::string>{"elsewhere.dat", "pi.dat"}));
    }
  }
}

// Names are put in place the way the file system allows: exchanged in one
// step, or the earlier file renamed aside first.
class RenameOnly {
 public:
  explicit RenameOnly(bool only) { platform::TextFile::UseRenameOnly(only); }
  ~RenameOnly() { platform::TextFile::UseRenameOnly(false); }
};

// Something put in the text's way at the last moment: at the ".part" name
// right before the step that puts it in place, after every look at it by
// name (a hard link to a file elsewhere, a file of wrong digits, a symbolic
// link), or at the name right after that step.  The step is looked at once
// it has happened, so a swap never wins: the earlier file is under its name
// again, whatever was swapped in is untouched, and the error names the
// ".part".  Many runs, each way of writing and of renaming; the count of
// races and of swaps that won goes to the test's output.
TEST_F(FilesTest, SwapAtTheLastMomentNeverWins) {
  struct Case {
    const char* name;
    void (*beforeStep)(const std::string& part);
    void (*afterStep)(const std::string& name);
    const char* atName;  // what pi.dat holds if the swap won
  };
  static const Case cases[] = {
      {"hard link to a file elsewhere at the .part",
       [](const std::string& part) {
         ASSERT_EQ(unlink(part.c_str()), 0);
         ASSERT_EQ(link("elsewhere.dat", part.c_str()), 0);
       },
       nullptr, "not ours"},
      {"file of wrong digits at the .part",
       [](const std::string& part) {
         std::ofstream("wrong.dat") << "3.99";
         ASSERT_EQ(rename("wrong.dat", part.c_str()), 0);
       },
       nullptr, "3.99"},
      {"symbolic link at the .part",
       [](const std::string& part) {
         ASSERT_EQ(unlink(part.c_str()), 0);
         ASSERT_EQ(symlink("elsewhere.dat", part.c_str()), 0);
       },
       nullptr, "not ours"},
      {"file of wrong digits renamed over the name after the step", nullptr,
       [](const std::string& name) {
         std::ofstream("wrong.dat") << "3.99";
         ASSERT_EQ(rename("wrong.dat", name.c_str()), 0);
       },
       "3.99"},
  };
  static const Case* current = nullptr;
  constexpr int kRunsEach = 25;
  int races = 0, won = 0;
  for (bool renameOnly : {false, true}) {
    for (bool named : kBothWays) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(WayName(named)) + (renameOnly ? ", rename only, " : ", exchange, ") + c.name);
        const NamedParts way(named);
        const RenameOnly renaming(renameOnly);
        current = &c;
        platform::TextFile::BeforeRenameHook = [](const std::string& part) {
          if (current->beforeStep != nullptr) current->beforeStep(part);
        };
        platform::TextFile::AfterRenameHook = [](const std::string& name) {
          if (current->afterStep != nullptr) current->afterStep(name);
        };
        for (int run = 0; run < kRunsEach; ++run) {
          { std::ofstream("pi.dat") << "3.14"; }
          { std::ofstream("elsewhere.dat") << "not ours"; }
          platform::TextFile text;
          text.Assign("pi.dat");
          text.Rewrite();
          text.Write("3.1415");
          ++races;
          bool placed = true;
          std::string part;
          try {
            text.Close();
          } catch (const EInOutError& e) {
            placed = false;
            part = e.FileName();
            EXPECT_EQ(e.ErrorCode(), platform::kIoAccessDenied);
            EXPECT_EQ(e.Detail(), "not the file this run wrote");
          }
          const std::string atName = ReadWhole("pi.dat");
          if (placed || atName == c.atName) ++won;
          EXPECT_FALSE(placed) << "put in place with something swapped in";
          EXPECT_EQ(atName, "3.14") << "the earlier file was not restored";
          EXPECT_EQ(ReadWhole("elsewhere.dat"), "not ours");
          EXPECT_TRUE(part.starts_with("pi.dat.") && part.ends_with(".part")) << part;
          struct stat st;
          EXPECT_EQ(lstat(part.c_str(), &st), 0) << "what was swapped in is gone";
          unlink(part.c_str());
          EXPECT_EQ(Names(), (std::vector<std::string>{"elsewhere.dat", "pi.dat"}));
        }
        platform::TextFile::BeforeRenameHook = nullptr;
        platform::TextFile::AfterRenameHook = nullptr;
      }
    }
  }
  std::printf("races tried: %d, swaps won: %d\n", races, won);
  EXPECT_EQ(won, 0);
}

// A text put in place keeps the earlier file aside until Close lets it go;
// Discard or SetAside put it back under the name.  SetAside leaves the text
// as "<name>.wrong", replacing an older one; nothing else stays.
TEST_F(FilesTest, EarlierFileStaysUntilTheTextIsSettled) {
  enum End { kClose, kDiscard, kSetAside };
  struct Case {
    const char* name;
    bool earlier;  // an earlier pi.dat
    bool place;    // PutInPlace before the end
    End end;
    const char* atName;  // null: no pi.dat
    const char* wrong;   // null: the older pi.dat.wrong stays
  };
  const Case cases[] = {
      {"closed", true, true, kClose, "3.1415", nullptr},
      {"closed, no earlier file", false, true, kClose, "3.1415", nullptr},
      {"discarded in place", true, true, kDiscard, "3.14", nullptr},
      {"discarded in place, no earlier file", false, true, kDiscard, nullptr, nullptr},
      {"set aside in place", true, true, kSetAside, "3.14", "3.1415"},
      {"set aside before the step", true, false, kSetAside, "3.14", "3.1415"},
      {"set aside in place, no earlier file", false, true, kSetAside, nullptr, "3.1415"},
  };
  for (bool renameOnly : {false, true}) {
    for (bool named : kBothWays) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(WayName(named)) + (renameOnly ? ", rename only, " : ", exchange, ") + c.name);
        const NamedParts way(named);
        const RenameOnly renaming(renameOnly);
        std::filesystem::remove("pi.dat");
        if (c.earlier) std::ofstream("pi.dat") << "3.14";
        std::ofstream("pi.dat.wrong") << "3.9 of an older run";
        platform::TextFile text;
        text.Assign("pi.dat");
        text.Rewrite();
        text.Write("3.1415");
        if (c.place) {
          text.PutInPlace();
          EXPECT_TRUE(text.InPlace());
          EXPECT_EQ(ReadWhole("pi.dat"), "3.1415");
          char read[7] = {};
          EXPECT_EQ(text.ReadBack(0, read, 6), 6u);
          EXPECT_STREQ(read, "3.1415");
        }
        if (c.end == kClose) text.Close();
        if (c.end == kDiscard) text.Discard();
        if (c.end == kSetAside) text.SetAside();
        EXPECT_FALSE(text.InPlace());
        std::vector<std::string> names;
        if (c.atName != nullptr) {
          EXPECT_EQ(ReadWhole("pi.dat"), c.atName);
          names.push_back("pi.dat");
        }
        EXPECT_EQ(ReadWhole("pi.dat.wrong"), c.wrong != nullptr ? c.wrong : "3.9 of an older run");
        names.push_back("pi.dat.wrong");
        EXPECT_EQ(Names(), names);
      }
    }
  }
}

// Temporaries are never written through a symbolic link at their name.
TEST_F(FilesTest, RecordFileRefusesALinkAtItsName) {
  { std::ofstream("target.dat") << "precious"; }
  ASSERT_EQ(symlink("target.dat", "noxel18.tmp"), 0);
  ASSERT_EQ(symlink("missing.dat", "noxel57.tmp"), 0);
  const std::int32_t records[2] = {1, 2};
  for (const char* name : {"noxel18.tmp", "noxel57.tmp"}) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(name) + (inPlace ? " Overwrite" : " Rewrite"));
      platform::RecordFile file;
      file.Assign(name);
      EXPECT_EQ(CodeOf([&] { inPlace ? file.Overwrite(4) : file.Rewrite(4); }), platform::kIoAccessDenied);
      EXPECT_EQ(CodeOf([&] { file.BlockWrite(records, 2); }), platform::kIoFileNotOpen);
    }
  }
  EXPECT_EQ(ReadWhole("target.dat"), "precious");
  EXPECT_NE(access("missing.dat", F_OK), 0);
}

// One record at a time through the read-ahead: the same records as one
// block read, the same code 100 at the same record when the file is short,
// and writes and the cut at Close land where the reader has got to.
TEST_F(FilesTest, RecordReadsThroughTheReadAhead) {
  const std::size_t n = 3 * platform::RecordFile::kReadAhead / 4 + 1000;  // past the buffer twice
  std::vector<std::int32_t> records(n);
  for (std::size_t i = 0; i < n; ++i) records[i] = static_cast<std::int32_t>(i * 2654435761u);
  {
    platform::RecordFile file;
    file.Assign("t.tmp");
    file.Rewrite(4);
    file.BlockWrite(records.data(), n);
    file.Close();
  }
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    platform::FileMode = mode;
    platform::RecordFile file;
    file.Assign("t.tmp");
    file.Reset(4);
    std::vector<std::int32_t> back(n, -1);
    std::size_t i = 0;
    for (; i < 10; ++i) file.BlockRead(&back[i], 1);
    file.BlockRead(&back[i], 20'000);  // a large block after small reads
    i += 20'000;
    for (; i < n; ++i) file.BlockRead(&back[i], 1);
    EXPECT_EQ(back, records);
    std::int32_t extra;
    EXPECT_EQ(CodeOf([&] { file.BlockRead(&extra, 1); }), platform::kIoReadPastEnd);
    file.Close();
  }
  platform::FileMode = 2;

  // Cut inside the last record: every whole record reads, the cut one is 100.
  ASSERT_EQ(truncate("t.tmp", static_cast<off_t>(4 * n - 2)), 0);
  platform::RecordFile file;
  file.Assign("t.tmp");
  file.Reset(4);
  std::size_t read = 0;
  std::int32_t record;
  int code = CodeOf([&] {
    for (; read < n; ++read) {
      file.BlockRead(&record, 1);
      ASSERT_EQ(record, records[read]) << read;
    }
  });
  EXPECT_EQ(code, platform::kIoReadPastEnd);
  EXPECT_EQ(read, n - 1);
  file.Close();

  // Read and write mixed (mode 2): a write goes right after the last record read.
  file.Reset(4);
  std::int32_t first[3];
  file.BlockRead(first, 3);
  const std::int32_t two[2] = {-7, -8};
  file.BlockWrite(two, 2);
  file.BlockRead(&record, 1);
  EXPECT_EQ(record, records[5]);
  file.Close();
  std::vector<std::int32_t> expected(records.begin(), records.begin() + 6);
  expected[3] = -7;
  expected[4] = -8;
  platform::FileMode = 0;
  file.Reset(4);
  std::vector<std::int32_t> head(6);
  file.BlockRead(head.data(), 6);
  file.Close();
  platform::FileMode = 2;
  EXPECT_EQ(head, expected);

  // Overwrite, read a little, Close: the file is cut after the last record read.
  file.Overwrite(4);
  file.BlockRead(first, 2);
  file.Close();
  EXPECT_EQ(ReadWhole("t.tmp").size(), 8u);
}

TEST_F(FilesTest, DeleteFile) {
  { std::ofstream("gone.tmp") << "x"; }
  platform::DeleteFile("gone.tmp");
  EXPECT_NE(access("gone.tmp", F_OK), 0);
  EXPECT_EQ(CodeOf([] { platform::DeleteFile("gone.tmp"); }), platform::kIoFileNotFound);
}

}  // namespace

namespace {

using platform::RunLock;

// A run takes its program's files for itself: a second lock on the same name
// fails at once with code 32 and changes nothing; the other program's name
// is free; the lock file goes with its holder, one left behind by a killed
// process is taken over, a link at its name is refused.
TEST_F(FilesTest, RunLockRefusesASecondRun) {
  {
    RunLock first("Noxel.dat");
    EXPECT_EQ(first.LockFileName(), "Noxel.dat.lock");
    struct stat before;
    ASSERT_EQ(stat("Noxel.dat.lock", &before), 0);
    try {
      RunLock second("Noxel.dat");
      ADD_FAILURE() << "second lock taken";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), platform::kIoSharingViolation);
      EXPECT_STREQ(e.what(), "I/O エラー (32)");
    }
    struct stat after;
    ASSERT_EQ(stat("Noxel.dat.lock", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    RunLock other("noxel.dat");  // the other program, case-sensitive names
    EXPECT_EQ(Names(), (std::vector<std::string>{"Noxel.dat.lock", "noxel.dat.lock"}));
  }
  EXPECT_TRUE(Names().empty());

  { std::ofstream("Noxel.dat.lock") << ""; }  // left by a killed run
  {
    RunLock again("Noxel.dat");
    EXPECT_EQ(CodeOf([] { RunLock third("Noxel.dat"); }), platform::kIoSharingViolation);
  }
  EXPECT_TRUE(Names().empty());

  { std::ofstream("target.dat") << "precious"; }
  ASSERT_EQ(symlink("target.dat", "Noxel.dat.lock"), 0);
  EXPECT_EQ(CodeOf([] { RunLock linked("Noxel.dat"); }), platform::kIoAccessDenied);
  EXPECT_EQ(ReadWhole("target.dat"), "precious");
  EXPECT_EQ(CodeOf([] { RunLock unnamed(""); }), platform::kIoInvalidName);
}

// A run that stops with its digit file in an object that outlives it (a
// global): when its lock goes, the unfinished text goes with its temporary;
// the old file and a text under another name stay.
TEST_F(FilesTest, RunLockEndDiscardsTheStoppedRunsText) {
  const NamedParts way(true);  // the texts' files can be seen
  static platform::TextFile digits;  // as a global
  platform::TextFile other;
  { std::ofstream("pi.dat") << "3.14"; }
  try {
    RunLock lock("pi.dat");
    digits.Assign("pi.dat");
    digits.Rewrite();
    digits.Write(std::string(100'000, '1'));
    other.Assign("other.dat");
    other.Rewrite();
    throw std::runtime_error("the run stops");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.dat.*.part", "pi.dat"}));
  EXPECT_EQ(ReadWhole("pi.dat"), "3.14");
  EXPECT_EQ(CodeOf([] { digits.Write('x'); }), platform::kIoFileNotOpen);
  other.Write("kept");
  other.Close();
  EXPECT_EQ(ReadWhole("other.dat"), "kept");
}

// Processes taking and giving back the lock as fast as they can: the holder
// is alone every time (a marker created exclusively while holding it never
// exists already), although each holder removes the lock file as it lets go.
TEST_F(FilesTest, RunLockIsExclusiveAcrossProcesses) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);
      int held = 0;
      while (held < kRounds) {
        try {
          RunLock lock("pi.dat");
          int marker = open("holder", O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (marker < 0) _exit(3);  // someone else holds it too
          close(marker);
          if (unlink("holder") != 0) _exit(4);
          ++held;
        } catch (const EInOutError& e) {
          if (e.ErrorCode() != platform::kIoSharingViolation) _exit(5);
        }
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_TRUE(Names().empty());
}

}  // namespace

namespace {

using platform::FileId;
using platform::RecordFile;
using platform::RunLock;

// Names in the current directory, sorted, as they are.
std::vector<std::string> ExactNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

FileId IdOfName(const char* name) {
  struct stat st {};
  if (lstat(name, &st) != 0) return {};
  return FileId{st.st_dev, st.st_ino};
}

// A scratch file outside the test's directory (as a user's file elsewhere
// that a hard link at a temporary's name would lead to).
class OutsideFile {
 public:
  explicit OutsideFile(const std::string& content) {
    char pattern[] = "/tmp/noxel-outside-XXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    if (fd >= 0) {
      ssize_t written = write(fd, content.data(), content.size());
      (void)written;
      close(fd);
    }
  }
  ~OutsideFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every failure names its file and gives the reason beside the error box's
// text, which stays what it was; the command line prints both.
TEST_F(FilesTest, ErrorsNameTheFileAndTheReason) {
  { std::ofstream("short.tmp", std::ios::binary).write("12345678", 8); }
  ASSERT_EQ(mkdir("adir", 0755), 0);
  ASSERT_EQ(symlink("short.tmp", "link.tmp"), 0);
  ASSERT_EQ(mkfifo("fifo.tmp", 0644), 0);
  struct Case {
    const char* name;
    std::function<void()> act;
    int code;
    const char* file;
    const char* detail;
  } cases[] = {
      {"missing file", [] { RecordFile f; f.Assign("missing.tmp"); f.Reset(4); }, 2, "missing.tmp",
       "No such file or directory"},
      {"directory at a temporary's name", [] { RecordFile f; f.Assign("adir"); f.Rewrite(4); }, 5, "adir",
       "Is a directory"},
      {"link at a temporary's name", [] { RecordFile f; f.Assign("link.tmp"); f.Overwrite(8); }, 5, "link.tmp",
       "a symbolic link"},
      {"link read as a temporary", [] { RecordFile f; f.Assign("link.tmp"); f.Reset(8); }, 5, "link.tmp",
       "a symbolic link"},
      {"FIFO read as a temporary", [] { RecordFile f; f.Assign("fifo.tmp"); f.Reset(8); }, 5, "fifo.tmp",
       "not a regular file"},
      {"FIFO read as a digit file", [] { platform::ReadRegularFile("fifo.tmp"); }, 5, "fifo.tmp",
       "not a regular file"},
      {"short read",
       [] {
         RecordFile f;
         f.Assign("short.tmp");
         f.Reset(8);
         double two[2];
         f.BlockRead(two, 2);
       },
       100, "short.tmp", "end of file after 8 bytes"},
      {"second run in the folder",
       [] {
         RunLock first("Noxel.dat", "Noxel-2M");
         RunLock second("Noxel.dat", "Noxel-2M");
       },
       32, "Noxel.dat.lock", "another Noxel-2M run is using this folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alarm(20);  // a wait on the FIFO fails the test instead of hanging it
    try {
      c.act();
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.what(), platform::IoErrorMessage(c.code));
      EXPECT_EQ(e.FileName(), c.file);
      EXPECT_EQ(e.Detail(), c.detail);
      EXPECT_EQ(platform::IoErrorWhere(std::current_exception()),
                std::string(" (") + c.file + ": " + c.detail + ")");
    }
    alarm(0);
  }
  EXPECT_EQ(platform::IoErrorWhere(std::make_exception_ptr(EInOutError(101))), "");
  EXPECT_EQ(platform::IoErrorWhere(std::make_exception_ptr(std::runtime_error("x"))), "");
  EXPECT_EQ(platform::ReadRegularFile("link.tmp"), "12345678");  // a digit file may be a link
}

// "Create, always replacing": whatever stands at a temporary's name (a hard
// link to a file elsewhere, a FIFO, a file of the same name left by another
// run) is removed and a new file made; nothing is written through it, and
// nothing waits.  In-place saves reuse only the file this process made.
TEST_F(FilesTest, TemporariesAreNewFilesWhateverStoodAtTheName) {
  const std::int32_t records[4] = {1, 2, 3, 4};
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "Overwrite" : "Rewrite");
    OutsideFile outside("26 bytes of someone's text");
    ASSERT_EQ(link(outside.path().c_str(), "hard.tmp"), 0);
    ASSERT_EQ(mkfifo("fifo.tmp", 0644), 0);
    alarm(20);
    for (const char* name : {"hard.tmp", "fifo.tmp"}) {
      RecordFile file;
      file.Assign(name);
      inPlace ? file.Overwrite(4) : file.Rewrite(4);
      file.BlockWrite(records, 4);
      file.Close();
      struct stat st;
      ASSERT_EQ(lstat(name, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_nlink, 1u) << name;
      EXPECT_EQ(ReadWhole(name).size(), 16u) << name;
    }
    alarm(0);
    EXPECT_EQ(ReadWhole(outside.path()), "26 bytes of someone's text");
    unlink("hard.tmp");
    unlink("fifo.tmp");
  }

  // Overwrite keeps its own file (same inode, cut to the new length) ...
  RecordFile spill;
  spill.Assign("noxel1.tmp");
  spill.Overwrite(4);
  spill.BlockWrite(records, 4);
  spill.Close();
  const FileId own = IdOfName("noxel1.tmp");
  const int pinOwn = open("noxel1.tmp", O_RDONLY);  // no other file can take its inode number
  spill.Overwrite(4);
  spill.BlockWrite(records, 2);
  spill.Close();
  EXPECT_EQ(IdOfName("noxel1.tmp"), own);
  EXPECT_EQ(ReadWhole("noxel1.tmp").size(), 8u);
  // ... but not once another name leads to it, nor a file put in its place.
  OutsideFile elsewhere("");
  ASSERT_EQ(unlink(elsewhere.path().c_str()), 0);
  ASSERT_EQ(link("noxel1.tmp", elsewhere.path().c_str()), 0);
  spill.Overwrite(4);
  spill.BlockWrite(records, 4);
  spill.Close();
  EXPECT_NE(IdOfName("noxel1.tmp"), own);
  EXPECT_EQ(ReadWhole(elsewhere.path()).size(), 8u);
  { std::ofstream("copy.tmp") << "a file of another run"; }
  ASSERT_EQ(rename("copy.tmp", "noxel1.tmp"), 0);
  const FileId planted = IdOfName("noxel1.tmp");
  const int pinPlanted = open("noxel1.tmp", O_RDONLY);
  spill.Overwrite(4);
  spill.BlockWrite(records, 4);
  spill.Close();
  EXPECT_NE(IdOfName("noxel1.tmp"), planted);
  EXPECT_EQ(ReadWhole("noxel1.tmp").size(), 16u);
  close(pinOwn);
  close(pinPlanted);
}

// Another process keeps putting a hard link to its own file at a
// temporary's name while the run re-creates the temporary again and again:
// the name is taken back each time (removed, then created exclusively, once
// more when the link came back in between), or the run stops with an error;
// the other file is never written.
TEST_F(FilesTest, TemporariesAreCreatedExclusivelyWhileAnotherProcessLinksAtTheName) {
  OutsideFile outside("26 bytes of someone's text");
  const pid_t linker = fork();
  ASSERT_GE(linker, 0);
  if (linker == 0) {
    alarm(60);
    for (;;) {
      [[maybe_unused]] const int linked = link(outside.path().c_str(), "race.tmp");
    }
  }
  const std::int32_t records[4] = {1, 2, 3, 4};
  struct stat outsideStat {};
  ASSERT_EQ(stat(outside.path().c_str(), &outsideStat), 0);
  int theirsAtTheName = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    struct stat st {};
    if (lstat("race.tmp", &st) == 0 && st.st_ino == outsideStat.st_ino) ++theirsAtTheName;
    try {
      RecordFile file;
      file.Assign("race.tmp");
      round % 2 == 0 ? file.Rewrite(4) : file.Overwrite(4);
      file.BlockWrite(records, 4);
      file.Close();
    } catch (const EInOutError& e) {
      ++refused;  // the link kept coming back
      EXPECT_EQ(e.FileName(), "race.tmp");
    }
    unlink("race.tmp");  // the name free for the other process again
  }
  kill(linker, SIGKILL);
  waitpid(linker, nullptr, 0);
  EXPECT_EQ(ReadWhole(outside.path()), "26 bytes of someone's text");
  EXPECT_GT(theirsAtTheName, 0) << "the other process never got the name";
  RecordProperty("their_link_at_the_name", theirsAtTheName);
  RecordProperty("refused", refused);
}

// Once it holds the lock a run clears what killed runs of its program left
// (regular files only, never through a link); when the lock goes after an
// error, the temporaries the run made go too, but nothing the run did not
// make; the lock file is removed only while it is still the one locked.
TEST_F(FilesTest, RunLockClearsLeftoversAndItsOwnTemporaries) {
  OutsideFile outside("precious");
  for (const char* name : {"pi.dat", "pi.dat.Ab3xY9.part", "t1.tmp", "pi.dat.notours.part", "pi.dat.Ab3xY.part",
                           "pi.dat.lock"}) {
    std::ofstream(name) << name;
  }
  ASSERT_EQ(symlink(outside.path().c_str(), "t2.tmp"), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), "pi.dat.zzzzzz.part"), 0);
  ASSERT_EQ(mkfifo("t3.tmp", 0644), 0);
  const std::vector<std::string> temporaries = {"t1.tmp", "t3.tmp", "t4.tmp", "t5.tmp"};
  try {
    RunLock lock("pi.dat", "Tester", temporaries);
    EXPECT_EQ(ExactNames(), (std::vector<std::string>{"pi.dat", "pi.dat.Ab3xY.part", "pi.dat.lock",
                                                      "pi.dat.notours.part", "pi.dat.zzzzzz.part", "t2.tmp",
                                                      "t3.tmp"}));
    EXPECT_EQ(ReadWhole("pi.dat.zzzzzz.part"), "precious");
    for (const char* name : {"t4.tmp", "t5.tmp"}) {
      RecordFile file;
      file.Assign(name);
      file.Rewrite(4);
      const std::int32_t record = 7;
      file.BlockWrite(&record, 1);
      file.Close();
    }
    std::ofstream("t1.tmp") << "made by someone else during the run";
    // An exact copy of the run's own file put in its place.
    std::filesystem::copy_file("t5.tmp", "copy.tmp");
    ASSERT_EQ(rename("copy.tmp", "t5.tmp"), 0);
    throw std::runtime_error("the run stops");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ExactNames(), (std::vector<std::string>{"pi.dat", "pi.dat.Ab3xY.part", "pi.dat.notours.part",
                                                    "pi.dat.zzzzzz.part", "t1.tmp", "t2.tmp", "t3.tmp", "t5.tmp"}));
  EXPECT_EQ(ReadWhole("t1.tmp"), "made by someone else during the run");
  EXPECT_EQ(ReadWhole("t5.tmp"), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(ReadWhole(outside.path()), "precious");

  // The lock file removed during the run and a new one made by another run:
  // the first run's end leaves the new one.
  {
    RunLock lock("pi.dat");
    ASSERT_EQ(unlink("pi.dat.lock"), 0);
    std::ofstream("pi.dat.lock") << "another run's";
  }
  EXPECT_EQ(ReadWhole("pi.dat.lock"), "another run's");
}

// A symbolic link or a directory at a temporary's name stops the run where
// it takes its folder, not when it comes to that file: the lock is given
// back, and the link, its target and the directory stay as they were.
TEST_F(FilesTest, RunLockRefusesALinkOrADirectoryAtATemporarysName) {
  OutsideFile outside("precious");
  struct Case {
    const char* name;
    void (*plant)(const char* outside);
    const char* detail;
  } cases[] = {
      {"symbolic link", [](const char* o) { ASSERT_EQ(symlink(o, "t2.tmp"), 0); }, "a symbolic link"},
      {"directory", [](const char*) { ASSERT_EQ(mkdir("t2.tmp", 0755), 0); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(outside.path().c_str());
    try {
      RunLock lock("pi.dat", "Tester", {"t1.tmp", "t2.tmp"});
      ADD_FAILURE() << "the run went on";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), platform::kIoAccessDenied);
      EXPECT_EQ(e.FileName(), "t2.tmp");
      EXPECT_EQ(e.Detail(), c.detail);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"t2.tmp"});
    EXPECT_EQ(ReadWhole(outside.path()), "precious");
    std::filesystem::remove("t2.tmp");
    EXPECT_NO_THROW(RunLock("pi.dat", "Tester", {"t1.tmp", "t2.tmp"}));
  }
}

// The run's temporaries once its result is in place: its own file goes; a
// name that is gone, or leads to a file someone else put there, is fine and
// that file stays; nothing is thrown.
TEST_F(FilesTest, RemovingTheRunsTemporariesNeverFails) {
  for (const char* name : {"own.tmp", "gone.tmp", "replaced.tmp"}) {
    RecordFile file;
    file.Assign(name);
    file.Rewrite(4);
    file.Close();
  }
  ASSERT_EQ(unlink("gone.tmp"), 0);
  std::filesystem::copy_file("replaced.tmp", "copy.tmp");
  ASSERT_EQ(rename("copy.tmp", "replaced.tmp"), 0);
  std::ofstream("replaced.tmp", std::ios::app) << "someone's";
  for (const char* name : {"own.tmp", "gone.tmp", "replaced.tmp", "never.tmp"}) {
    EXPECT_NO_THROW(platform::RemoveRunTemporary(name)) << name;
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"replaced.tmp"});
  EXPECT_EQ(ReadWhole("replaced.tmp"), "someone's");
}

// The immutable flag (chattr +i) on the digit file: a rename over it would
// fail after the whole run, so the check before the run refuses it.
TEST_F(FilesTest, UnreplaceableDigitFileIsFoundBeforeTheRun) {
  { std::ofstream("pi.dat") << "3.14"; }
  int fd = open("pi.dat", O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= FS_IMMUTABLE_FL;
  set = set && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (!set) {
    close(fd);
    GTEST_SKIP() << "this file system or user cannot set the immutable flag (needs CAP_LINUX_IMMUTABLE)";
  }
  int code = 0;
  std::string detail;
  try {
    platform::CheckReplaceable("pi.dat");
  } catch (const EInOutError& e) {
    code = e.ErrorCode();
    detail = e.FileName() + ": " + e.Detail();
  }
  platform::TextFile text;
  text.Assign("pi.dat");
  const int rewriteCode = CodeOf([&] { text.Rewrite(); });
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(code, platform::kIoAccessDenied);
  EXPECT_EQ(detail, "pi.dat: Operation not permitted");
  EXPECT_EQ(rewriteCode, platform::kIoAccessDenied);
  EXPECT_EQ(Names(), std::vector<std::string>{"pi.dat"});
  EXPECT_NO_THROW(platform::CheckReplaceable("pi.dat"));
  EXPECT_NO_THROW(platform::CheckReplaceable("absent.dat"));
}

// An interrupting signal in the middle of a run: the handler removes the
// lock, the text's temporary and the record files the process made, but not
// a file someone put at one of their names since, keeps the earlier digit
// file, prints one line and ends with 128 + the signal.
TEST_F(FilesTest, InterruptRemovesTheRunsFilesAndExits) {
  { std::ofstream("pi.dat") << "3.14"; }
  const std::string errFile = dir_ + ".err";  // beside the directory, not in it
  const struct {
    int signal;
    const char* line;
  } cases[] = {{SIGINT, "Tester: interrupted (SIGINT); no files of the run are left\n"},
               {SIGTERM, "Tester: interrupted (SIGTERM); no files of the run are left\n"},
               {SIGHUP, "Tester: interrupted (SIGHUP); no files of the run are left\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!std::freopen(errFile.c_str(), "w", stderr)) _exit(90);
      platform::InstallInterruptCleanup("Tester");
      RunLock lock("pi.dat", "Tester", {"a.tmp", "b.tmp"});
      platform::TextFile text;
      text.Assign("pi.dat");
      text.Rewrite();
      text.Write(std::string(100'000, '1'));
      for (const char* name : {"a.tmp", "b.tmp"}) {
        RecordFile file;
        file.Assign(name);
        file.Rewrite(4);
        file.Close();
      }
      std::ofstream("c.tmp") << "put here by someone else";
      if (rename("c.tmp", "b.tmp") != 0) _exit(91);
      kill(getpid(), c.signal);
      _exit(92);  // the handler never returns
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_EQ(ReadWhole(errFile), c.line);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b.tmp", "pi.dat"}));
    EXPECT_EQ(ReadWhole("pi.dat"), "3.14");
    unlink("b.tmp");
  }
  unlink(errFile.c_str());
}

// The window process's handlers: a signal while a run holds its folder ends
// the process as it ends a run without a window (its files removed, one
// line, 128 + the signal); with no run, it ends the process as the signal
// does without a handler, and says nothing.
TEST_F(FilesTest, InterruptInTheWindowProcessEndsRunsAsWithoutAWindow) {
  const std::string errFile = dir_ + ".err";
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "during a run" : "no run");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!std::freopen(errFile.c_str(), "w", stderr)) _exit(90);
      platform::InstallInterruptCleanup("Tester", platform::InterruptScope::kWhileRunsHoldFiles);
      {
        RunLock finished("pi.dat", "Tester", {"a.tmp"});  // a run before: over
      }
      std::optional<RunLock> lock;
      if (running) lock.emplace("pi.dat", "Tester", std::vector<std::string>{"a.tmp"});
      RecordFile file;
      file.Assign("a.tmp");
      file.Rewrite(4);
      file.Close();
      kill(getpid(), SIGTERM);
      _exit(92);  // the handler never returns to here
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (running) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
      EXPECT_EQ(ReadWhole(errFile), "Tester: interrupted (SIGTERM); no files of the run are left\n");
      EXPECT_TRUE(Names().empty());
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      EXPECT_EQ(ReadWhole(errFile), "");
      EXPECT_EQ(Names(), std::vector<std::string>{"a.tmp"});  // not a run's: made outside one
    }
    unlink("a.tmp");
  }
  unlink(errFile.c_str());
}

// A signal taken by another thread (the window's toolkit runs some) while
// the run's thread holds the signals between creating a file and noting
// it: the clean-up waits for the note and removes the file.
TEST_F(FilesTest, InterruptTakenByAnotherThreadWaitsForTheFileBeingNoted) {
  const std::string errFile = dir_ + ".err";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!std::freopen(errFile.c_str(), "w", stderr)) _exit(90);
    platform::InstallInterruptCleanup("Tester");
    std::thread other([] { ::pause(); });  // signals not blocked here
    other.detach();
    const platform::InterruptsHeld held;
    const int fd = ::open("a.tmp", O_CREAT | O_EXCL | O_WRONLY, 0644);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) _exit(91);
    kill(getpid(), SIGTERM);  // only the other thread can take it now
    ::usleep(200'000);
    platform::NoteRunFile("a.tmp", platform::FileId{st.st_dev, st.st_ino});
    ::close(fd);
    // Held ends here and the signal's clean-up runs.
  }
  if (pid == 0) _exit(92);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_EQ(ReadWhole(errFile), "Tester: interrupted (SIGTERM); no files of the run are left\n");
  EXPECT_TRUE(Names().empty());
  unlink("a.tmp");
  unlink(errFile.c_str());
}

}  // namespace
