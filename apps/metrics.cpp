#include "apps/metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

namespace apps {

namespace {

bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

bool ValidName(std::string_view name, bool colons) {
  if (name.empty() || !(NameStart(name[0]) || (colons && name[0] == ':'))) return false;
  for (char c : name)
    if (!NameChar(c) && !(colons && c == ':')) return false;
  return true;
}

const char* TypeName(MetricType type) { return type == MetricType::kCounter ? "counter" : "gauge"; }

void Line(std::string& out, const std::string& name, const MetricSample& sample) {
  out += name;
  if (!sample.labels.empty()) {
    out += '{';
    for (std::size_t i = 0; i < sample.labels.size(); ++i) {
      if (i > 0) out += ',';
      out += sample.labels[i].first + "=\"" + EscapeLabelValue(sample.labels[i].second) + '"';
    }
    out += '}';
  }
  out += ' ' + FormatMetricValue(sample.value) + '\n';
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string EscapeHelp(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string FormatMetricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Exposition(const std::vector<MetricFamily>& families) {
  std::string out;
  std::set<std::string> seen;
  for (const MetricFamily& family : families) {
    if (!ValidName(family.name, true)) throw std::invalid_argument("metric name '" + family.name + "'");
    if ((family.type == MetricType::kCounter) != family.name.ends_with("_total")) {
      throw std::invalid_argument("metric " + family.name + ": counters, and only they, end in _total");
    }
    if (!seen.insert(family.name).second) throw std::invalid_argument("metric " + family.name + " given twice");
    for (const MetricSample& sample : family.samples) {
      for (const auto& [label, value] : sample.labels) {
        if (!ValidName(label, false) || label.starts_with("__")) {
          throw std::invalid_argument("metric " + family.name + ": label name '" + label + "'");
        }
      }
    }
    out += "# HELP " + family.name + ' ' + EscapeHelp(family.help) + '\n';
    out += "# TYPE " + family.name + ' ' + TypeName(family.type) + '\n';
    for (const MetricSample& sample : family.samples) Line(out, family.name, sample);
  }
  return out;
}

// ---- The file.

namespace {

std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file at a free hidden name beside `path`: its descriptor, or -1
// with errno set.  mkostemp creates with O_EXCL, so a link planted at the
// name is never followed.
int CreateTemporary(const std::string& path, std::string* name) {
  const std::string folder = Folder(path);
  std::string pattern = (folder == "/" ? "" : folder) + "/." + BaseName(path) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) *name = pattern;
  return fd;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Reason(const std::string& file, int error) { return file + ": " + std::strerror(error); }

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) {
    *error = Reason(Folder(path), errno);
    return false;
  }
  const bool written = WriteAll(fd, text) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  int failure = written ? 0 : errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    *error = Reason(path, failure);
    return false;
  }
  // The rename itself lasts once the folder's entry is on disk.
  const int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

std::string MetricsPathProblem(const std::string& path) {
  if (path.empty()) return "the path is empty";
  if (path.back() == '/') return path + ": names a folder, not a file";
  const std::string folder = Folder(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Reason(folder, errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + ": is a folder";
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) return Reason(folder, errno);
  ::close(fd);
  ::unlink(temporary.c_str());
  return {};
}

// ---- What the programs report.

const std::array<const char*, kStabilityLoopOutcomes> kLoopOutcomeNames = {
    "passed", "wrong_digits", "crash", "hang", "run_error", "environment_stop"};

double UnixTimeNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

MetricFamily Gauge(std::string name, std::string help, Labels labels, double value) {
  return {std::move(name), std::move(help), MetricType::kGauge, {{std::move(labels), value}}};
}

MetricFamily BuildInfo(const std::string& program, const std::string& version) {
  return Gauge("noxel_build_info", "The program and its version; the value is always 1.",
               {{"program", program}, {"version", version}}, 1);
}

const char* const kVerdictHelp = "0 no error, 1 the machine made an error, 2 could not test.";

}  // namespace

std::string FormatRunMetrics(const RunMetrics& run) {
  const Labels labels{{"program", run.program}, {"choice", std::to_string(run.choice)}};
  std::vector<MetricFamily> families{BuildInfo(run.program, run.version)};
  if (run.finished) {
    families.push_back(Gauge("noxel_run_seconds", "Total time of the last --choice run, as its table shows it.",
                             labels, run.totalSeconds));
  }
  families.push_back(Gauge("noxel_run_verified",
                           "1 when the last run's digit file was checked and agrees with pi, else 0.", labels,
                           run.verified ? 1 : 0));
  families.push_back(Gauge("noxel_run_decimals_checked",
                           "Decimals of the digit file compared with the shipped digest of pi.", labels,
                           static_cast<double>(run.decimalsChecked)));
  families.push_back(Gauge("noxel_run_verdict", std::string("Result of the last --choice run: ") + kVerdictHelp,
                           labels, run.verdict));
  families.push_back(Gauge("noxel_run_start_timestamp_seconds", "When the last --choice run started, Unix time.",
                           labels, run.startTime));
  families.push_back(Gauge("noxel_run_end_timestamp_seconds", "When the last --choice run ended, Unix time.",
                           labels, run.endTime));
  return Exposition(families);
}

std::string FormatStabilityMetrics(const StabilityMetrics& test) {
  const Labels program{{"program", test.program}};
  MetricFamily loops{"noxel_stability_loops_total",
                     "Loops of the stability test per CPU, by outcome (wrong_digits, crash and hang are machine "
                     "errors).",
                     MetricType::kCounter,
                     {}};
  MetricFamily median{"noxel_stability_loop_median_seconds",
                      "Median wall time of a CPU's whole loops in the stability test.", MetricType::kGauge, {}};
  MetricFamily corrected{"noxel_stability_corrected_errors_total",
                         "Corrected hardware errors the kernel counted during the stability test (where counted).",
                         MetricType::kCounter,
                         {}};
  for (const StabilityCpuMetrics& cpu : test.cpus) {
    const std::string number = std::to_string(cpu.cpu);
    for (int outcome = 0; outcome < kStabilityLoopOutcomes; ++outcome) {
      loops.samples.push_back({{{"program", test.program}, {"cpu", number}, {"outcome", kLoopOutcomeNames[outcome]}},
                               static_cast<double>(cpu.loops[static_cast<std::size_t>(outcome)])});
    }
    if (cpu.medianLoopSeconds >= 0) {
      median.samples.push_back({{{"program", test.program}, {"cpu", number}}, cpu.medianLoopSeconds});
    }
    if (cpu.correctedErrors >= 0) {
      corrected.samples.push_back({{{"program", test.program}, {"cpu", number}},
                                   static_cast<double>(cpu.correctedErrors)});
    }
  }
  // A family without samples is left out: nothing to serve yet.
  std::vector<MetricFamily> families{BuildInfo(test.program, test.version)};
  for (MetricFamily* family : {&loops, &median, &corrected}) {
    if (!family->samples.empty()) families.push_back(std::move(*family));
  }
  families.push_back(Gauge("noxel_stability_verdict",
                           std::string("Verdict of the stability test (so far, while it runs): ") + kVerdictHelp,
                           program, test.verdict));
  families.push_back(Gauge("noxel_stability_running", "1 while the stability test runs, 0 once it has ended.",
                           program, test.running ? 1 : 0));
  families.push_back(Gauge("noxel_stability_start_timestamp_seconds", "When the stability test started, Unix time.",
                           program, test.startTime));
  if (!test.running) {
    families.push_back(Gauge("noxel_stability_end_timestamp_seconds", "When the stability test ended, Unix time.",
                             program, test.endTime));
  }
  return Exposition(families);
}

}  // namespace apps
