/*
 * Keeps a running stability test's state in a per-user file of text records, and reads back the
 * files left behind by earlier runs. Each line is a record name followed by escaped name=value
 * fields. A file starts with a test line, then settings, per-CPU counts and the start and end
 * records of loops, and Apply replays them into a TestState. StateFile creates or resumes a file,
 * queues start and end lines as loops change, and appends them on Commit. It rewrites the file
 * whole from its in-memory state once the file has grown enough or a write has failed, and Finish
 * marks the file and removes it. Every reader and writer takes a non-blocking flock, and every
 * whole write goes through a hidden temporary file that is then renamed or linked into place. As a
 * result, a reader sees either the old file or the new one, and a file that is still locked
 * belongs to a test that is running.
 */
#include "stability/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/posix_file.h"
#include "stability/settings.h"
#include "stability/system_file.h"
#include "stability/topology.h"

namespace stability {

using platform::FolderOf;
using platform::SyncFolder;
using platform::WriteAll;

namespace {

constexpr int kFormat = 1;
// Cap on a state file read back: 64 MiB.
constexpr std::int64_t kMaxStateBytes = 64 << 20;
// The file is rewritten whole once appends take it past 256 KiB or past four times its size after
// the last whole write, whichever is larger.
constexpr std::int64_t kLeastRewriteBytes = 256 << 10;
// A loop's detail text is cut to this many bytes (see Bounded).
constexpr std::size_t kDetailBytes = 200;
// 2^62: upper bound for loop numbers, times and counts read back.
constexpr long long kLargest = 1LL << 62;
constexpr int kShownCpus = 4;
// A hidden temporary file must be at least this many seconds old before it counts as left by a
// crash.
constexpr std::time_t kStaleTemporarySeconds = 600;
const char kPrefix[] = "stability-";
const char kSuffix[] = ".state";
const char kTemporaryPrefix[] = ".stability-";

// errno is read at the call, so this must come before any other call that could change it.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// ---- the line format --------------------------------------------------

std::string Escaped(const std::string& text) {
  // Every byte up to 0x20 (space and control bytes), DEL, '%' and '=' becomes '%' plus two
  // upper-case hex digits, so an escaped name or value never holds a space or an '='. For example,
  // "a b=c" becomes "a%20b%3Dc".
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%' || c == '=') {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The reverse of Escaped, accepting hex digits in either case. A '%' that is not followed by two
// hex digits, such as "%4" at the end or "%zz", makes the whole text invalid.
bool Unescaped(const std::string& text, std::string* plain) {
  plain->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      plain->push_back(text[i]);
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    plain->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The trailing newline marks a complete line; ParseState puts aside a last line that lacks one.
std::string Line(const char* record, const Fields& fields) {
  std::string line = record;
  for (const auto& [name, value] : fields) line += " " + Escaped(name) + "=" + Escaped(value);
  return line + "\n";
}

Fields LoopFields(int cpu, long long loop, std::int64_t time, int retest) {
  Fields fields{{"cpu", std::to_string(cpu)}, {"loop", std::to_string(loop)}};
  // The retest field is written only for retests (from 1); Apply reads its absence as 0, a normal
  // loop.
  if (retest > 0) fields.emplace_back("retest", std::to_string(retest));
  fields.emplace_back("time", std::to_string(time));
  return fields;
}

std::string StartLine(int cpu, long long loop, std::int64_t time, int retest) {
  return Line("start", LoopFields(cpu, loop, time, retest));
}

struct Record {
  std::string name;
  std::map<std::string, std::string> fields;

  // False only when the field is missing; an empty value is returned as it is.
  bool Text(const char* field, std::string* value) const {
    const auto found = fields.find(field);
    if (found == fields.end()) return false;
    *value = found->second;
    return true;
  }
  bool Number(const char* field, long long low, long long high, long long* value) const {
    std::string text;
    // Empty text and text with a space, tab or newline are refused before ParseBoundedNumber sees
    // them.
    return Text(field, &text) && !text.empty() && text.find_first_of(" \t\n") == std::string::npos &&
           ParseBoundedNumber(text, low, high, value);
  }
};

bool ParseLine(const std::string& line, Record* record, std::string* why) {
  std::size_t start = 0;
  bool first = true;
  // The line is split on single spaces, so two spaces in a row give an empty word, which has no
  // '=' and is refused. The first word is the record name and may not hold an '='.
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (word.empty() || word.find('=') != std::string::npos) return (*why = "no record name", false);
      record->name = word;
      first = false;
      continue;
    }
    const std::size_t equals = word.find('=');
    std::string name, value;
    if (equals == std::string::npos || !Unescaped(word.substr(0, equals), &name) ||
        !Unescaped(word.substr(equals + 1), &value) || name.empty())
      return (*why = "not a field: \"" + word.substr(0, 40) + "\"", false);
    // A field named twice fails the line rather than letting one of the two values win.
    if (!record->fields.emplace(name, value).second) return (*why = "field " + name + " twice", false);
  }
  return true;
}

const char* OutcomeName(RecordedOutcome outcome) {
  switch (outcome) {
    case RecordedOutcome::kPassed: return "passed";
    case RecordedOutcome::kMachineError: return "error";
    case RecordedOutcome::kEnvironmentStop: return "stop";
    case RecordedOutcome::kCancelled: return "cancelled";
  }
  return "?";
}

// Maps a name back by trying each of the four outcomes against OutcomeName.
bool OutcomeOf(const std::string& name, RecordedOutcome* outcome) {
  for (RecordedOutcome candidate : {RecordedOutcome::kPassed, RecordedOutcome::kMachineError,
                                    RecordedOutcome::kEnvironmentStop, RecordedOutcome::kCancelled})
    if (name == OutcomeName(candidate)) return (*outcome = candidate, true);
  return false;
}

// ---- what the records do to a test's state ----------------------------

void Started(TestState* state, int cpu, long long loop, std::int64_t time, int retest) {
  // Each CPU has at most one running loop: a new start replaces the old one. lastLoop keeps the
  // highest loop number seen for the CPU.
  state->running[cpu] = {loop, time, retest};
  CpuCounts& counts = state->counts[cpu];
  counts.lastLoop = std::max(counts.lastLoop, loop);
}

void Ended(TestState* state, int cpu, long long loop, int retest, RecordedOutcome outcome, const std::string& detail) {
  const auto running = state->running.find(cpu);
  // The running entry is removed only when this end matches its loop and retest, so an end that
  // does not match leaves a newer start in place.
  if (running != state->running.end() && running->second.loop == loop && running->second.retest == retest)
    state->running.erase(running);
  CpuCounts& counts = state->counts[cpu];
  counts.lastLoop = std::max(counts.lastLoop, loop);
  // Retests are counted apart from normal loops. For example, retests that end passed, error and
  // stop give retests 2 and retestsFailed 1.
  if (retest > 0) {
    // A stop or a cancel says nothing of the fault: not counted.
    if (outcome == RecordedOutcome::kPassed || outcome == RecordedOutcome::kMachineError) ++counts.retests;
    if (outcome == RecordedOutcome::kMachineError) ++counts.retestsFailed;
    return;
  }
  switch (outcome) {
    case RecordedOutcome::kPassed: ++counts.passed; break;
    case RecordedOutcome::kMachineError:
      ++counts.errors;
      // A firstErrorLoop of 0 means "no error yet". Only the first error's loop and detail are
      // kept, with "error" standing in for an empty detail.
      if (counts.firstErrorLoop == 0) {
        counts.firstErrorLoop = loop;
        counts.firstError = detail.empty() ? "error" : detail;
      }
      break;
    case RecordedOutcome::kEnvironmentStop: ++counts.stops; break;
    case RecordedOutcome::kCancelled: break;
  }
}

bool Apply(const Record& record, TestState* state, std::string* why) {
  long long cpu = 0, loop = 0, time = 0, retest = 0;
  // The CPU must be in 0..kMaxCpus-1, the loop and time in 0..2^62, and the retest, when present,
  // in 1..kMaxRetests.
  const auto cpuAndLoop = [&] {
    // Loop 0: the reference loop of the all-at-once modes.  No retest
    // field (older files too): a loop.
    return record.Number("cpu", 0, kMaxCpus - 1, &cpu) && record.Number("loop", 0, kLargest, &loop) &&
           record.Number("time", 0, kLargest, &time) &&
           (record.fields.count("retest") == 0 || record.Number("retest", 1, kMaxRetests, &retest));
  };
  if (record.name == "setting") {
    std::string name, value;
    if (!record.Text("name", &name) || !record.Text("value", &value)) return (*why = "a setting without its name or value", false);
    // Settings are appended in file order; a name given twice is kept twice, and Setting() returns
    // the first.
    state->settings.emplace_back(name, value);
  } else if (record.name == "counts") {
    CpuCounts counts;
    if (!record.Number("cpu", 0, kMaxCpus - 1, &cpu) || !record.Number("passed", 0, kLargest, &counts.passed) ||
        !record.Number("errors", 0, kLargest, &counts.errors) || !record.Number("stops", 0, kLargest, &counts.stops) ||
        !record.Number("last_loop", 0, kLargest, &counts.lastLoop))
      return (*why = "counts without a CPU or a count", false);
    // When first_error_loop is present, it must be at least 1 and come with a first_error text.
    if (record.fields.count("first_error_loop") != 0 &&
        (!record.Number("first_error_loop", 1, kLargest, &counts.firstErrorLoop) ||
         !record.Text("first_error", &counts.firstError)))
      return (*why = "counts with a damaged first error", false);
    // retests_failed is bounded by the retests value just parsed: retests=3 with retests_failed=4
    // is refused.
    if (record.fields.count("retests") != 0 &&
        (!record.Number("retests", 0, kLargest, &counts.retests) ||
         !record.Number("retests_failed", 0, counts.retests, &counts.retestsFailed)))
      return (*why = "counts with damaged retests", false);
    // A counts record replaces the CPU's counts whole; end records after it add on top. For
    // example, counts passed=5 followed by a passed end gives 6.
    state->counts[static_cast<int>(cpu)] = counts;
  } else if (record.name == "start") {
    if (!cpuAndLoop()) return (*why = "a start without its CPU, loop or time", false);
    Started(state, static_cast<int>(cpu), loop, time, static_cast<int>(retest));
  } else if (record.name == "end") {
    std::string outcomeName, detail;
    RecordedOutcome outcome{};
    if (!cpuAndLoop() || !record.Text("outcome", &outcomeName) || !OutcomeOf(outcomeName, &outcome))
      return (*why = "an end without its CPU, loop, time or outcome", false);
    // The detail is optional; without it the detail stays empty.
    record.Text("detail", &detail);
    Ended(state, static_cast<int>(cpu), loop, static_cast<int>(retest), outcome, detail);
  } else if (record.name == "reported") {
    state->reported = true;
  } else if (record.name == "finished") {
    state->finished = true;
    // The ending text is optional.
    record.Text("ending", &state->ending);
  } else {
    return (*why = "unknown record \"" + record.name.substr(0, 40) + "\"", false);
  }
  return true;
}

// The whole state as the file of a rewrite.
std::string Serialized(const TestState& state) {
  // No end or finished records are written: ended loops are already folded into the counts, and
  // running loops become start lines. Parsing this text therefore rebuilds the same counts and
  // running map. Finish appends the finished record itself.
  std::string text = Line("test", {{"format", std::to_string(kFormat)},
                                   {"started", std::to_string(state.started)},
                                   {"boot_id", state.bootId},
                                   {"pid", std::to_string(state.pid)}});
  for (const auto& [name, value] : state.settings) text += Line("setting", {{"name", name}, {"value", value}});
  for (const auto& [cpu, counts] : state.counts) {
    Fields fields{{"cpu", std::to_string(cpu)},
                  {"passed", std::to_string(counts.passed)},
                  {"errors", std::to_string(counts.errors)},
                  {"stops", std::to_string(counts.stops)},
                  {"last_loop", std::to_string(counts.lastLoop)}};
    if (counts.firstErrorLoop > 0) {
      fields.emplace_back("first_error_loop", std::to_string(counts.firstErrorLoop));
      fields.emplace_back("first_error", counts.firstError);
    }
    if (counts.retests > 0) {
      fields.emplace_back("retests", std::to_string(counts.retests));
      fields.emplace_back("retests_failed", std::to_string(counts.retestsFailed));
    }
    text += Line("counts", fields);
  }
  for (const auto& [cpu, running] : state.running) text += StartLine(cpu, running.loop, running.time, running.retest);
  if (state.reported) text += Line("reported", {});
  return text;
}

// A detail text within its bound, not cut inside a UTF-8 character.
std::string Bounded(const std::string& text) {
  if (text.size() <= kDetailBytes) return text;
  std::size_t end = kDetailBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool ParseState(const std::string& text, TestState* state, std::string* reason) {
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line without its newline is a half-written append; it is noted and skipped, and the
    // lines before it still count. A text with no newline at all leaves number at 0 and is refused
    // as empty.
    if (end == std::string::npos) {
      state->note = "the last line was cut (written when the test stopped); put aside";
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    Record record;
    std::string why;
    long long format = 0, started = 0, pid = 0;
    if (!ParseLine(line, &record, &why)) return (*reason = "line " + std::to_string(number) + ": " + why, false);
    if (number == 1) {
      if (record.name != "test") return (*reason = "not a stability test's state", false);
      if (!record.Number("format", 0, kLargest, &format) || format != kFormat)
        return (*reason = "a state format this version does not know", false);
      if (!record.Number("started", 0, kLargest, &started) || !record.Text("boot_id", &state->bootId) ||
          !record.Number("pid", 0, kLargest, &pid))
        return (*reason = "line 1: the test's start is damaged", false);
      state->started = started;
      state->pid = pid;
      continue;
    }
    if (!Apply(record, state, &why)) return (*reason = "line " + std::to_string(number) + ": " + why, false);
  }
  if (number == 0) return (*reason = "empty", false);
  return true;
}

// ---- files ------------------------------------------------------------

// mkdir -p, each folder it makes 0700.
bool MakeFolders(const std::string& folder, std::string* error) {
  // platform::MakeFolders creates each missing folder with mode 0700 and names the part that
  // failed. The stat then refuses a path that exists but is not a folder.
  if (std::string part; !platform::MakeFolders(folder, 0700, &part)) return (*error = Reason(part), false);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return (*error = folder + ": not a folder", false);
  return true;
}

// Opens a state file without following a link, locked (exclusive or
// shared) without waiting, and still the file at `path` once locked (a
// rewrite gives the name to a new file).  -1 with errno EWOULDBLOCK when
// its test holds it; -1 with *reason set when it is not to be trusted.
int OpenLocked(const std::string& path, bool exclusive, std::string* reason) {
  // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, and O_NONBLOCK keeps open from
  // waiting on something like a FIFO. Only an exclusive lock needs write access.
  const int fd = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = errno == ELOOP ? "a link; not followed" : std::strerror(errno);
    return -1;
  }
  struct stat info {};
  struct stat named {};
  const auto fail = [&](const std::string& why, int error) {
    ::close(fd);
    *reason = why;
    errno = error;
    return -1;
  };
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno), EIO);
  if (!S_ISREG(info.st_mode)) return fail("not a regular file", EINVAL);
  // Only files owned by this process's effective user are used.
  if (info.st_uid != ::geteuid()) return fail("belongs to another user", EPERM);
  // LOCK_NB makes a lock held by the running test fail at once. EINTR is reported as EWOULDBLOCK
  // so the caller counts the file as running.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    return fail("in use by its test", errno == EINTR ? EWOULDBLOCK : errno);
  // Once locked, the path must still name the same inode. A rewrite renames a new file over the
  // name, and a lock on the replaced file would guard nothing, so that case is also reported as in
  // use.
  if (::lstat(path.c_str(), &named) != 0 || named.st_ino != info.st_ino || named.st_dev != info.st_dev)
    return fail("in use by its test", EWOULDBLOCK);
  return fd;
}

