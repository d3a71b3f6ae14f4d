/*
 * Keeps the digit files of wrong-digits loops and finds where each first departs from a reference
 * file. KeepReference moves the first passing loop's file to the reference name. Take compares a
 * wrong file at once and removes it, or holds it under its per-CPU, per-loop name and returns true
 * so the caller can Hold the record. Locatable later hands back the held records for Locate to
 * compare and remove.
 */
#include "stability/wrong_digits.h"

#include <stdio.h>
#include <unistd.h>

#include <utility>

#include "stability/settings.h"
#include "stability/worker.h"

namespace stability {

long long FirstDifference(const std::string& wrong, const std::string& reference, int checkedDecimals) {
  const std::string wrongText = ReadFile(wrong);
  const std::string referenceText = ReadFile(reference);
  // "3." and the checked decimals.
  const std::size_t checked = static_cast<std::size_t>(checkedDecimals) + 2;
  if (referenceText.size() < checked) return -1;
  for (std::size_t i = 0; i < checked; ++i) {
    // A wrong file that ends early differs where it ends; any difference inside "3." gives -1.
    if (i >= wrongText.size()) return i < 2 ? -1 : static_cast<long long>(i) - 1;
    if (wrongText[i] != referenceText[i]) return i < 2 ? -1 : static_cast<long long>(i) - 1;
  }
  return -1;
}

std::string LocatedDetail(long long firstDifferingDecimal, bool haveReference) {
  if (firstDifferingDecimal > 0) return "decimal " + Grouped(firstDifferingDecimal);
  return haveReference ? "position unknown: no difference from the reference found"
                       : "position unknown: no loop passed to compare with";
}

void WrongDigitFiles::Open(std::string folder, std::string digitFile, int checkedDecimals) {
  folder_ = std::move(folder);
  digitFile_ = std::move(digitFile);
  checkedDecimals_ = checkedDecimals;
  reference_.clear();
  held_.clear();
}

std::string WrongDigitFiles::HeldPath(const LoopRecord& record) const {
  return folder_ + "/wrong-cpu" + std::to_string(record.cpu) + "-loop" + std::to_string(record.loop);
}

void WrongDigitFiles::KeepReference(const std::string& digits) {
  // Only the first passing loop's file is kept; if the rename fails, the reference stays empty and
  // a later pass can try again.
  if (!reference_.empty()) return;
  const std::string reference = folder_ + "/reference-" + digitFile_;
  if (::rename(digits.c_str(), reference.c_str()) == 0) reference_ = reference;
}

bool WrongDigitFiles::Take(const std::string& digits, LoopRecord* record) {
  const std::string wrong = HeldPath(*record);
  // With no reference and the held list full, the digit file is left where it is and the position
  // stays unknown.
  if (reference_.empty() && held_.size() >= static_cast<std::size_t>(kHeldWrongFiles)) {
    record->firstDifferingDecimal = -1;
    record->detail = "position unknown: no loop passed to compare with";
  } else if (::rename(digits.c_str(), wrong.c_str()) != 0) {
    record->firstDifferingDecimal = -1;
    record->detail = "position unknown: the digit file is gone";
  } else if (!reference_.empty()) {
    record->firstDifferingDecimal = FirstDifference(wrong, reference_, checkedDecimals_);
    record->detail = LocatedDetail(record->firstDifferingDecimal, true);
    ::unlink(wrong.c_str());
  } else {
    record->detail = "position not yet known";
    return true;
  }
  return false;
}

std::vector<LoopRecord> WrongDigitFiles::Locatable(bool final) {
  std::vector<LoopRecord> due;
  if (reference_.empty() && !final) return due;
  // Swapping empties held_, so each held loop is handed out once.
  due.swap(held_);
  return due;
}

void WrongDigitFiles::Locate(LoopRecord* record) const {
  const std::string path = HeldPath(*record);
  record->firstDifferingDecimal = reference_.empty() ? -1 : FirstDifference(path, reference_, checkedDecimals_);
  ::unlink(path.c_str());
  record->detail = LocatedDetail(record->firstDifferingDecimal, !reference_.empty());
}

}  // namespace stability
