#include "apps/stress_command.h"

#include <unistd.h>

#include <QCommandLineOption>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "apps/headless_run.h"
#include "apps/results.h"
#include "platform/clock.h"
#include "platform/posix_file.h"
#include "stability/controller.h"
#include "stability/metrics.h"
#include "stability/report.h"
#include "stability/stop_signals.h"
#include "stability/resume.h"

namespace apps {

using namespace stability;

namespace {

// Options that take a value, in the order their refusals are checked.
const char* const kValueOptions[] = {"cpus", "order", "per-cpu", "loops", "minutes", "pause", "retest", "dir", "log"};

// During a test the --metrics file is written again this often, with the
// loops ended since and its heartbeat: with the one-second poll, at least
// every 10 s, so that "running but silent" is a query (a test killed or a
// machine frozen leaves a heartbeat that ages).  Each write syncs the disk.
constexpr double kMetricsIntervalSeconds = 8;

// For the command line: each interrupted test not yet reported is printed
// on `err` ("<program>: the test started ... did not end: ...") and
// recorded in the results file once (`everyOne`: those reported before
// are printed too); each file not trusted is named.
void ReportInterruptedTests(const Program& program, const char* version, const Interruptions& found,
                            bool everyOne, std::FILE* err) {
  for (const std::string& ignored : found.ignored) {
    std::fprintf(err, "%s: %s; not a test to resume (left as it is)\n", program.name, ignored.c_str());
  }
  for (const InterruptedTest& test : found.tests) {
    if (test.state.reported && !everyOne) continue;
    std::fprintf(err, "%s: %s\n", program.name, test.text.c_str());
    if (!test.state.note.empty()) std::fprintf(err, "%s: %s: %s\n", program.name, test.state.path.c_str(), test.state.note.c_str());
    std::fprintf(err, "%s: %s --stress --resume continues it, --stress --discard drops it.\n", program.name,
                 program.name);
    if (test.state.reported) continue;
    AppendResult(InterruptedRecord(test, program, version), err);
    if (std::string error; !MarkReported(test.state.path, &error)) {
      std::fprintf(err, "%s: %s\n", program.name, error.c_str());
    }
  }
  std::fflush(err);
}

// --stress --discard: the interrupted tests of `program` dropped, each
// named; any other test option is refused, as nothing runs.
int DiscardInterruptedTests(const QCommandLineParser& parser, const Program& program) {
  std::vector<const char*> options{"choice", "stop-on-error", "resume", "resume-retry", "metrics", "json"};
  options.insert(options.end(), std::begin(kValueOptions), std::end(kValueOptions));
  for (const char* name : options) {
    if (!parser.isSet(name)) continue;
    std::fprintf(stderr, "%s: --discard runs no test; --%s cannot be given with it.\n", program.name, name);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program.name);
    return kExitUsage;
  }
  const Interruptions found = FindInterruptedTests(program, RootsFromEnvironment());
  if (found.tests.empty()) {
    std::printf("No interrupted test of %s to discard.\n", program.name);
    return kExitOk;
  }
  int status = kExitOk;
  for (const InterruptedTest& test : found.tests) {
    if (std::string error; !Discard(test.state.path, &error)) {
      std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
      status = kExitRunError;
      continue;
    }
    std::printf("Discarded: %s\n", test.text.c_str());
  }
  return ReportFlushed(stdout, program.name, stderr) ? status : kExitRunError;
}

}  // namespace

