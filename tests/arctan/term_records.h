// The records of the arctangent engine's term files, as a test reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace arctan_testing {

// Records of a term file as signed 32-bit little-endian integers.
inline std::vector<std::int32_t> ReadRecords(const std::string& name) {
  const std::string bytes = testing_support::ReadText(name);
  std::vector<std::int32_t> records(bytes.size() / 4);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(bytes[4 * i + b]);
    records[i] = static_cast<std::int32_t>(v);
  }
  return records;
}

}  // namespace arctan_testing