bool ReadAll(int fd, std::string* text, std::string* reason) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return (*reason = std::strerror(errno), false);
  // fstat refuses a file already over the cap; the loop below also stops if the file grows past it
  // while being read.
  if (info.st_size > kMaxStateBytes) return (*reason = "larger than 64 MiB", false);
  text->clear();
  char buffer[65536];
  while (static_cast<std::int64_t>(text->size()) <= kMaxStateBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return (*reason = std::strerror(errno), false);
    if (n == 0) return true;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  return (*reason = "larger than 64 MiB", false);
}

std::string LocalTime(std::int64_t seconds, const char* format) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // "?" stands for a time that cannot be converted or formatted.
  if (::localtime_r(&time, &local) == nullptr) return "?";
  char text[64];
  return std::strftime(text, sizeof text, format, &local) > 0 ? text : "?";
}

// Writes `text` whole under a hidden name in `folder`, locked and synced,
// then gives it `path`: over what is there with `replace`, else only when
// the name is free (*exists then tells that it was not).  Returns the new
// file's descriptor, still locked, or -1.
int PublishFile(const std::string& folder, const std::string& path, const std::string& text, bool replace,
                bool* exists, std::string* error) {
  *exists = false;
  std::string temporary = folder + "/" + kTemporaryPrefix + "XXXXXX";
  // mkostemp replaces the XXXXXX and creates a new file with mode 0600 under a name starting with
  // ".stability-".
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return (*error = Reason(folder), -1);
  // The temporary is locked before it has its real name, so no reader can lock the published file
  // before this writer returns. It is also fsynced before it gets the name, so the name never
  // points at unwritten data.
  bool published = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  if (published && replace) {
    // rename replaces the old file in one step; readers see either the old file or the new one.
    published = ::rename(temporary.c_str(), path.c_str()) == 0;
  } else if (published) {
    // link: never over a file (or a link) that is already there.
    published = ::link(temporary.c_str(), path.c_str()) == 0;
    *exists = !published && errno == EEXIST;
  }
  if (!published) *error = Reason(path);
  // After a link, the temporary name is dropped while the file stays under `path`. After a rename,
  // the temporary name is already gone. On failure, the temporary is removed.
  if (!published || !replace) ::unlink(temporary.c_str());
  if (!published) {
    ::close(fd);
    return -1;
  }
  // Syncing the folder makes the new name itself durable.
  SyncFolder(folder);
  return fd;
}