void AddStabilityOptions(QCommandLineParser& parser) {
  parser.addOptions({
      QCommandLineOption("stress",
                         "Stability test: runs --choice N (default 4) over and over on every selected CPU, one "
                         "pinned worker process each, and checks every loop. Exit status 0 every CPU tested "
                         "without an error (also when stopped with Ctrl-C), 4 a machine error (wrong digits, a "
                         "crash, a hang), 3 a run error, an environment stop (a worker killed or stopped from "
                         "outside, by the out-of-memory killer, or starved by other work) or a CPU not tested, "
                         "or the test could not run."),
      QCommandLineOption("cpus",
                         "With --stress: all (every CPU at once, the default), cycle (one at a time), cores (one at "
                         "a time, one per physical core) or a list such as 0,2,5-7 (all of them at once).",
                         "CPUS"),
      QCommandLineOption("order", "With --cpus cycle or cores: sequential (the default) or random.", "ORDER"),
      QCommandLineOption("per-cpu",
                         "With --cpus cycle or cores: seconds of each CPU's turn (default: --minutes shared out, "
                         "or 60).",
                         "S"),
      QCommandLineOption("loops", "With --stress: loops per CPU (default: until --minutes or Ctrl-C).", "K"),
      QCommandLineOption("minutes", "With --stress: length of the whole test in minutes.", "M"),
      QCommandLineOption("pause", "With --stress: seconds each CPU idles between loops (load changes).", "S"),
      QCommandLineOption("stop-on-error", "With --stress: a CPU that made an error runs no more loops."),
      QCommandLineOption("retest",
                         "With --stress: after a CPU's first machine error, N further loops of it alone (the other "
                         "CPUs wait); the verdict says persistent or intermittent (default 0).",
                         "N"),
      QCommandLineOption("dir", "With --stress: folder for the test's private folder (default $TMPDIR or /tmp).", "D"),
      QCommandLineOption("log",
                         "With --stress: append a JSON line per loop to FILE (a regular file or /dev/null), "
                         "synced to disk.",
                         "FILE"),
      QCommandLineOption("resume",
                         "With --stress: continue the last test that did not end (the machine froze or restarted, "
                         "or the program was killed) with its settings and its loops so far: one CPU at a time "
                         "from the CPU after the one it stopped on, all at once from the start."),
      QCommandLineOption("resume-retry", "As --resume, testing the CPU it stopped on again first."),
      QCommandLineOption("discard",
                         "With --stress: drop the tests that did not end (their state files), so that they are no "
                         "longer told, resumed or reported in the metrics; runs no test."),
  });
}

QString StabilityOptionSet(const QCommandLineParser& parser) {
  for (const char* name : kValueOptions)
    if (parser.isSet(name)) return name;
  for (const char* name : {"stop-on-error", "resume", "resume-retry", "discard"})
    if (parser.isSet(name)) return name;
  return {};
}

void ReportInterruptions(const Program& program, const char* version) {
  ReportInterruptedTests(program, version, FindInterruptedTests(program, RootsFromEnvironment()), true, stderr);
}

