#include "apps/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/posix_file.h"
#include "platform/utf8.h"

namespace apps {

using platform::Utf8;

namespace {

constexpr const char* kFolder = "/noxel";
constexpr const char* kFileName = "/results.jsonl";


std::string DataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + kFolder;
}

// mkdir -p for the folder's missing parents and itself (0700: the results
// are the user's own); without $XDG_DATA_HOME only below a home folder that
// exists (a HOME that points nowhere is not made, least of all as root).
// errno tells why it failed.
bool MakeFolders(const std::string& folder) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data == nullptr || data[0] != '/') {
    struct stat info {};
    if (::stat(QDir::homePath().toStdString().c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return (errno = ENOTDIR, false);
  }
  std::string failed;
  return platform::MakeFolders(folder, 0700, &failed);
}

// Opens the results file (0600 when made) without waiting on anything and
// only where it is a regular file (a FIFO or a device at its name is
// refused, never waited on); -1 with errno set otherwise.
int OpenResults(const std::string& path, int flags) { return platform::OpenRegularFile(path, flags, 0600); }

// The reason for a results file that is not a regular file.
std::string Reason(int error) {
  return error == EINVAL ? std::string("not a regular file") : std::string(std::strerror(error));
}

// Writes all of `line` with one write(2) where the kernel allows it (a
// regular file opened O_APPEND takes it whole), then syncs it.  A file whose
// last line was cut (a crash in the middle of a write) gets a line end
// first, so that the new line stands on its own.
bool WriteLine(const std::string& path, std::string line) {
  const int fd = OpenResults(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return false;
  struct stat st;
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const int reader = OpenResults(path, O_RDONLY);
    if (reader >= 0) {
      if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
      ::close(reader);
    }
  }
  if (last != '\n') line.insert(line.begin(), '\n');
  if (!platform::WriteAll(fd, line)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  if (::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  return ::close(fd) == 0;
}

double Round3(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

const char* OutcomeText(Verification::Outcome outcome) {
  switch (outcome) {
    case Verification::kPassed:
      return "passed";
    case Verification::kDiffer:
      return "differ";
    case Verification::kUnreadable:
      break;
  }
  return "unreadable";
}

// "2026-12-17 10:02:03" from the ISO text, local time as recorded.
std::string ShownTime(const QString& iso) {
  const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!time.isValid()) return iso.left(19).toStdString();
  return time.toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

// "12.3 s", or "-" when absent.
std::string ShownSeconds(const QJsonValue& value) {
  if (!value.isDouble()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value.toDouble());
  return text;
}

std::string ShownResult(const QJsonObject& record) {
  if (record.value("kind").toString() == "stability") return record.value("verdict").toString().toStdString();
  const QString outcome = record.value("verification").toObject().value("outcome").toString();
  if (outcome == "passed") return "passed";
  if (outcome == "differ") return "DIGITS DIFFER from pi";
  if (outcome == "unreadable") return "digit file unreadable";
  return outcome.isEmpty() ? "-" : outcome.toStdString();
}

// Left-aligned in `width` columns (the texts here are ASCII).
std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string ResultsPath() { return DataFolder() + kFileName; }

bool AppendResult(QJsonObject record, std::FILE* err) {
  // Recording never fails a run: not even out of memory.
  try {
    if (!record.contains("time")) {
      record.insert("time", QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                .toString(Qt::ISODate));
    }
    if (!record.contains("processor")) record.insert("processor", Utf8(ProcessorModel()));
    const std::string folder = DataFolder();
    const std::string path = folder + kFileName;
    const std::string line = QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString() + "\n";
    // An empty data location (no HOME at all) is no folder to write to.
    const bool written = folder != kFolder && MakeFolders(folder) && WriteLine(path, line);
    if (!written && err != nullptr) {
      const int error = folder == kFolder ? ENOENT : errno;
      std::fprintf(err, "%s: results not recorded: %s: %s\n", record.value("program").toString().toUtf8().constData(),
                   path.c_str(), Reason(error).c_str());
      std::fflush(err);
    }
    return written;
  } catch (...) {
    if (err != nullptr) {
      std::fprintf(err, "%s: results not recorded: %s\n", record.value("program").toString().toUtf8().constData(),
                   platform::ExceptionMessage(std::current_exception()).c_str());
      std::fflush(err);
    }
    return false;
  }
}

QJsonObject RunRecord(const Program& program, const char* version, const char* source, int choice,
                      const std::vector<StepTime>& steps, double totalSeconds, Verification::Outcome verification,
                      const ExactPrefix& expected) {
  QJsonArray stepArray;
  for (const StepTime& step : steps) {
    stepArray.append(QJsonObject{{"label", Utf8(step.label)}, {"seconds", Round3(step.seconds)}});
  }
  return QJsonObject{
      {"kind", "run"},
      {"source", source},
      {"program", program.name},
      {"version", version},
      {"choice", choice},
      {"digits", expected.fileSize - 2},
      {"steps", stepArray},
      {"total_seconds", Round3(totalSeconds)},
      {"verification", QJsonObject{{"passed", verification == Verification::kPassed},
                                   {"outcome", OutcomeText(verification)},
                                   {"decimals_checked", expected.exactDecimals}}},
  };
}

void MarkWorkersOfThisProcess() { ::setenv(kWorkerMark, "1", 1); }

void RecordHeadlessRun(const Program& program, const RunOptions& options, const ConsoleProgress& progress,
                       const ExactPrefix& expected, Verification::Outcome verification, std::FILE* err) {
  const char* worker = std::getenv(kWorkerMark);
  if (worker != nullptr && *worker != '\0') return;
  AppendResult(RunRecord(program, options.version, "command line", options.choice, progress.Steps(),
                         progress.Total().seconds, verification, expected),
               err);
}

History ReadHistory(const std::string& path) {
  History history;
  const int fd = OpenResults(path, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) history.error = Reason(errno);
    return history;
  }
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      history.error = Reason(errno);
      ::close(fd);
      return history;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      history.notes.push_back("line " + std::to_string(number) + ": not a JSON object, skipped");
      continue;
    }
    history.records.push_back(document.object());
  }
  return history;
}

std::optional<QJsonObject> NewestRecord(const std::string& path, const std::function<bool(const QJsonObject&)>& wanted,
                                        std::string* error) {
  const int fd = OpenResults(path, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) *error = Reason(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = Reason(errno);
    ::close(fd);
    return std::nullopt;
  }
  // `tail` holds the file from `at` to the end of the last whole line not
  // yet looked at; a line longer than a piece grows it.
  constexpr off_t kPiece = 1 << 16;
  off_t at = st.st_size;
  std::string tail;
  std::optional<QJsonObject> found;
  while (!found && (at > 0 || !tail.empty())) {
    const off_t start = at > kPiece ? at - kPiece : 0;
    std::string piece(static_cast<std::size_t>(at - start), '\0');
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = ::pread(fd, piece.data() + done, piece.size() - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = Reason(n < 0 ? errno : EIO);
        ::close(fd);
        return std::nullopt;
      }
      done += static_cast<std::size_t>(n);
    }
    at = start;
    tail = piece + tail;
    // Whole lines only: the first may have begun before `at`.
    std::size_t end = tail.size();
    while (!found) {
      const std::size_t newline = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
      if (newline == std::string::npos && at > 0) break;
      const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
      const std::string line = tail.substr(begin, end - begin);
      const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
      if (document.isObject() && wanted(document.object())) found = document.object();
      if (newline == std::string::npos) {
        end = 0;
        break;
      }
      end = newline;
    }
    tail.resize(end);
  }
  ::close(fd);
  return found;
}