// A hidden file left when a crash came while one was written: its own
// user's, not locked and old enough that no writer is about to lock it.
void RemoveIfStaleTemporary(const std::string& path) {
  struct stat info {};
  // A file is skipped unless it is a regular file, owned by this user, and unchanged for at least
  // 600 s.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      static_cast<std::time_t>(platform::WallSeconds()) - info.st_mtime < kStaleTemporarySeconds)
    return;
  std::string reason;
  // A writer still holding its lock makes the exclusive non-blocking lock fail, and the file is
  // left alone.
  const int fd = OpenLocked(path, true, &reason);
  if (fd < 0) return;
  ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

const std::string* TestState::Setting(const std::string& name) const {
  // With a name given twice, the first value is returned; null when the name is absent.
  for (const auto& [key, value] : settings)
    if (key == name) return &value;
  return nullptr;
}

std::string StateFolder() {
  const std::string base = StateBase();
  if (base.empty()) return {};
  const char* state = std::getenv("XDG_STATE_HOME");
  // An absolute XDG_STATE_HOME gives $XDG_STATE_HOME/noxel; otherwise the home folder gives
  // <home>/.local/state/noxel. There is no folder (empty) without either.
  return state != nullptr && state[0] == '/' ? base + "/noxel" : base + "/.local/state/noxel";
}

std::string StateHomeToExist() {
  // Empty when an absolute XDG_STATE_HOME is set; otherwise the home folder from StateBase().
  const char* state = std::getenv("XDG_STATE_HOME");
  return state != nullptr && state[0] == '/' ? std::string() : StateBase();
}

std::string StateBase() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return state;
  std::string home;
  // HOME is used only when it is absolute. Otherwise the password entry of the real user id
  // (getuid) supplies the home folder, and the result is empty when neither is usable.
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  return home;
}

