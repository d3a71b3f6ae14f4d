// Spill files through the platform's record files: 8-byte records, one block
// transfer per save or load, default open mode set before each open.
//
// Each save keeps the file (device and inode), the length and a 64-bit check
// value of what it wrote; a load that finds another file at the name or reads
// anything else (a file zeroed, filled, replaced or written by another
// process in between) stops the run instead of feeding the Newton iteration
// values it never made.
#include "agm/spill.h"

#include <bit>
#include <cstring>
#include <map>

#include "agm/engine_error.h"
#include "platform/files.h"

namespace agm {

static_assert(std::endian::native == std::endian::little,
              "spill files hold the buffers' own little-endian doubles");

namespace {

constexpr std::size_t kRecordSize = sizeof(double);

struct Seal {
  platform::FileId file;  // the file the save wrote
  std::int32_t length;
  std::uint64_t check;
};

// The last save of each slot in this process.
std::map<int, Seal> Seals;

// Check value of slots 0 .. length-1 as 64-bit words: eight independent
// multiply-xor chains (so the pass runs at memory speed, the multiplications
// of one chain overlapping those of the others), joined at the end.  Each
// step is a bijection of the chain state for a fixed word, so a changed
// word always changes its chain before the join.
std::uint64_t CheckValue(const double* slots, std::int32_t length) {
  constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15u;
  constexpr int kChains = 8;
  std::uint64_t h[kChains] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::int32_t i = 0;
  for (; i + kChains <= length; i += kChains) {
    for (int l = 0; l < kChains; ++l) {
      std::uint64_t w;
      std::memcpy(&w, &slots[i + l], sizeof w);
      h[l] = (h[l] ^ w) * kOdd;
      h[l] ^= h[l] >> 29;
    }
  }
  for (; i < length; ++i) {
    std::uint64_t w;
    std::memcpy(&w, &slots[i], sizeof w);
    h[0] = ((h[0] ^ w) * kOdd) ^ (h[0] >> 31);
  }
  std::uint64_t joined = static_cast<std::uint64_t>(length);
  for (std::uint64_t lane : h) joined = ((joined ^ lane) * kOdd) ^ (joined >> 32);
  return joined;
}

}  // namespace

void (*SpillSaveHook)(int K) = nullptr;

std::string SpillFileName(int K) { return "noxel" + std::to_string(K) + ".tmp"; }

void SaveTransform(const TransformBuffer& Buffer, int K) {
  platform::RecordFile file;
  file.Assign(SpillFileName(K));
  platform::FileMode = 1;
  // In place: the old pages are rewritten, not dropped first, and Close cuts
  // the file after the last record, leaving the same bytes as emptying it.
  file.Overwrite(kRecordSize);
  file.BlockWrite(Buffer.data(), static_cast<std::size_t>(FftLength));
  file.Close();
  Seals[K] = Seal{file.Id(), FftLength, CheckValue(Buffer.data(), FftLength)};
  if (SpillSaveHook != nullptr) SpillSaveHook(K);
}

void LoadTransform(TransformBuffer& Buffer, int K) {
  platform::RecordFile file;
  file.Assign(SpillFileName(K));
  platform::FileMode = 0;
  file.Reset(kRecordSize);
  const auto seal = Seals.find(K);
  // Only the very file the save wrote is read: a copy or anything else put
  // at the name is refused before its content is looked at.
  if (seal == Seals.end() || seal->second.file != file.Id()) {
    throw EComputationError(QT_TRANSLATE_NOOP("EngineError", "一時ファイル %1 が壊れています"), SpillFileName(K));
  }
  file.BlockRead(Buffer.data(), static_cast<std::size_t>(FftLength));
  file.Close();
  if (seal->second.length != FftLength || seal->second.check != CheckValue(Buffer.data(), FftLength)) {
    throw EComputationError(QT_TRANSLATE_NOOP("EngineError", "一時ファイル %1 が壊れています"), SpillFileName(K));
  }
}

}  // namespace agm
