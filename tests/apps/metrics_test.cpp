// Metrics for Prometheus: a run's series, the models' formatters read back
// through Prometheus' own tools (promtool's checker and a real node
// exporter serving the file from its textfile folder on 127.0.0.1), the
// file replaced whole while a reader keeps reading it, and --metrics as a
// user gives it.  The exposition format's own tests are in
// tests/platform/exposition_test.cpp, the stability test's series in
// tests/stability/metrics_test.cpp.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apps/metrics.h"
#include "platform/clock.h"
#include "platform/exposition.h"
#include "platform/posix_file.h"
#include "stability/metrics.h"
#include "tests/support/child_process.h"
#include "tests/support/metric_samples.h"
#include "tests/support/stability_env.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ParseSamples;
using testing_support::ReadText;
using testing_support::SampleTest;
using testing_support::Samples;

// Runs `command -v` in the shell for each name in turn and returns the path printed for the first
// one that exits 0 with output. It returns nullopt when no name resolves, which the callers turn
// into a skip.
std::optional<std::string> FindTool(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    int status = 0;
    const std::string path = testing_support::ShellOutput("command -v " + name + " 2>/dev/null", &status);
    // The path is cut at its first newline to drop the line end that `command -v` prints. If there
    // is no newline, find gives npos and substr keeps the whole text.
    if (status == 0 && !path.empty()) return path.substr(0, path.find('\n'));
  }
  return std::nullopt;
}

// ---- Fixtures: a run and a stability test with every kind of value.
apps::RunMetrics SampleRun() {
  // Every field is set, so every series of the run appears. The fractional timestamps are compared
  // with EXPECT_EQ below, so they must come back through the text exactly as written.
  apps::RunMetrics run;
  run.program = "Noxel-2M";
  run.version = "1.2.0";
  run.choice = 4;
  run.finished = true;
  run.totalSeconds = 7.812;
  run.verified = true;
  run.decimalsChecked = 2097132;
  run.verdict = run::kVerdictNoError;
  run.startTime = 1765964400.125;
  run.endTime = 1765964408.5;
  return run;
}

TEST(MetricsModels, RunSeries) {
  const Samples run = ParseSamples(apps::FormatRunMetrics(SampleRun()));
  // This is left without the opening brace so it can follow "name{". Keys spell each label as
  // name=value with a closing semicolon, in label-name order, as every key in these tests does.
  const std::string labels = "choice=4;program=Noxel-2M;}";
  // The build series carries kind, program and version but no choice, so it uses its own label
  // set.
  EXPECT_EQ(run.at("noxel_build_info{kind=run;program=Noxel-2M;version=1.2.0;}"), 1);
  EXPECT_EQ(run.at("noxel_run_seconds{" + labels), 7.812);
  EXPECT_EQ(run.at("noxel_run_verified{" + labels), 1);
  EXPECT_EQ(run.at("noxel_run_decimals_checked{" + labels), 2097132);
  EXPECT_EQ(run.at("noxel_run_verdict{" + labels), 0);
  EXPECT_EQ(run.at("noxel_run_start_timestamp_seconds{" + labels), 1765964400.125);
  EXPECT_EQ(run.at("noxel_run_end_timestamp_seconds{" + labels), 1765964408.5);

  // A run that stopped before its total has no time, and could not test.
  apps::RunMetrics stopped = SampleRun();
  // Clearing finished drops noxel_run_seconds altogether rather than exporting a zero.
  // kVerdictCouldNotTest comes out as 2.
  stopped.finished = false;
  stopped.verified = false;
  stopped.verdict = run::kVerdictCouldNotTest;
  const Samples stoppedSamples = ParseSamples(apps::FormatRunMetrics(stopped));
  EXPECT_EQ(stoppedSamples.count("noxel_run_seconds{" + labels), 0u);
  EXPECT_EQ(stoppedSamples.at("noxel_run_verdict{" + labels), 2);
}

// ---- Prometheus' own tools.

class MetricsFile : public testing_support::InTempDir {};