std::string ReadBootId(const SystemRoots& roots) {
  std::string id;
  // Only a 36-character id with dashes at 8, 13, 18 and 23 and hex digits elsewhere is accepted.
  // Anything else gives "", which CauseOf treats as an unknown cause.
  if (!ReadFirstLine(roots.proc + "/sys/kernel/random/boot_id", &id) || id.size() != 36) return "";
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : HexDigit(id[i]) < 0) return "";
  }
  return id;
}

// ---- the running test's file ------------------------------------------

StateFile::~StateFile() { Close(); }

void StateFile::Close() {
  // Closing the descriptor also drops the file's flock; fd_ = -1 makes a second Close do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StateFile::Publish(bool replace, bool* exists, std::string* error) {
  // The pending lines are cleared because state_ already includes what they record. size_ and
  // wholeSize_ restart from the new file's size, so growth is measured from this whole write.
  const std::string text = Serialized(state_);
  const int fd = PublishFile(folder_, state_.path, text, replace, exists, error);
  if (fd < 0) return false;
  Close();
  fd_ = fd;
  size_ = wholeSize_ = static_cast<std::int64_t>(text.size());
  pending_.clear();
  rewrite_ = false;
  return true;
}

bool StateFile::Create(const std::string& folder, const StateSettings& settings, const std::string& bootId,
                       std::int64_t now, std::string* error) {
  Close();
  // An empty folder is what StateFolder returns when it finds no home folder.
  if (folder.empty()) return (*error = "no folder for the test's state (no home)", false);
  if (!MakeFolders(folder, error)) return false;
  folder_ = folder;
  state_ = TestState{};
  state_.started = now;
  state_.bootId = bootId;
  state_.pid = ::getpid();
  state_.settings = settings;
  // The name is the prefix, the local start time and the pid. A name already taken gets -1, -2 and
  // so on, up to -99.
  const std::string stem =
      folder + "/" + kPrefix + LocalTime(now, "%Y%m%d-%H%M%S") + "-" + std::to_string(state_.pid);
  for (int attempt = 0; attempt < 100; ++attempt) {
    state_.path = stem + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + kSuffix;
    bool exists = false;
    // Publishing without replace uses link, which fails when the name exists. Only that case moves
    // on to the next name; any other failure ends Create.
    if (Publish(false, &exists, error)) return true;
    if (!exists) return false;
  }
  return false;
}

