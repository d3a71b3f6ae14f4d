// Lane widths of the series and the conversion, chosen at run time.
//
// The programs are built for the x86-64 baseline; the lane kernels are
// compiled once per width below (arctan/lanes_*.cpp, each with its own
// instruction set) and the widest the processor runs is taken, so the same
// build runs on every x86-64 processor and uses the wide lanes where they are.
#pragma once

namespace arctan {

// Narrowest first.  kBaseline: SSE2, which every x86-64 processor has (two
// doubles, four 32-bit integers to a vector); kSse41: the same widths with
// rounding and 32-bit products in one instruction; kAvx2: AVX2 with FMA (four
// doubles, eight integers); kAvx512: AVX-512F (eight doubles, sixteen
// integers).
enum class LaneWidth { kBaseline, kSse41, kAvx2, kAvx512 };

// The widest width the processor runs.
LaneWidth WidestLaneWidth();

// The width the series and the conversion use: the widest the processor
// runs, or a narrower one forced by ForceLaneWidth or, before that, by the
// environment variable NOXEL_LANES (a LaneWidthName, read once; an unknown
// name is ignored).  Never wider than the processor runs.
LaneWidth ChosenLaneWidth();

// Forces the width (capped at WidestLaneWidth), for tests and benchmarks.
void ForceLaneWidth(LaneWidth width);

// "baseline", "sse4.1", "avx2", "avx512".
const char* LaneWidthName(LaneWidth width);

// The width of a LaneWidthName; false for any other text.
bool ParseLaneWidth(const char* text, LaneWidth& width);

}  // namespace arctan
