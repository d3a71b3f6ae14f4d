/*
 * Reads small system files under fixed byte bounds and turns their text into lines or
 * range-checked numbers. ReadFirstLine builds on ReadSmallFile, and ReadBoundedNumber chains
 * ReadFirstLine into ParseBoundedNumber. ReadLines opens its own descriptor and streams it in 64
 * KiB chunks, so its memory stays near one line whatever the file's size.
 */
#include "stability/system_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix_file.h"

namespace stability {

bool ReadSmallFile(const std::string& path, std::string* text, std::size_t maxBytes) {
  return platform::ReadRegularFile(path, maxBytes, text);
}

bool ReadLines(const std::string& path, std::size_t maxLineBytes, std::size_t maxBytes,
               const std::function<void(std::string_view line, std::size_t number)>& line) {
  const int fd = platform::OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return false;
  std::string pending;  // the line being read
  bool tooLong = false;
  std::size_t number = 0;
  std::size_t total = 0;
  char buffer[65536];
  while (total < maxBytes) {
    // Each read asks for no more than the bytes left under maxBytes, so `total` never passes the
    // bound.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    // `pending` holds a line's start carried over from earlier chunks; each newline ends a line,
    // whose number counts even when the line is skipped.
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
      ++number;
      // With maxLineBytes 4, pending "ab" and chunk "cd\nx", end is 2 and 2 + 2 <= 4, so "abcd" is
      // delivered and "x" becomes the new pending.
      if (!tooLong && pending.size() + end <= maxLineBytes) {
        pending.append(chunk.substr(0, end));
        line(pending, number);
      }
      pending.clear();
      tooLong = false;
    }
    // The tail without a newline is carried only while it fits; past maxLineBytes it is dropped
    // and marked, so the rest of that line up to its newline is skipped too.
    if (tooLong || pending.size() + chunk.size() > maxLineBytes) {
      tooLong = true;
      pending.clear();
    } else {
      pending.append(chunk);
    }
  }
  ::close(fd);
  return true;
}

bool ReadFirstLine(const std::string& path, std::string* line, std::size_t maxBytes) {
  std::string text;
  if (!ReadSmallFile(path, &text, maxBytes)) return false;
  const std::size_t end = text.find('\n');
  // Only the text before the first newline counts; the trailing \r, spaces and tabs are then
  // stripped.
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  *line = std::move(text);
  return true;
}

bool ParseBoundedNumber(const std::string& text, long long low, long long high, long long* value) {
  std::size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
  if (first == text.size()) return false;
  // errno is cleared first, since strtoll only sets ERANGE on overflow and leaves errno alone on
  // success.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str() + first, &end, 10);
  if (end == text.c_str() + first || errno == ERANGE) return false;
  // Only blanks and line ends may follow the digits, so "12abc" and "1.5" are refused.
  for (const char* rest = end; *rest != '\0'; ++rest)
    if (*rest != ' ' && *rest != '\t' && *rest != '\n' && *rest != '\r') return false;
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ReadBoundedNumber(const std::string& path, long long low, long long high, long long* value) {
  std::string line;
  return ReadFirstLine(path, &line) && ParseBoundedNumber(line, low, high, value);
}

}  // namespace stability