bool StateFile::Resume(const TestState& interrupted, const std::string& bootId, std::string* error) {
  Close();
  std::string reason;
  // The exclusive lock fails while the old test still holds the file.
  const int old = OpenLocked(interrupted.path, true, &reason);
  if (old < 0) return (*error = interrupted.path + ": " + reason, false);
  TestState current;
  std::string text;
  if (!ReadAll(old, &text, &reason) || !ParseState(text, &current, &reason)) {
    ::close(old);
    return (*error = interrupted.path + ": " + reason, false);
  }
  // The file is read again under the lock and must still be the same unfinished test that was
  // found earlier. A start that took it over in between would have rewritten it with its own pid.
  if (current.finished || current.pid != interrupted.pid || current.started != interrupted.started ||
      current.bootId != interrupted.bootId) {
    ::close(old);
    return (*error = interrupted.path + ": taken over by another start since it was read", false);
  }
  folder_ = FolderOf(interrupted.path);
  state_ = TestState{};
  state_.path = interrupted.path;
  state_.started = current.started;
  // The path and start time stay the same, while the boot id and pid become this run's. Running
  // loops are folded into the counts by CarriedCounts, under the cause given by the old boot id
  // against the current one.
  state_.bootId = bootId;
  state_.pid = ::getpid();
  state_.settings = current.settings;
  state_.counts = CarriedCounts(current, CauseOf(current, bootId));
  bool exists = false;
  // The new file replaces the old one by rename. The old descriptor is closed only afterwards, so
  // the old file stays locked until then.
  const bool published = Publish(true, &exists, error);
  ::close(old);
  return published;
}

