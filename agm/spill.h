// Transform spill files of Noxel-2M: a forward transform parked on disk while
// both transform buffers are busy.
//
// Slot K lives in "noxel" K ".tmp" in the current directory: exactly
// FftLength records of 8 bytes, buffer slot i as a little-endian IEEE double,
// no header.  The file does not record its length: a load is valid only at
// the FftLength of the save.  Every file operation is checked by the
// platform layer; a failure throws platform::EInOutError and stops the run.
// A load must give back exactly what this process last saved to the slot, at
// the same FftLength; anything else throws EComputationError.
#pragma once

#include <string>

#include "agm/fft.h"

namespace agm {

// "noxel<K>.tmp", the file of spill slot K.
std::string SpillFileName(int K);

// Called after every save with its slot, when set: lets tests change the
// file between its save and its load.  Null by default.
extern void (*SpillSaveHook)(int K);

// File "noxel<K>.tmp" = Buffer slots 0 .. FftLength-1, replacing any earlier
// file (this process's own file rewritten in place and cut after the last
// record; anything else at the name removed and a new file made); sets
// platform::FileMode to 1.  Remembers the file, length and check value of the
// save.
void SaveTransform(const TransformBuffer& Buffer, int K);
// Buffer slots 0 .. FftLength-1 = the first FftLength records of
// "noxel<K>.tmp", opened read only (platform::FileMode 0); the file stays.
// A missing file is I/O error 2, a short one 100, anything but a regular
// file 5; another file at the name, or content that is not this process's
// last save to slot K at this FftLength, is EComputationError.
void LoadTransform(TransformBuffer& Buffer, int K);

}  // namespace agm
