// Conversion of a series value to base 10^8, and the term files.
//
// GroupBuffer (570,001 signed 32-bit entries, static): after a conversion,
// entry 0 is the integer part of coef·arctan(1/m) and entry j (1 ≤ j ≤ N div 8,
// N = DigitTarget) the j-th group of 8 decimals after the point, 0..99,999,999.
// A term file "noxel<m>.tmp" holds entries 0..N div 8 as signed 32-bit
// little-endian records of 4 bytes, no header, no trailer.  The writer keeps
// each file's identity, length and check value in memory (TermSeal), so the
// reader can tell the file it wrote from anything put in its place.
#pragma once

#include <cstdint>
#include <string>

#include "arctan/series.h"
#include "platform/run_files.h"

namespace arctan {

inline constexpr std::int32_t kGroupBufferEntries = 570001;

extern std::int32_t GroupBuffer[kGroupBufferEntries];

// GroupBuffer[0..N div 8] = the series value in Accumulator (base B, limbs
// 0..L of shape) in groups of 8 decimals, by repeated multiplication of the
// fraction by 10^8 over an active length that shrinks by 8/log10(B) limbs per
// group.  Consumes Accumulator.
void ConvertToGroups(const SeriesShape& shape);

// "noxel" + m in decimal + ".tmp".
std::string TermFileName(std::int32_t m);

// Check value of a sequence of groups, one group at a time: a multiply-xor
// chain over the 32-bit records and their count.  Each step is a bijection
// of the chain state for a fixed record, so one changed record always
// changes the value; two swapped records change it but for a 2^-64 chance.
class TermCheck {
 public:
  void Add(std::int32_t group) {
    h_ = (h_ ^ static_cast<std::uint32_t>(group)) * 0x9e3779b97f4a7c15u;
    h_ ^= h_ >> 29;
    ++count_;
  }
  std::uint64_t Value() const { return (h_ ^ count_) * 0xbf58476d1ce4e5b9u; }
  std::int64_t Count() const { return count_; }

 private:
  std::uint64_t h_ = 1;
  std::uint64_t count_ = 0;
};

// What a term file was when this process wrote it: its file (device and
// inode), its record count and their check value.
struct TermSeal {
  platform::FileId file;
  std::int64_t records = 0;
  std::uint64_t check = 0;
};

// Term file of m = GroupBuffer[0..N div 8], replacing whatever stood at the
// name; every file operation checked (platform::EInOutError).  Remembers the
// file's seal for TermFileSeal.
void WriteTermFile(std::int32_t m);

// The seal of this process's last WriteTermFile(m); false when there was
// none.
bool TermFileSeal(std::int32_t m, TermSeal& seal);

// Called after every term file is written with its m, when set: lets tests
// change the file between its writing and its reading.  Null by default.
extern void (*TermWriteHook)(std::int32_t m);

}  // namespace arctan