void StateFile::LoopStarted(int cpu, long long loop, std::int64_t time, int retest) {
  // The in-memory state changes now; the line waits in pending_ until Commit writes it.
  Started(&state_, cpu, loop, time, retest);
  pending_ += StartLine(cpu, loop, time, retest);
}

void StateFile::LoopEnded(int cpu, long long loop, RecordedOutcome outcome, const std::string& detail,
                          std::int64_t time, int retest) {
  // The same bounded detail goes into the state and into the line, so a later rewrite and the
  // appends agree.
  const std::string bounded = Bounded(detail);
  Ended(&state_, cpu, loop, retest, outcome, bounded);
  Fields fields = LoopFields(cpu, loop, time, retest);
  fields.emplace_back("outcome", OutcomeName(outcome));
  if (!bounded.empty()) fields.emplace_back("detail", bounded);
  pending_ += Line("end", fields);
}

bool StateFile::Commit(std::string* error) {
  if (fd_ < 0) return (*error = "no state file open", false);
  bool exists = false;
  // After a failed write the file's end is unknown, so the next Commit replaces the file with a
  // whole rewrite.
  if (rewrite_) return Publish(true, &exists, error);
  if (pending_.empty()) return true;
  if (!WriteAll(fd_, pending_) || ::fdatasync(fd_) != 0) {
    // A partial write may have left a cut line, so rewrite_ is set and the whole state is written
    // next time.
    rewrite_ = true;
    return (*error = Reason(state_.path), false);
  }
  size_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
  // For example, a file whose last whole write was 100 KiB is rewritten once appends take it past
  // 400 KiB; a 10 KiB one is rewritten past 256 KiB.
  if (size_ > std::max(kLeastRewriteBytes, 4 * wholeSize_)) return Publish(true, &exists, error);
  return true;
}

