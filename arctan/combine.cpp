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
std::int32_t CheckedGroup(std::int32_t group, std::int32_t m, std::int32_t record) {
  if (group < 0 || group >= kGroup) {
    throw platform::EInOutError(kIoDamagedTermFile, TermFileName(m),
                                "a group outside 0..99999999 at record " + std::to_string(record));
  }
  return group;
}

// Opens the term file of m for reading: only the very file this run wrote
// (the same device and inode; never through a link, never anything but a
// regular file).
TermSeal OpenTerm(platform::RecordFile& term, std::int32_t m) {
  term.Assign(TermFileName(m));
  term.Reset(4);
  TermSeal seal;
  if (!TermFileSeal(m, seal) || term.Id() != seal.file) {
    throw platform::EInOutError(kIoDamagedTermFile, TermFileName(m), "not the file this run wrote");
  }
  return seal;
}

// After the whole term is read: its length and check value are those of the
// writing, so groups that were changed in range (one +1, two swapped, a
// block zeroed) stop the run as well.
void CheckSeal(const platform::RecordFile& term, std::int32_t m, const TermSeal& seal, const TermCheck& check) {
  if (check.Count() != seal.records || check.Value() != seal.check || term.Size() != 4 * seal.records) {
    throw platform::EInOutError(kIoDamagedTermFile, TermFileName(m), "changed since it was written");
  }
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
  TermSeal seal = OpenTerm(term, 18);
  TermCheck check18;
  term.BlockRead(Accumulator, records);
  for (std::int32_t i = 0; i <= last; ++i) check18.Add(CheckedGroup(Accumulator[i], 18, i));
  CheckSeal(term, 18, seal, check18);
  term.Close();
  run::StopPoint();

  // Each operand is a normalised group, so each limb is at most 2·10^8 − 1
  // after the addition and above −10^8 after the subtraction, with a carry or
  // borrow of 1 from below: one pass each.
  std::int32_t record = 0;
  seal = OpenTerm(term, 57);
  TermCheck check57;
  for (std::int32_t i = 0; i <= last; ++i) {
    term.BlockRead(&record, 1);
    check57.Add(CheckedGroup(record, 57, i));
    Accumulator[i] += record;
  }
  CheckSeal(term, 57, seal, check57);
  PassCarries(last);
  term.Close();
  run::StopPoint();

  seal = OpenTerm(term, 239);
  TermCheck check239;
  for (std::int32_t i = 0; i <= last; ++i) {
    term.BlockRead(&record, 1);
    check239.Add(CheckedGroup(record, 239, i));
    Accumulator[i] -= record;
  }
  CheckSeal(term, 239, seal, check239);
  PassBorrows(last);
  term.Close();
  run::StopPoint();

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

void WriteDigitFile(run::RunProgress& progress) {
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
  // Checked from the file itself, then put in place (or, wrong, beside the
  // earlier file).
  run::PutDigitsInPlace(progress, file);
}

void Button1Click(run::RunProgress& progress) {
  const run::Instant runStart = progress.StartRun();
  const auto workStart = ThreadSeconds();
  LastRunWork = RunWork{};
  DigitTarget = RequestedDigits(progress.SelectorIndex()) + 100;
  const run::CurrentRun current(progress);  // for the stop points of the long loops
  {
    // This run's files are its own; a stopped run's term files go with the
    // lock, which is given back before the completion message.
    const platform::RunLock directoryLock("noxel.dat", "Noxel",
                                          {TermFileName(18), TermFileName(57), TermFileName(239)});
    // The digit file is written at the end: one that cannot be replaced is
    // found now, not after the whole computation.
    platform::CheckReplaceable("noxel.dat");

    atan(progress, 18, 12);
    atan(progress, 57, 8);
    atan(progress, 239, 5);

    CombineTerms();
    DigitTarget -= 70;
    WriteDigitFile(progress);

    // The digit file is in place: from here on nothing can make the run
    // fail, and a term file that is gone already, or is not the run's any
    // more, is left be.
    platform::RemoveRunTemporary(TermFileName(18));
    platform::RemoveRunTemporary(TermFileName(57));
    platform::RemoveRunTemporary(TermFileName(239));
  }

  LastRunWork.totalSeconds = ThreadSeconds() - workStart;
  progress.ShowTotal(runStart);
  progress.FinishRun();
}

}  // namespace arctan
