// Spill files through the platform's record files: 8-byte records, one block
// transfer per save or load, default open mode set before each open.
#include "agm/spill.h"

#include <bit>

#include "platform/files.h"

namespace agm {

static_assert(std::endian::native == std::endian::little,
              "spill files hold the buffers' own little-endian doubles");

namespace {

constexpr std::size_t kRecordSize = sizeof(double);

}  // namespace

std::string SpillFileName(int K) { return "noxel" + std::to_string(K) + ".tmp"; }

void SaveTransform(const TransformBuffer& Buffer, int K) {
  platform::RecordFile file;
  file.Assign(SpillFileName(K));
  platform::FileMode = 1;
  file.Rewrite(kRecordSize);
  file.BlockWrite(Buffer.data(), static_cast<std::size_t>(FftLength));
  file.Close();
}

void LoadTransform(TransformBuffer& Buffer, int K) {
  platform::RecordFile file;
  file.Assign(SpillFileName(K));
  platform::FileMode = 0;
  file.Reset(kRecordSize);
  file.BlockRead(Buffer.data(), static_cast<std::size_t>(FftLength));
  file.Close();
}

}  // namespace agm