int RunStabilityCommand(const QCommandLineParser& parser, const Program& program, const char* version) {
  const auto refuse = [&](const Refusal& refusal) {
    std::fprintf(stderr, "%s: %s\n", program.name, refusal.message.c_str());
    if (refusal.exitStatus == kExitUsage) std::fprintf(stderr, "Try '%s --help' for more information.\n", program.name);
    return refusal.exitStatus;
  };
  const bool resume = parser.isSet("resume") || parser.isSet("resume-retry");
  if (parser.isSet("discard")) return DiscardInterruptedTests(parser, program);
  if (resume) {
    // The settings are the interrupted test's own: every test option is
    // refused rather than silently ignored.
    std::vector<const char*> options{"choice"};
    options.insert(options.end(), std::begin(kValueOptions), std::end(kValueOptions));
    options.push_back("stop-on-error");
    for (const char* name : options) {
      if (!parser.isSet(name)) continue;
      return refuse({kExitUsage,
                     std::string("--resume takes the interrupted test's settings; --") + name + " cannot be given with it."});
    }
  }
  StabilitySettings settings;
  for (const char* name : {"choice", "cpus", "order", "per-cpu", "loops", "minutes", "pause", "retest", "dir", "log"}) {
    if (!parser.isSet(name)) continue;
    const QStringList values = parser.values(name);
    if (values.size() > 1) return refuse({kExitUsage, std::string("--") + name + " given more than once."});
    if (const Refusal refusal = ParseStabilityOption(settings, name, values.first().toStdString())) return refuse(refusal);
  }
  settings.stopOnError = parser.isSet("stop-on-error");
  if (!settings.Cycles() && (parser.isSet("order") || parser.isSet("per-cpu"))) {
    return refuse({kExitUsage, std::string("--") + (parser.isSet("order") ? "order" : "per-cpu") +
                                   " needs --cpus cycle or --cpus cores."});
  }
  const bool json = parser.isSet("json");

  // A test the machine or the program did not live through: told (once),
  // and continued when asked.
  Interruptions interrupted = FindInterruptedTests(program, RootsFromEnvironment());
  ReportInterruptedTests(program, version, interrupted, false, stderr);
  if (resume && interrupted.tests.empty()) {
    return refuse({kExitUsage, std::string("--resume: no interrupted test of ") + program.name + " to continue."});
  }
  if (resume) settings = interrupted.tests.back().settings;
  std::vector<InterruptedTest> unresolvedTests = interrupted.tests;
  if (resume) unresolvedTests.pop_back();

  StabilityTest test(program, settings);
  if (resume) {
    test.ResumeFrom(std::move(interrupted.tests.back()), parser.isSet("resume-retry"));
  } else {
    test.KeepState("command line");
  }
  const bool live = !json && ::isatty(STDOUT_FILENO) != 0;
  StabilityConsole console(test, stdout, live);
  // Before Start: a Ctrl-C from here on ends the test with its report.
  InstallStopSignals();
  // The path was checked before anything started (apps/command_line.cpp).
  const std::string metricsPath =
      parser.isSet("metrics") ? QFile::encodeName(parser.value("metrics")).toStdString() : std::string();
  // The tests found interrupted (but the one resumed) stay in the metrics,
  // and fail this one, until resumed or discarded: a freeze is a finding
  // until someone looks.
  const std::vector<InterruptedTest>& unresolved = unresolvedTests;
  const auto writeMetrics = [&](StabilityMetrics metrics, std::string* error) {
    metrics.interrupted = InterruptedMetrics(unresolved, test.CpuTopology());
    return platform::WriteFileAtomically(metricsPath, FormatStabilityMetrics(metrics), error);
  };
  if (const Refusal refusal = test.Start()) {
    // A test the machine refused is one the fleet must see as not made; a
    // usage refusal ran nothing and reports nothing.
    std::string error;
    if (!metricsPath.empty() && refusal.exitStatus != kExitUsage) {
      StabilityMetrics metrics = StabilityMetricsOf(test, version);
      metrics.verdict = run::kVerdictCouldNotTest;
      metrics.couldNotRun = true;
      metrics.exitStatus = refusal.exitStatus;
      metrics.running = false;
      metrics.startTime = metrics.endTime = platform::WallSecondsToTheMillisecond();
      if (!writeMetrics(metrics, &error)) std::fprintf(stderr, "%s: metrics not written: %s\n", program.name, error.c_str());
    }
    return refuse(refusal);
  }
  if (!test.StateProblem().empty()) {
    std::fprintf(stderr, "%s: the test's state is not kept (%s): a freeze or restart during it cannot be told or resumed.\n",
                 program.name, test.StateProblem().c_str());
  }
  if (!json) {
    console.Header();
    test.SetObserver(&console);
  }
  // Written at once (every series from the start, running), then every
  // few seconds; a write that fails during the test is tried again with the
  // next, and only the last one decides.
  double writtenAt = -kMetricsIntervalSeconds;
  const auto interimMetrics = [&] {
    if (metricsPath.empty() || platform::MonotonicSeconds() - writtenAt < kMetricsIntervalSeconds) return;
    std::string error;
    writeMetrics(StabilityMetricsOf(test, version), &error);
    writtenAt = platform::MonotonicSeconds();
  };
  interimMetrics();
  while (test.Poll(1000)) interimMetrics();
  if (json) {
    std::printf("%s", StabilityJson(test, version).c_str());
  } else {
    std::printf("%s", StabilitySummary(test).c_str());
  }
  AppendResult(StabilityRecord(test, program, version, "command line"), stderr);  // never fails the test
  // The report is the test's result: one that cannot be written is not a
  // success, whatever the verdict.
  int status = kExitRunError;
  if (ReportFlushed(stdout, program.name, stderr)) {
    const StabilityVerdict verdict = test.Verdict();
    if (verdict.ExitStatus() != kExitOk) std::fprintf(stderr, "%s: %s\n", program.name, verdict.text.c_str());
    status = verdict.ExitStatus();
  }
  // With --metrics (the weekly service) a test found interrupted fails this
  // one too: a machine stop as a machine error, a stopped program as a test
  // that could not be made.
  if (!metricsPath.empty() && !unresolved.empty()) {
    bool machineStop = false;
    for (const InterruptedTest& old : unresolved) machineStop = machineStop || old.MachineStopped();
    std::fprintf(stderr, "%s: %s; --stress --resume continues it, --stress --discard drops it.\n", program.name,
                 unresolved.back().text.c_str());
    if (machineStop) status = run::kExitDigitsDiffer;
    else if (status == kExitOk) status = kExitRunError;
  }
  // Like the report, a metrics file that cannot be written fails a test
  // that otherwise passed.
  StabilityMetrics final = StabilityMetricsOf(test, version);
  final.exitStatus = status;
  if (std::string error; !metricsPath.empty() && !writeMetrics(final, &error)) {
    std::fprintf(stderr, "%s: metrics not written: %s\n", program.name, error.c_str());
    if (status == kExitOk) status = kExitRunError;
  }
  return status;
}

}  // namespace apps