// promtool parses the text and lints it: help present, counters named
// _total, base units, no reserved names.
TEST_F(MetricsFile, PromtoolAcceptsEveryModel) {
  const auto promtool = FindTool({"promtool"});
  if (!promtool) GTEST_SKIP() << "promtool not installed (Debian package prometheus; ./dev installs it)";
  // The same test is checked both ended and still running, because the running form may carry
  // different series.
  stability::StabilityMetrics running = SampleTest();
  running.running = true;
  apps::RunMetrics stopped = SampleRun();
  stopped.finished = false;
  const std::pair<const char*, std::string> texts[] = {
      {"run", apps::FormatRunMetrics(SampleRun())},
      {"stopped run", apps::FormatRunMetrics(stopped)},
      {"test", stability::FormatStabilityMetrics(SampleTest())},
      {"running test", stability::FormatStabilityMetrics(running)},
      {"test without CPUs", stability::FormatStabilityMetrics([] {
         // A test with only program, version and running set checks that the text stays valid when
         // there are no per-CPU series at all.
         stability::StabilityMetrics empty;
         empty.program = "Noxel";
         empty.version = "1.2.0";
         empty.running = true;
         return empty;
       }())},
  };
  for (const auto& [what, text] : texts) {
    // Each text truncates and rewrites m.prom, and promtool reads it from stdin. On failure its
    // output is printed together with the text it rejected.
    std::ofstream("m.prom", std::ios::binary) << text;
    int status = -1;
    const std::string out = testing_support::ShellOutput(*promtool + " check metrics < m.prom 2>&1", &status);
    EXPECT_EQ(status, 0) << what << ":\n" << out << "\n" << text;
  }
}

// A free TCP port on 127.0.0.1 at the time of asking.
int FreePort() {
  // Binding port 0 lets the kernel choose a free port, which getsockname then reads back. The
  // socket is closed before returning, so another process may take the port before the exporter
  // binds it. It returns -1 when bind or getsockname fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// GET `path` from 127.0.0.1:port; the body, or nullopt when nothing answers.
std::optional<std::string> HttpGet(int port, const std::string& path) {
  // HTTP/1.0 makes the server close the connection after its answer, so the read loop ends at end
  // of file. The status code is not checked: any reply with a status line and a blank line gives
  // its body.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string response;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  // Without a line starting "HTTP/1." or without the header end, the reply counts as no answer.
  // Otherwise the body starts 4 bytes after the "\r\n\r\n".
  if (response.rfind("HTTP/1.", 0) != 0 || body == std::string::npos) return std::nullopt;
  return response.substr(body + 4);
}

// The exporter's own process, ended with the test.
class NodeExporter {
 public:
  // It makes up to five attempts, each on a newly chosen port. Only the textfile collector is
  // enabled, so a scrape holds the files' series plus the exporter's own. Port_ stays -1 when
  // every attempt fails, and the callers assert on that.
  NodeExporter(const std::string& exe, const std::string& folder) {
    for (int attempt = 0; attempt < 5 && port_ < 0; ++attempt) {
      const int port = FreePort();
      pid_ = testing_support::StartChild(exe.c_str(),
                                         {"--web.listen-address=127.0.0.1:" + std::to_string(port),
                                          "--collector.disable-defaults", "--collector.textfile",
                                          "--collector.textfile.directory=" + folder},
                                         {"", "exporter.log", false, nullptr});
      // Up to 20 s for it to listen; a port taken meanwhile ends it, and
      // another port is tried.
      for (int i = 0; i < 400; ++i) {
        if (HttpGet(port, "/metrics")) {
          port_ = port;
          break;
        }
        // The child exited, for example because the port was taken. It is already reaped here, so
        // pid_ is cleared and Stop will not signal a reused pid.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(50000);
      }
      // It is still running but never answered. It is stopped before the next attempt so that no
      // exporter is left behind.
      if (port_ < 0 && pid_ > 0) Stop();
    }
  }
  // The destructor ends the exporter even when an ASSERT leaves the test early.
  ~NodeExporter() { Stop(); }
  int Port() const { return port_; }

 private:
  // SIGTERM followed by a blocking waitpid reaps the child. Setting pid_ to -1 makes a second call
  // do nothing.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int port_ = -1;
};

// The files a fleet puts in one collector folder: a run's file and both
// programs' stability tests (the same version).  No series of one may be
// that of another: the exporter would keep one and log "collected before"
// while its scrape error stays 0.
TEST_F(MetricsFile, NodeExporterServesEveryValueOfEveryFile) {
  const auto exe = FindTool({"prometheus-node-exporter", "node_exporter"});
  if (!exe) {
    GTEST_SKIP() << "the node exporter is not installed (Debian package prometheus-node-exporter; ./dev installs it)";
  }
  fs::create_directory("textfile");
  const std::string folder = fs::absolute("textfile").string();
  // This test differs from SampleTest only in its program label. Its version is set to the run's,
  // so program alone keeps the two stability files' series apart.
  stability::StabilityMetrics noxel2m = SampleTest();
  noxel2m.program = "Noxel-2M";
  apps::RunMetrics run = SampleRun();
  noxel2m.version = run.version;
  const std::pair<const char*, std::string> files[] = {
      {"noxel-run.prom", apps::FormatRunMetrics(run)},
      {"noxel.prom", stability::FormatStabilityMetrics(SampleTest())},
      {"noxel-2m.prom", stability::FormatStabilityMetrics(noxel2m)},
  };
  Samples written;
  for (const auto& [name, text] : files) {
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomically(folder + "/" + name, text, &error)) << error;
    for (auto& [key, value] : ParseSamples(text)) {
      // A failed emplace means two files share a sample key. The fixtures must avoid that before
      // the exporter can be judged.
      EXPECT_TRUE(written.emplace(key, value).second) << key << " in two files";
    }
  }

  // The exporter starts only after every file is written, so its first scrape already sees them
  // all.
  NodeExporter exporter(*exe, folder);
  ASSERT_GT(exporter.Port(), 0) << ReadText("exporter.log");
  const std::optional<std::string> scraped = HttpGet(exporter.Port(), "/metrics");
  ASSERT_TRUE(scraped);
  const Samples served = ParseSamples(*scraped);
  // The collector read the files without complaint...
  EXPECT_EQ(served.at("node_textfile_scrape_error{}"), 0) << ReadText("exporter.log");
  EXPECT_EQ(ReadText("exporter.log").find("collected before"), std::string::npos) << ReadText("exporter.log");
  // ...and serves every sample of them, labels and values unchanged.
  for (const auto& [key, value] : written) {
    // The served samples also include the exporter's own series, so only inclusion of the written
    // ones is checked, not equality.
    ASSERT_TRUE(served.count(key)) << key << " not served:\n" << *scraped;
    EXPECT_EQ(served.at(key), value) << key;
  }
}