bool StateFile::Finish(const std::string& ending, std::int64_t time, std::string* error) {
  if (fd_ < 0) return (*error = "no state file open", false);
  state_.finished = true;
  state_.ending = ending;
  // After a failed write the file's end is unknown: rewritten first.
  bool exists = false;
  bool marked = !rewrite_ || Publish(true, &exists, error);
  // The finished record goes out in the same write as any queued loop lines.
  pending_ += Line("finished", {{"time", std::to_string(time)}, {"ending", ending}});
  if (marked && (!WriteAll(fd_, pending_) || ::fdatasync(fd_) != 0)) marked = (*error = Reason(state_.path), false);
  pending_.clear();
  // If the unlink fails, the finished record stays in the file, so the next FindUnfinished sees it
  // as finished and discards it. An unlink error is reported only when the earlier steps
  // succeeded.
  if (::unlink(state_.path.c_str()) != 0 && marked) marked = (*error = Reason(state_.path), false);
  Close();
  return marked;
}

// ---- reading back -----------------------------------------------------

StateRead ReadState(const std::string& path, TestState* state, std::string* reason) {
  *state = TestState{};
  state->path = path;
  const int fd = OpenLocked(path, false, reason);
  // ENOENT means the file was removed between the listing and the open.
  if (fd < 0 && errno == ENOENT) return StateRead::kGone;
  // EWOULDBLOCK means its test holds the lock. Any other failure puts the file aside with its
  // reason.
  if (fd < 0) return errno == EWOULDBLOCK ? StateRead::kRunning : StateRead::kIgnored;
  std::string text;
  const bool read = ReadAll(fd, &text, reason) && ParseState(text, state, reason);
  ::close(fd);
  if (!read) return StateRead::kIgnored;
  return state->finished ? StateRead::kFinished : StateRead::kUnfinished;
}

Unfinished FindUnfinished(const std::string& folder) {
  Unfinished found;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return found;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  // Names are sorted so the files are handled in a fixed order, which also breaks ties in the sort
  // by start time below.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    // Hidden temporaries are never read as states; only the old, unlocked ones are removed.
    if (name.starts_with(kTemporaryPrefix)) {
      RemoveIfStaleTemporary(path);
      continue;
    }
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    TestState state;
    std::string reason;
    switch (ReadState(path, &state, &reason)) {
      case StateRead::kUnfinished: found.tests.push_back(std::move(state)); break;
      // A finished file that still exists (its unlink failed) is removed now.
      case StateRead::kFinished: Discard(path, &reason); break;
      case StateRead::kRunning: break;
      case StateRead::kGone: break;
      case StateRead::kIgnored: found.ignored.push_back(path + ": " + reason); break;
    }
  }
  // The stable sort keeps name order among tests with equal start times, giving oldest first.
  std::stable_sort(found.tests.begin(), found.tests.end(),
                   [](const TestState& a, const TestState& b) { return a.started < b.started; });
  return found;
}

