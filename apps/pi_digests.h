// The leading decimals of π that a whole run writes exactly, one entry per
// selector index, shipped in the programs so that a headless run can check
// its digit file without a reference of its own.
//
// A digest is SHA-256 of the file's first 2 + `exactDecimals` bytes: "3." and
// the decimals that must agree with π.  Noxel writes only exact decimals (its
// 76 guard decimals are never written); Noxel-2M writes every limb of its
// final value, and its last 16 decimals carry the iteration's truncation
// errors, so they are left out of the check.  The test suite recomputes each
// digest from MPFR's π.
#pragma once

#include "run/program.h"

namespace apps {

using run::ExactPrefix;

// Selector index 0..4, or -1 for typed text (same as 4 for Noxel,
// LoopCount 15 for Noxel-2M).  Other indices are not choices: the result is
// empty (fileSize 0).
ExactPrefix NoxelExactPrefix(int choice);
ExactPrefix Noxel2mExactPrefix(int choice);

}  // namespace apps