// ---- The file replaced whole.

TEST_F(MetricsFile, ReaderNeverSeesAPart) {
  // Two contents of different lengths, each far larger than a pipe or page
  // buffer, so that a file written in place would be seen part-written.
  std::string a, b;
  // A is about 87 KB over 4000 lines and b about 54 KB over 2500 lines, so a read of one in place
  // could mix the two or stop short.
  for (int i = 0; i < 4000; ++i) a += "noxel_a{cpu=\"" + std::to_string(i) + "\"} 1\n";
  for (int i = 0; i < 2500; ++i) b += "noxel_b{cpu=\"" + std::to_string(i) + "\"} 2\n";
  std::string error;
  // The file starts out as a, so the reader never meets a missing file before the writer's first
  // replacement.
  ASSERT_TRUE(platform::WriteFileAtomically("m.prom", a, &error)) << error;

  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::string failure;
  std::thread writer([&] {
    for (int i = 0; i < 400 && failure.empty(); ++i) {
      std::string e;
      // Even writes put b and odd ones put a, so the last write (i = 399) leaves a. The first
      // failure stops the loop and is kept for after join.
      if (!platform::WriteFileAtomically("m.prom", i % 2 == 0 ? b : a, &e)) failure = e;
      ++writes;
    }
    done = true;
  });
  int reads = 0, partial = 0;
  // The reader runs until the writer is done and at least 10 reads are made. Any text other than
  // exactly a or b counts as partial, an empty read included.
  while (!done || reads < 10) {
    const std::string seen = ReadText("m.prom");
    ++reads;
    if (seen != a && seen != b) ++partial;
  }
  writer.join();
  EXPECT_EQ(failure, "");
  // Writes counts each attempt, a failed one too. A failure ends the loop early, so 400 holds only
  // when every write succeeded.
  EXPECT_EQ(writes, 400);
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  // Nothing but the file is left in the folder.
  std::vector<std::string> left;
  // Listing the temporary folder shows whether a temporary file from any of the 400 writes was
  // left behind.
  for (const auto& entry : fs::directory_iterator(".")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"m.prom"});
  // The file must come out as mode 0644 whatever the writes went through. Masking with perms::all
  // keeps only the permission bits.
  EXPECT_EQ(fs::status("m.prom").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// The write must replace the link itself with a regular file and leave the file it pointed to as
// it was.
TEST_F(MetricsFile, ReplacesALinkNotItsTarget) {
  std::ofstream("target", std::ios::binary) << "untouched";
  fs::create_symlink("target", "m.prom");
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically("m.prom", "noxel_x 1\n", &error)) << error;
  EXPECT_FALSE(fs::is_symlink("m.prom"));
  EXPECT_EQ(ReadText("m.prom"), "noxel_x 1\n");
  EXPECT_EQ(ReadText("target"), "untouched");
}

