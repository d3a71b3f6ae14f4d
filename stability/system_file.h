// Small files the stability test reads from the system (sysfs, /proc):
// sensor values, topology, machine-check counters, the boot id.  They are
// read as untrusted input, since a fake tree (NOXEL_SYSFS_ROOT) or a
// misbehaving driver can put anything there: regular files only (checked on
// the open descriptor), opened without blocking, at most `maxBytes` read, so
// a FIFO, a device such as /dev/zero or a huge file can neither stall nor
// grow the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace stability {

// Whole contents (up to maxBytes) of a regular file; false when it is
// missing, unreadable or not a regular file.  Blocks on nothing.
bool ReadSmallFile(const std::string& path, std::string* text, std::size_t maxBytes = 64);

// The first line of ReadSmallFile, without trailing spaces and line ends.
bool ReadFirstLine(const std::string& path, std::string* line, std::size_t maxBytes = 64);

// Each whole line of a regular file, streamed so that a file of many
// megabytes (/proc/interrupts on a large machine) costs one line of memory:
// `line` gets the line without its line end and its number (1 for the
// first).  At most maxBytes are read; a line longer than maxLineBytes, and
// a last line that the bound or the file's end cut, are skipped (their
// numbers too).  False when the file is missing, unreadable or not a
// regular file.  Blocks on nothing.
bool ReadLines(const std::string& path, std::size_t maxLineBytes, std::size_t maxBytes,
               const std::function<void(std::string_view line, std::size_t number)>& line);

// A whole decimal number (optional sign, nothing after it but spaces and a
// line end) within [low, high]; false otherwise, *value unchanged.
bool ParseBoundedNumber(const std::string& text, long long low, long long high, long long* value);

// ReadFirstLine then ParseBoundedNumber.
bool ReadBoundedNumber(const std::string& path, long long low, long long high, long long* value);

}  // namespace stability
