// The digit files of wrong-digits loops, and where each first goes wrong.
//
// The first passing loop's digit file becomes the test's reference
// ("reference-<digit file>" in the private folder).  A wrong loop's file is
// compared with it at once and removed; while no loop has passed, it is held
// as "wrong-cpuC-loopL" (at most kHeldWrongFiles of them; beyond that a wrong
// loop's position stays unknown) until one gives a reference or the test
// ends.  Positions count decimals after the point (1 = the first), within
// the checked decimals only.
#pragma once

#include <string>
#include <vector>

#include "stability/outcome.h"

namespace stability {

// First decimal (1-based) where the file `wrong` differs from `reference`
// within the first `checkedDecimals`; -1 when the files cannot be compared
// (the reference is shorter than "3." and those decimals), differ before the
// point, or agree there.
long long FirstDifference(const std::string& wrong, const std::string& reference, int checkedDecimals);

// The detail of a wrong-digits loop once its file has been compared (or the
// test ended without a reference): "decimal 65,534", or why it is unknown.
std::string LocatedDetail(long long firstDifferingDecimal, bool haveReference);

class WrongDigitFiles {
 public:
  // `folder`: the test's private folder; `digitFile`: the name a worker
  // writes its digits to; `checkedDecimals`: the decimals a run checks.
  void Open(std::string folder, std::string digitFile, int checkedDecimals);

  bool HaveReference() const { return !reference_.empty(); }
  // A passing loop's digit file at `digits` becomes the reference, if there
  // is none yet (moved, not copied).
  void KeepReference(const std::string& digits);
  // A wrong-digits loop whose digit file is at `digits`: its position and
  // detail now, or "position not yet known" and true when its file is held
  // (then Hold it once the loop has been told).
  bool Take(const std::string& digits, LoopRecord* record);
  void Hold(const LoopRecord& record) { held_.push_back(record); }
  // The held loops to locate now: all of them once there is a reference, or
  // with `final` (the test ends); none otherwise.
  std::vector<LoopRecord> Locatable(bool final);
  // A held loop's position against the reference (unknown without one);
  // its file removed.
  void Locate(LoopRecord* record) const;

 private:
  std::string HeldPath(const LoopRecord& record) const;

  std::string folder_, digitFile_;
  int checkedDecimals_ = 0;
  std::string reference_;          // "" until a loop passed
  std::vector<LoopRecord> held_;   // at most kHeldWrongFiles
};

}  // namespace stability