TEST_F(MetricsFile, FailureLeavesTheOldFileAndNoTemporary) {
  std::ofstream("plain", std::ios::binary) << "x";
  fs::create_directories("folder/inside");
  struct Case {
    const char* path;
    const char* why;
  };
  const Case cases[] = {
      {"missing/m.prom", "folder missing"},
      {"plain/m.prom", "folder is a file"},
      {"folder", "a folder at the name"},
  };
  // Each case must fail with a message. AtomicFilePathProblem must also flag the same path, so a
  // bad path can be refused before anything is written.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(platform::WriteFileAtomically(c.path, "noxel_x 1\n", &error)) << c.why;
    EXPECT_NE(error, "") << c.why;
    EXPECT_NE(platform::AtomicFilePathProblem(c.path), "") << c.why;
  }
  // The "folder" case must not remove or replace the folder that sits at the target name.
  EXPECT_TRUE(fs::is_directory("folder/inside"));
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(".")) left.push_back(entry.path().string());
  std::sort(left.begin(), left.end());
  // The sorted recursive listing shows only what the test made itself, so no temporary file was
  // left in any folder.
  EXPECT_EQ(left, (std::vector<std::string>{"./folder", "./folder/inside", "./plain"}));
  // A bare name in the current folder and an absolute path into an existing folder both raise no
  // problem.
  EXPECT_EQ(platform::AtomicFilePathProblem("m.prom"), "");
  EXPECT_EQ(platform::AtomicFilePathProblem(fs::absolute("folder/m.prom").string()), "");
  EXPECT_FALSE(fs::exists("m.prom"));  // the check leaves nothing
}

// ---- --metrics as a user gives it.

class MetricsOption : public testing_support::InTempDir {};

