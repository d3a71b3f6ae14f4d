// Noxel's START handler and the last stage of its run: the three term files
// combined to π in base 10^8, and the digit file.
//
// After CombineTerms, Accumulator holds π in base 10^8: limb 0 the integer
// part (3), limb i (1 ≤ i ≤ N div 8, N = DigitTarget) the i-th group of 8
// decimals, each in 0..99,999,999.  The digit file "noxel.dat" is "3", ".",
// then 8·(N div 8) decimals with N lowered by 70 first: the requested number
// plus 24.  No line end.
#pragma once

#include <cstdint>

#include "run/progress.h"

namespace arctan {

// Requested decimals for a selector index: 0..3 give 10,000, 30,000,
// 100,000, 300,000; any other index (4, or −1 for typed text) 1,000,000.
std::int32_t RequestedDigits(int selectorIndex);

// The I/O error of a term file that is not what the run wrote (a group
// outside 0..10^8−1, another file at the name, a changed length or check
// value): code 23, the data error (CRC) of the system the programs were first
// written for, shown by the run time's default rule as "I/O エラー (23)".
inline constexpr int kIoDamagedTermFile = 23;

// Accumulator[0..N div 8] = 4·(term 18 + term 57 − term 239) from the term
// files, normalised after each step.  Every open, read and close is checked,
// and every group read back (EInOutError kIoDamagedTermFile outside
// 0..10^8−1); each file must be the one WriteTermFile wrote, with its length
// and check value (kIoDamagedTermFile otherwise, naming the file).
void CombineTerms();

// "noxel.dat" = limb 0 in decimal, ".", then limbs 1..N div 8 as 8 digits
// each, leading zeros included, one checked write per digit; the text is
// put in place by run::PutDigitsInPlace, checked before and after.
void WriteDigitFile(run::RunProgress& progress);

// A whole run: the six rows of the three arctangents, the combination, the
// digit file, removal of the term files, the total and the completion
// message.  A failed file operation throws platform::EInOutError out of here
// at once, with nothing reported as finished and an earlier digit file kept
// whole; the term files written so far are removed as the run's lock goes.
// A "noxel.dat" that could not be replaced, or a link or directory at a term
// file's name, stops the run at its start.  Once the digit file is in place
// the run cannot fail: a term file that cannot be removed is a warning line.
// The run's lock is given back before ShowTotal and FinishRun.
void Button1Click(run::RunProgress& progress);

}  // namespace arctan
