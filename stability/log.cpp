/*
 * Writes the --log file. LogFile opens the path for appending without blocking and refuses
 * anything but a regular file or /dev/null. Write then appends one line and syncs it to disk. The
 * StabilityLog*Line functions build the single-line JSON objects handed to Write. Write does
 * nothing until Open succeeds; after a failed write it warns once on stderr and still tries each
 * later line.
 */
#include "stability/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/utf8.h"
#include "stability/report_json.h"

namespace stability {

using namespace report;
using platform::Utf8;

namespace {

// "a FIFO", "a directory" ... for a refusal of --log.
const char* FileKind(mode_t mode) {
  // Kinds are tried in this order; a kind not named here gets the generic phrase.
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

Refusal LogFile::Open(const std::string& path, const char* programName) {
  // Open may be called again: the previous descriptor is closed and failed_ reset, so a new file
  // gets its own one-time warning.
  Close();
  path_ = path;
  programName_ = programName;
  failed_ = false;
  const std::string named = "--log " + path + ": ";
  const std::string takes = "; the log is a regular file or /dev/null.";
  // O_NONBLOCK makes a FIFO without a reader fail at once with ENXIO instead of blocking; O_APPEND
  // puts every write at the end; 0644 applies only when the file is created.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd_ < 0) {
    // errno is saved first because the stat below may overwrite it.
    const int error = errno;
    struct stat info {};
    // A FIFO without a reader (ENXIO), a directory (EISDIR): say what it is.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return {run::kExitUsage, named + FileKind(info.st_mode) + takes};
    // A path given on the command line that cannot take the log (no such
    // folder, no permission) is refused as a bad option, as --metrics is.
    return {run::kExitUsage, named + std::strerror(error) + "."};
  }
  struct stat info {}, devNull {};
  // /dev/null is recognised by being a character device with the same device number as /dev/null
  // itself, so any other character device is still refused.
  null_ = ::fstat(fd_, &info) == 0 && S_ISCHR(info.st_mode) && ::stat("/dev/null", &devNull) == 0 &&
          S_ISCHR(devNull.st_mode) && info.st_rdev == devNull.st_rdev;
  // A failed fstat also refuses the file; only a regular file or the recognised /dev/null stays
  // open.
  if (::fstat(fd_, &info) != 0 || (!S_ISREG(info.st_mode) && !null_)) {
    const mode_t mode = info.st_mode;
    Close();
    return {run::kExitUsage, named + FileKind(mode) + takes};
  }
  // An empty Refusal means the log was accepted.
  return {};
}

void LogFile::Write(const std::string& line) {
  if (fd_ < 0) return;
  // The line end is added here; callers pass lines without one.
  const std::string text = line + "\n";
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    // An interrupted write is retried, and a short write continues from `done` until the whole
    // text is out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 is counted as ENOSPC, so the loop cannot spin forever.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before the next loop: a machine that freezes or reboots still
  // leaves every ended loop in the log.
  if (error == 0 && !null_ && ::fdatasync(fd_) != 0) error = errno;
  // failed_ latches: only the first failure is printed, but later calls still attempt their
  // writes.
  if (error != 0 && !failed_) {
    // Once: the test goes on without the lines it cannot write.
    std::fprintf(stderr, "%s: --log %s: %s; the test goes on.\n", programName_, path_.c_str(), std::strerror(error));
    std::fflush(stderr);
    failed_ = true;
  }
}

// Can be called any number of times; fd_ back at -1 makes IsOpen false and Write a no-op.
void LogFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The topology array holds one PlaceJson per tested CPU, in Cpus() order; the version comes from
// NOXEL_VERSION, not from a parameter.
std::string StabilityLogStartLine(const StabilityTest& test) {
  QJsonArray places;
  for (const CpuStats& stats : test.Cpus()) places.append(PlaceJson(test, stats.cpu));
  return Line(QJsonObject{{"event", "start"},
                          {"time", IsoTime(test.StartTime())},
                          {"program", test.ProgramName()},
                          {"version", NOXEL_VERSION},
                          {"settings", SettingsJson(test)},
                          {"processor", Utf8(ProcessorModel(test))},
                          {"cpuinfo", CpuinfoJson(test.Processor())},
                          {"topology", places},
                          {"kernel", Utf8(Kernel())},
                          {"left_out_cpus", CpuArray(test.LeftOutCpus())},
                          {"stale_folders_removed", test.StaleFoldersRemoved()}});
}

// Starts from the same LoopJson as an ended loop, then adds the event, the time this line is built
// and the --minutes flag.
std::string StabilityLogReferenceLine(const LoopRecord& record, const std::string& cpuName, bool shorterThanALoop) {
  QJsonObject object = LoopJson(record, cpuName);
  object.insert("event", "reference");
  object.insert("time", IsoTime(platform::WallSeconds()));
  object.insert("shorter_than_a_loop", shorterThanALoop);
  return Line(object);
}

// The time is the wall clock when the line is built, not a time taken from the record.
std::string StabilityLogLoopLine(const LoopRecord& record, const std::string& cpuName) {
  QJsonObject object = LoopJson(record, cpuName);
  object.insert("event", "loop");
  object.insert("time", IsoTime(platform::WallSeconds()));
  return Line(object);
}

// first_differing_decimal is null when it is not positive.
std::string StabilityLogLocatedLine(const LoopRecord& record, const std::string& cpuName) {
  return Line(QJsonObject{{"event", "located"},
                          {"time", IsoTime(platform::WallSeconds())},
                          {"cpu", record.cpu},
                          {"cpu_name", Utf8(cpuName)},
                          {"loop", record.loop},
                          {"first_differing_decimal",
                           record.firstDifferingDecimal > 0 ? QJsonValue(record.firstDifferingDecimal) : QJsonValue()},
                          {"detail", Utf8(record.detail)}});
}

// The HardwareErrorsJson fields, plus the event name and the current wall-clock time.
std::string StabilityLogHardwareLine(const StabilityTest& test) {
  QJsonObject object = HardwareErrorsJson(test);
  object.insert("event", "hardware_errors");
  object.insert("time", IsoTime(platform::WallSeconds()));
  return Line(object);
}

// Uses the test's EndTime, so this line is meant for after the test has ended.
std::string StabilityLogEndLine(const StabilityTest& test) {
  return Line(QJsonObject{{"event", "end"},
                          {"time", IsoTime(test.EndTime())},
                          {"elapsed_seconds", Rounded(test.ElapsedSeconds())},
                          {"verdict", VerdictJson(test.Verdict())}});
}

}  // namespace stability
