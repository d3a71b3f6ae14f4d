#include "arctan/combine.h"

#include <string>

#include "arctan/groups.h"
#include "arctan/series.h"
#include "platform/files.h"
#include "platform/io_error.h"

namespace arctan {

namespace {

constexpr std::int32_t kGroup = 100000000;  // 10^8

// One pass from limb last up to limb 1: a limb at or above 10^8 gives one
// unit to the limb above.  Enough where every limb is below 2·10^8.
void PassCarries(std::int32_t last) {
  for (std::int32_t i = last; i >= 1; --i) {
    if (Accumulator[i] >= kGroup) {
      Accumulator[i] -= kGroup;
      Accumulator[i - 1] += 1;
    }
  }
}

// One pass from limb last up to limb 1: a negative limb borrows one unit from
// the limb above.  Enough where every limb is above −10^8.
void PassBorrows(std::int32_t last) {
  for (std::int32_t i = last; i >= 1; --i) {
    if (Accumulator[i] < 0) {
      Accumulator[i] += kGroup;
      Accumulator[i - 1] -= 1;
    }
  }
}

// A group read back from a term file: 0..10^8−1, as the conversion wrote it;
// anything else means the file was changed behind the run's back, and its
// digits would be wrong.
std::int32_t CheckedGroup(std::int32_t group) {
  if (group < 0 || group >= kGroup) throw platform::EInOutError(kIoDamagedTermFile);
  return group;
}

}  // namespace

std::int32_t RequestedDigits(int selectorIndex) {
  switch (selectorIndex) {
    case 0: return 10000;
    case 1: return 30000;
    case 2: return 100000;
    case 3: return 300000;
    default: return 1000000;
  }
}

void CombineTerms() {
  const std::int32_t last = DigitTarget / 8;
  const std::size_t records = static_cast<std::size_t>(last + 1);

  platform::RecordFile term;
  term.Assign(TermFileName(18));
  term.Reset(4);
  term.BlockRead(Accumulator, records);
  for (std::int32_t i = 0; i <= last; ++i) CheckedGroup(Accumulator[i]);
  term.Close();

  // Each operand is a normalised group, so each limb is at most 2·10^8 − 1
  // after the addition and above −10^8 after the subtraction, with a carry or
  // borrow of 1 from below: one pass each.
  std::int32_t record = 0;
  term.Assign(TermFileName(57));
  term.Reset(4);
  for (std::int32_t i = 0; i <= last; ++i) {
    term.BlockRead(&record, 1);
    Accumulator[i] += CheckedGroup(record);
  }
  PassCarries(last);
  term.Close();

  term.Assign(TermFileName(239));
  term.Reset(4);
  for (std::int32_t i = 0; i <= last; ++i) {
    term.BlockRead(&record, 1);
    Accumulator[i] -= CheckedGroup(record);
  }
  PassBorrows(last);
  term.Close();

  // π = 4·(π/4), from the least significant limb up; remainder + carry stays
  // below 2·10^8, so one carry pass settles it.
  std::int64_t carry = 0;  // 0..3
  for (std::int32_t i = last; i >= 0; --i) {
    const std::int64_t product = 4 * static_cast<std::int64_t>(Accumulator[i]);
    Accumulator[i] = static_cast<std::int32_t>(product % kGroup + carry);
    carry = product / kGroup;
  }
  PassCarries(last);
}

void WriteDigitFile() {
  const std::int32_t last = DigitTarget / 8;
  platform::TextFile file;
  file.Assign("noxel.dat");
  file.Rewrite();
  file.Write(std::to_string(Accumulator[0]));
  file.Write('.');
  for (std::int32_t i = 1; i <= last; ++i) {
    std::int32_t group = Accumulator[i];
    for (std::int32_t divisor = 10000000; divisor >= 1; divisor /= 10) {
      file.Write(static_cast<char>('0' + group / divisor));
      group %= divisor;
    }
  }
  file.Close();
}

void Button1Click(window::RunProgress& progress) {
  const window::Instant runStart = progress.StartRun();
  const auto workStart = ThreadSeconds();
  LastRunWork = RunWork{};
  DigitTarget = RequestedDigits(progress.SelectorIndex()) + 100;
  const platform::RunLock directoryLock("noxel.dat");  // this run's files are its own

  atan(progress, 18, 12);
  atan(progress, 57, 8);
  atan(progress, 239, 5);

  CombineTerms();
  DigitTarget -= 70;
  WriteDigitFile();

  platform::DeleteFile(TermFileName(18));
  platform::DeleteFile(TermFileName(57));
  platform::DeleteFile(TermFileName(239));

  LastRunWork.totalSeconds = ThreadSeconds() - workStart;
  progress.ShowTotal(runStart);
  progress.FinishRun();
}

}  // namespace arctan
