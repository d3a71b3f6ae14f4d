// The version an executable carries, the way Linux executables carry one: an
// ELF note in section ".note.package" (owner "FDO", type 0xcafe1a7e, a JSON
// description), as the package-metadata convention of the Linux distributions
// defines it.  `readelf -n` prints it; `strings` finds the version text.
//
// Use PLATFORM_PACKAGE_NOTE once per executable, at namespace scope, with the
// JSON text as a string literal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::detail {

// Layout of an ELF note: sizes and type as 32-bit words, then the owner name
// and the description, each padded to a multiple of 4 bytes.
template <std::size_t DescSize>
struct alignas(4) PackageNote {
  std::uint32_t nameSize;
  std::uint32_t descSize;
  std::uint32_t type;
  char name[4];
  char desc[(DescSize + 3) / 4 * 4];
};

inline constexpr std::uint32_t kPackageNoteType = 0xcafe1a7e;

}  // namespace platform::detail

#define PLATFORM_PACKAGE_NOTE(JSON)                                                                  \
  [[gnu::used, gnu::section(".note.package"), gnu::aligned(4)]] static const ::platform::detail::PackageNote<sizeof(JSON)> \
      kPackageNote = {4, sizeof(JSON), ::platform::detail::kPackageNoteType, "FDO", JSON}