bool MarkReported(const std::string& path, std::string* error) {
  std::string reason;
  const int fd = OpenLocked(path, true, &reason);
  if (fd < 0) return (*error = path + ": " + reason, false);
  TestState state;
  std::string text;
  bool marked = ReadAll(fd, &text, &reason) && ParseState(text, &state, &reason);
  // A finished file is refused rather than marked.
  if (marked && state.finished) marked = (reason = "finished", false);
  if (!marked) *error = path + ": " + reason;
  if (marked) {
    // Rewritten whole rather than appended to: a cut last line goes with it.
    state.reported = true;
    bool exists = false;
    const int written = PublishFile(FolderOf(path), path, Serialized(state), true, &exists, error);
    marked = written >= 0;
    // Closing the new file's descriptor releases its lock; the old one is closed after.
    if (marked) ::close(written);
  }
  ::close(fd);
  return marked;
}

bool Discard(const std::string& path, std::string* error) {
  std::string reason;
  // The exclusive lock comes first, so the file of a test that is still running is not removed.
  const int fd = OpenLocked(path, true, &reason);
  if (fd < 0) return (*error = path + ": " + reason, false);
  const bool removed = ::unlink(path.c_str()) == 0;
  if (!removed) *error = Reason(path);
  ::close(fd);
  return removed;
}

InterruptionCause CauseOf(const TestState& state, const std::string& bootIdNow) {
  // An unknown boot id on either side leaves the cause unknown. The same id means the program
  // stopped; a different id means the machine restarted.
  if (state.bootId.empty() || bootIdNow.empty()) return InterruptionCause::kUnknown;
  return state.bootId == bootIdNow ? InterruptionCause::kProgramStopped : InterruptionCause::kMachineRestarted;
}

std::map<int, CpuCounts> CarriedCounts(const TestState& state, InterruptionCause cause) {
  std::map<int, CpuCounts> counts = state.counts;
  // Each loop still running is counted as what interrupted it. After a restart, a running loop 7
  // adds an error (first error loop 7 when there was none) and a running retest adds a failed
  // retest. Otherwise a running loop adds a stop, and a running retest adds nothing.
  for (const auto& [cpu, running] : state.running) {
    CpuCounts& carried = counts[cpu];
    carried.lastLoop = std::max(carried.lastLoop, running.loop);
    if (running.retest > 0) {
      if (cause == InterruptionCause::kMachineRestarted) {
        ++carried.retests;
        ++carried.retestsFailed;
      }
      continue;
    }
    if (cause != InterruptionCause::kMachineRestarted) {
      ++carried.stops;
      continue;
    }
    ++carried.errors;
    if (carried.firstErrorLoop == 0) {
      carried.firstErrorLoop = running.loop;
      carried.firstError = "machine stopped during the loop";
    }
  }
  return counts;
}

std::string InterruptionText(const TestState& state, InterruptionCause cause,
                             const std::function<std::string(int cpu)>& cpuName) {
  // The start is shown in local time, followed by the cause.
  std::string text = "the test started " + LocalTime(state.started, "%Y-%m-%d %H:%M") + " did not end: ";
  switch (cause) {
    case InterruptionCause::kMachineRestarted: text += "the machine stopped"; break;
    case InterruptionCause::kProgramStopped: text += "the program was stopped"; break;
    case InterruptionCause::kUnknown: text += "it stopped"; break;
  }
  // With no loop running, the test stopped between loops.
  if (state.running.empty()) return text + " between loops";
  text += " during ";
  int shown = 0;
  for (const auto& [cpu, running] : state.running) {
    // At most four CPUs are named; loop 0 is shown as the reference loop and a retest as "retest N
    // of loop M".
    if (shown == kShownCpus) break;
    text += (shown++ == 0 ? "" : "; ") + (cpuName ? cpuName(cpu) : "CPU " + std::to_string(cpu)) +
            (running.loop == 0     ? std::string(", the reference loop")
             : running.retest > 0 ? ", retest " + std::to_string(running.retest) + " of loop " + std::to_string(running.loop)
                                  : ", loop " + std::to_string(running.loop));
  }
  const std::size_t more = state.running.size() - static_cast<std::size_t>(shown);
  // For example, six running CPUs give four named and "; and 2 more CPUs".
  if (more > 0) text += "; and " + std::to_string(more) + " more CPU" + (more == 1 ? "" : "s");
  return text;
}

}  // namespace stability