TEST_F(MetricsOption, ChoiceRunWritesItsResult) {
  struct Case {
    std::vector<std::string> extra;
    int status;
    double verified, verdict;
  };
  const Case cases[] = {
      {{}, 0, 1, 0},
      {{"--fault-decimal", "5"}, 4, 0, 1},  // what a machine error exports
  };
  for (const Case& c : cases) {
    // The output goes to a subfolder that is made for each case and removed at the end, so the
    // second case cannot read the first case's file.
    std::vector<std::string> args{"--choice", "0", "--metrics", "out/noxel.prom"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    fs::create_directory("out");
    // Before and after bracket the run's timestamps. The 0.001 s slack covers their rounding to
    // the millisecond.
    const double before = platform::WallSecondsToTheMillisecond();
    const testing_support::Result result = testing_support::RunProgram(NOXEL_EXE, args);
    const double after = platform::WallSecondsToTheMillisecond();
    EXPECT_EQ(result.status, c.status) << result.err;
    const Samples samples = ParseSamples(ReadText("out/noxel.prom"));
    const std::string labels = "{choice=0;program=Noxel;}";
    EXPECT_EQ(samples.at("noxel_build_info{kind=run;program=Noxel;version=" NOXEL_VERSION ";}"), 1);
    EXPECT_EQ(samples.at("noxel_run_verified" + labels), c.verified);
    EXPECT_EQ(samples.at("noxel_run_verdict" + labels), c.verdict);
    // Choice 0 checks 10024 decimals whether or not a digit was made wrong.
    EXPECT_EQ(samples.at("noxel_run_decimals_checked" + labels), 10024);
    const double start = samples.at("noxel_run_start_timestamp_seconds" + labels);
    const double end = samples.at("noxel_run_end_timestamp_seconds" + labels);
    EXPECT_LE(before - 0.001, start);
    EXPECT_LE(start, end);
    EXPECT_LE(end, after + 0.001);
    EXPECT_GE(samples.at("noxel_run_seconds" + labels), 0);
    // Run_seconds may exceed the span between the two timestamps by no more than 0.1 s.
    EXPECT_LE(samples.at("noxel_run_seconds" + labels), end - start + 0.1);
    fs::remove_all("out");
  }
}

TEST_F(MetricsOption, RunThatStopsOnAnErrorCouldNotTest) {
  // A folder at the digit file's name stops the run before its total.
  fs::create_directory("noxel.dat");
  // The run ends with status 3, and its file has the same form as the stopped fixture in
  // RunSeries: verdict 2, not verified, no seconds.
  const testing_support::Result result = testing_support::RunProgram(NOXEL_EXE, {"--choice", "0", "--metrics", "m.prom"});
  EXPECT_EQ(result.status, 3) << result.err;
  const Samples samples = ParseSamples(ReadText("m.prom"));
  EXPECT_EQ(samples.at("noxel_run_verdict{choice=0;program=Noxel;}"), 2);
  EXPECT_EQ(samples.at("noxel_run_verified{choice=0;program=Noxel;}"), 0);
  EXPECT_EQ(samples.count("noxel_run_seconds{choice=0;program=Noxel;}"), 0u);
}

using testing_support::FirstAllowedCpu;

// A real stability test on one CPU with real workers: its file has that
// CPU's loops by outcome (every outcome present, zeros included), a median
// loop time, the verdict, the test ended, and passes promtool.  An injected
// wrong digit in loop 1 shows as wrong digits and a machine error.  The
// machine (a fake /proc) counts corrected hardware errors, none during the
// test: a 0 for the CPU.
TEST_F(MetricsOption, StressTestWritesEachCpusLoopsAndVerdict) {
  // The fake interrupts file has one column per CPU up to the first allowed one, so that CPU's
  // column exists. The MCE row reads 7 everywhere and never changes, so the exported 0 is a count
  // made during the test, not the 7 read.
  const std::string cpu = std::to_string(FirstAllowedCpu());
  std::string header = "    ", row = "MCE:";
  for (int column = 0; column <= FirstAllowedCpu(); ++column) {
    header += "       CPU" + std::to_string(column);
    row += "          7";
  }
  fs::create_directories("proc");
  std::ofstream("proc/interrupts") << header << "\n" << row << "   Machine check exceptions\n";
  // The fake proc root is passed as an absolute path.
  const std::string proc = (fs::current_path() / "proc").string();
  struct Case {
    const char* name;
    testing_support::Environment env;
    int status;
    double passed, wrongDigits, verdict;
  };
  // A wrong digit in loop 1 of 2 leaves one loop passed and one with wrong digits, verdict 1 and
  // exit status 4. The clean case passes both loops with status 0.
  const Case cases[] = {
      {"no error", {{"NOXEL_PROC_ROOT", proc}}, 0, 2, 0, 0},
      {"injected error", {{"NOXEL_PROC_ROOT", proc}, {"NOXEL_TEST_FAULT", cpu + ":1"}}, 4, 1, 1, 1},
  };
  // Without promtool the other checks still run. The skip is reported only at the end, so their
  // results count.
  const auto promtool = FindTool({"promtool"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double before = platform::WallSecondsToTheMillisecond();
    const testing_support::Result result = testing_support::RunProgram(
        NOXEL_EXE, {"--stress", "--cpus", cpu, "--loops", "2", "--choice", "0", "--dir", ".", "--metrics", "m.prom"},
        c.env);
    const double after = platform::WallSecondsToTheMillisecond();
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string text = ReadText("m.prom");
    const Samples samples = ParseSamples(text);
    const std::string program = "program=Noxel;";
    const std::string cpuLabels = "{cpu=" + cpu + ";";
    const std::pair<const char*, double> loops[] = {{"passed", c.passed},     {"wrong_digits", c.wrongDigits},
                                                    {"crash", 0},             {"hang", 0},
                                                    {"run_error", 0},         {"environment_stop", 0}};
    for (const auto& [outcome, count] : loops) {
      const std::string key = "noxel_stability_loops_total" + cpuLabels + "outcome=" + outcome + ";" + program + "}";
      // Each outcome must appear exactly once, zero counts included.
      ASSERT_EQ(samples.count(key), 1u) << key << "\n" << text;
      EXPECT_EQ(samples.at(key), count) << outcome;
    }
    EXPECT_GT(samples.at("noxel_stability_loop_median_seconds" + cpuLabels + program + "}"), 0);
    EXPECT_EQ(samples.at("noxel_stability_corrected_errors_total" + cpuLabels + program + "}"), 0);
    EXPECT_EQ(samples.at("noxel_stability_verdict{" + program + "}"), c.verdict);
    EXPECT_EQ(samples.at("noxel_stability_running{" + program + "}"), 0);
    EXPECT_EQ(samples.at("noxel_build_info{kind=stability;program=Noxel;version=" NOXEL_VERSION ";}"), 1);
    EXPECT_EQ(samples.at("noxel_stability_exit_status{" + program + "}"), c.status);
    // The machine_error problem series is 1 only in the injected case, the same as the verdict.
    EXPECT_EQ(samples.at("noxel_stability_problem{problem=machine_error;" + program + "}"), c.verdict);
    // The CPU's place, whatever this machine's topology says.
    int places = 0;
    for (const auto& [key, value] : samples) {
      // The bool adds 0 or 1. The cpu label is matched with the semicolon before it, so it is
      // found wherever it sits among the info series' other labels, and exactly one such series
      // must name this CPU.
      places += key.starts_with("noxel_stability_cpu_info{") && key.find(";cpu=" + cpu + ";") != std::string::npos;
    }
    EXPECT_EQ(places, 1) << text;
    const double start = samples.at("noxel_stability_start_timestamp_seconds{" + program + "}");
    const double end = samples.at("noxel_stability_end_timestamp_seconds{" + program + "}");
    EXPECT_LE(before - 0.001, start);
    // The comparison is strict, since a test of two loops takes measurable time.
    EXPECT_LT(start, end);
    EXPECT_LE(end, after + 0.001);
    const double heartbeat = samples.at("noxel_stability_heartbeat_timestamp_seconds{" + program + "}");
    // The last heartbeat comes at or after the end and no later than the bracket.
    EXPECT_LE(end, heartbeat);
    EXPECT_LE(heartbeat, after + 0.001);
    if (promtool) {
      int status = -1;
      const std::string out = testing_support::ShellOutput(*promtool + " check metrics < m.prom 2>&1", &status);
      EXPECT_EQ(status, 0) << out << "\n" << text;
    }
    // The file is removed so the next case cannot pass on a stale one.
    fs::remove("m.prom");
  }
  if (!promtool) GTEST_SKIP() << "promtool not installed (Debian package prometheus; ./dev installs it)";
}

// Each misuse must end with status 2 and its message, and create neither the digit file nor the
// metrics file, so every check runs before any work starts.
TEST_F(MetricsOption, BadUseIsRefusedBeforeAnythingStarts) {
  std::ofstream("plain", std::ios::binary) << "x";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--metrics", "m.prom"}, "--metrics needs --choice N or --stress"},
      {{"--metrics", "m.prom", "--json"}, "--metrics needs --choice N or --stress"},
      {{"--choice", "0", "--metrics", "a.prom", "--metrics", "b.prom"}, "--metrics given more than once"},
      {{"--choice", "0", "--metrics", "missing/m.prom"}, "--metrics: missing: No such file or directory"},
      {{"--choice", "0", "--metrics", "plain/m.prom"}, "--metrics: plain: not a folder"},
      {{"--choice", "0", "--metrics", ""}, "--metrics: the path is empty"},
      {{"--stress", "--loops", "1", "--metrics", "missing/m.prom"}, "--metrics: missing: No such file"},
      {{"--history", "--metrics", "m.prom"}, "--history cannot be combined with --metrics"},
  };
  for (const Case& c : cases) {
    const testing_support::Result result = testing_support::RunProgram(NOXEL_EXE, c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists("noxel.dat")) << c.message;
    EXPECT_FALSE(fs::exists("m.prom")) << c.message;
  }
}

}  // namespace
