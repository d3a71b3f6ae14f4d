// Wrong-digit files with files alone: where a file first goes wrong against
// the reference, and how files are kept, held and located.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "stability/wrong_digits.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class WrongDigitsTest : public testing_support::InTempDir {
 protected:
  // The temporary stream is closed at the end of the statement, so the text, written with no
  // trailing newline, is complete on disk before the next read.
  static void Write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
};

// Decimals are counted from 1 after the point. -1 means no difference was found: the first wrong
// character is before or at the point, lies past the checked decimals, or a file is missing.
TEST_F(WrongDigitsTest, FirstDifferenceCountsDecimalsWithinTheCheckedOnes) {
  Write("reference", "3.14159265358979");
  struct Case {
    const char* name;
    const char* wrong;
    int checked;
    long long first;
  } cases[] = {
      {"first decimal", "3.04159265358979", 10, 1},
      {"fifth decimal", "3.14158265358979", 10, 5},
      {"last checked decimal", "3.14159265358970", 14, 14},
      {"past the checked decimals", "3.14159265358970", 13, -1},
      {"agrees", "3.14159265358979", 14, -1},
      {"before the point", "4.14159265358979", 10, -1},
      {"the point itself", "3,14159265358979", 10, -1},
      {"cut short", "3.1415", 10, 5},
      {"empty", "", 10, -1},
      {"reference shorter than the checked decimals", "3.14159265358979", 20, -1},
  };
  // The same "wrong" file is rewritten for each case against the one reference.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("wrong", c.wrong);
    EXPECT_EQ(stability::FirstDifference("wrong", "reference", c.checked), c.first);
  }
  // A missing file on either side gives -1 rather than failing.
  EXPECT_EQ(stability::FirstDifference("missing", "reference", 10), -1);
  EXPECT_EQ(stability::FirstDifference("wrong", "missing", 10), -1);
}

TEST_F(WrongDigitsTest, LocatedDetailSaysWhereOrWhyNot) {
  // Thousands are grouped with commas. The flag, whether a loop passed, chooses which reason a -1
  // is given.
  EXPECT_EQ(stability::LocatedDetail(65534, true), "decimal 65,534");
  EXPECT_EQ(stability::LocatedDetail(-1, true), "position unknown: no difference from the reference found");
  EXPECT_EQ(stability::LocatedDetail(-1, false), "position unknown: no loop passed to compare with");
}

// Only the CPU, loop and outcome are set, so the detail and position come from WrongDigitFiles
// alone.
stability::LoopRecord Wrong(int cpu, int loop) {
  stability::LoopRecord record;
  record.cpu = cpu;
  record.loop = loop;
  record.outcome = stability::LoopOutcome::kWrongDigits;
  return record;
}

// Wrong files before any loop passed are held (two at most), then located
// against the first passing loop's file; with a reference, at once.
TEST_F(WrongDigitsTest, HeldUntilALoopPassesThenLocated) {
  stability::WrongDigitFiles files;
  // Ten decimals are checked against "pi.txt" in the current directory.
  files.Open(fs::current_path().string(), "pi.txt", 10);
  EXPECT_FALSE(files.HaveReference());
  EXPECT_TRUE(files.Locatable(false).empty());

  struct Held {
    int cpu, loop;
    const char* digits;
    bool held;
    std::string detail;
  } held[] = {
      {1, 1, "3.14150000000", true, "position not yet known"},
      {2, 1, "3.04159265358", true, "position not yet known"},
      {3, 1, "3.14159265350", false, "position unknown: no loop passed to compare with"},
  };
  // Take returns true when it holds a file for later, and the caller must then Hold the record.
  // The third file finds two already held, so it is not kept, and its position stays -1.
  for (const Held& h : held) {
    SCOPED_TRACE(h.cpu);
    Write("pi.txt", h.digits);
    stability::LoopRecord record = Wrong(h.cpu, h.loop);
    EXPECT_EQ(files.Take("pi.txt", &record), h.held);
    EXPECT_EQ(record.detail, h.detail);
    if (h.held) files.Hold(record);
    if (!h.held) {
      EXPECT_EQ(record.firstDifferingDecimal, -1);
    }
  }
  // A held file is kept as "wrong-cpu<N>-loop<M>".
  EXPECT_TRUE(fs::exists("wrong-cpu1-loop1"));
  EXPECT_TRUE(files.Locatable(false).empty());  // no reference yet

  Write("pi.txt", "3.14159265358");
  // The first passing loop's file is moved to "reference-pi.txt", leaving no "pi.txt" behind.
  files.KeepReference("pi.txt");
  ASSERT_TRUE(files.HaveReference());
  EXPECT_TRUE(fs::exists("reference-pi.txt"));
  EXPECT_FALSE(fs::exists("pi.txt"));
  // A later passing loop leaves the reference as it is.
  Write("pi.txt", "3.99999999999");
  files.KeepReference("pi.txt");
  EXPECT_EQ(testing_support::ReadText("reference-pi.txt"), "3.14159265358");

  // Against "3.14159265358", the CPU 1 file "3.14150000000" differs at decimal 5 and the CPU 2
  // file at decimal 1. Locate removes each held file, and Locatable returns nothing once they are
  // located.
  std::vector<stability::LoopRecord> due = files.Locatable(false);
  ASSERT_EQ(due.size(), 2u);
  for (stability::LoopRecord& record : due) files.Locate(&record);
  EXPECT_EQ(due[0].firstDifferingDecimal, 5);
  EXPECT_EQ(due[0].detail, "decimal 5");
  EXPECT_EQ(due[1].firstDifferingDecimal, 1);
  EXPECT_FALSE(fs::exists("wrong-cpu1-loop1"));
  EXPECT_FALSE(fs::exists("wrong-cpu2-loop1"));
  EXPECT_TRUE(files.Locatable(true).empty());

  // With a reference: located at once, the file removed.
  Write("pi.txt", "3.14159205358");
  stability::LoopRecord record = Wrong(1, 2);
  // With a reference, Take locates at once and returns false: "3.14159205358" has 0 where the
  // reference has 6, at decimal 7.
  EXPECT_FALSE(files.Take("pi.txt", &record));
  EXPECT_EQ(record.firstDifferingDecimal, 7);
  EXPECT_EQ(record.detail, "decimal 7");
  EXPECT_FALSE(fs::exists("wrong-cpu1-loop2"));
  // A digit file that is gone.
  record = Wrong(1, 3);
  // The previous Take removed "pi.txt", so there is no file to compare.
  EXPECT_FALSE(files.Take("pi.txt", &record));
  EXPECT_EQ(record.detail, "position unknown: the digit file is gone");
}

// The test ends before any loop passed: the held files' positions stay
// unknown, and the files go.
TEST_F(WrongDigitsTest, HeldFilesAtTheEndWithoutAReference) {
  stability::WrongDigitFiles files;
  files.Open(fs::current_path().string(), "pi.txt", 10);
  Write("pi.txt", "3.1");
  stability::LoopRecord record = Wrong(0, 1);
  ASSERT_TRUE(files.Take("pi.txt", &record));
  files.Hold(record);
  // Locatable(true) returns held records even with no reference, so that the test's end can settle
  // them; Locate then leaves -1 and removes the file.
  std::vector<stability::LoopRecord> due = files.Locatable(true);
  ASSERT_EQ(due.size(), 1u);
  files.Locate(&due[0]);
  EXPECT_EQ(due[0].firstDifferingDecimal, -1);
  EXPECT_EQ(due[0].detail, "position unknown: no loop passed to compare with");
  EXPECT_FALSE(fs::exists("wrong-cpu0-loop1"));
}

}  // namespace