int PrintHistory(const char* programName, bool json, std::FILE* out, std::FILE* err) {
  const std::string path = ResultsPath();
  const History history = ReadHistory(path);
  if (!history.error.empty()) {
    std::fprintf(err, "%s: cannot read the results file %s: %s\n", programName, path.c_str(), history.error.c_str());
    return kExitRunError;
  }
  for (const std::string& note : history.notes) std::fprintf(err, "%s: %s: %s\n", programName, path.c_str(), note.c_str());
  if (json) {
    QJsonArray array;
    for (const QJsonObject& record : history.records) array.append(record);
    std::fprintf(out, "%s", QJsonDocument(array).toJson(QJsonDocument::Indented).constData());
    return kExitOk;
  }
  if (history.records.empty()) {
    std::fprintf(out, "No results yet in %s.\n", path.c_str());
    return kExitOk;
  }
  std::fprintf(out, "%s%s%s%s%s%s%s\n", Pad("time", 21).c_str(), Pad("program", 10).c_str(), Pad("choice", 8).c_str(),
               Pad("kind", 11).c_str(), Pad("source", 14).c_str(), Pad("total", 10).c_str(), "result");
  for (const QJsonObject& record : history.records) {
    const QJsonValue total =
        record.contains("total_seconds") ? record.value("total_seconds") : record.value("seconds");
    std::fprintf(out, "%s%s%s%s%s%s%s\n", Pad(ShownTime(record.value("time").toString()), 21).c_str(),
                 Pad(record.value("program").toString().toStdString(), 10).c_str(),
                 Pad(record.contains("choice") ? std::to_string(record.value("choice").toInt()) : "-", 8).c_str(),
                 Pad(record.value("kind").toString().toStdString(), 11).c_str(),
                 Pad(record.value("source").toString().toStdString(), 14).c_str(), Pad(ShownSeconds(total), 10).c_str(),
                 ShownResult(record).c_str());
  }
  return kExitOk;
}

}  // namespace apps
