// Small files the stability test reads from the system (sysfs, /proc):
// sensor values, topology, machine-check counters, the boot id.  They are
// read as untrusted input, since a fake tree (NOXEL_SYSFS_ROOT) or a
// misbehaving driver can put anything there: regular files only (checked on
// the open descriptor), opened without blocking, at most `maxBytes` read, so
// a FIFO, a device such as /dev/zero or a huge file can neither stall nor
// grow the caller.
#pragma once

#include <cstddef>
#include <string>

namespace stability {

// Whole contents (up to maxBytes) of a regular file; false when it is
// missing, unreadable or not a regular file.  Blocks on nothing.
bool ReadSmallFile(const std::string& path, std::string* text, std::size_t maxBytes = 64);

// The first line of ReadSmallFile, without trailing spaces and line ends.
bool ReadFirstLine(const std::string& path, std::string* line, std::size_t maxBytes = 64);

// A whole decimal number (optional sign, nothing after it but spaces and a
// line end) within [low, high]; false otherwise, *value unchanged.
bool ParseBoundedNumber(const std::string& text, long long low, long long high, long long* value);

// ReadFirstLine then ParseBoundedNumber.
bool ReadBoundedNumber(const std::string& path, long long low, long long high, long long* value);

}  // namespace stability
