// Conversion of a series value to base 10^8, and the term files.
//
// GroupBuffer (570,001 signed 32-bit entries, static): after a conversion,
// entry 0 is the integer part of coef·arctan(1/m) and entry j (1 ≤ j ≤ N div 8,
// N = DigitTarget) the j-th group of 8 decimals after the point, 0..99,999,999.
// A term file "noxel<m>.tmp" holds entries 0..N div 8 as signed 32-bit
// little-endian records of 4 bytes, no header, no trailer.
#pragma once

#include <cstdint>
#include <string>

#include "arctan/series.h"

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

// Term file of m = GroupBuffer[0..N div 8], replacing any earlier file; every
// file operation checked (platform::EInOutError).
void WriteTermFile(std::int32_t m);

}  // namespace arctan
