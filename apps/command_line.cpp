#include "apps/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "apps/health_check.h"
#include "apps/metrics.h"
#include "apps/results.h"
#include "apps/stress_command.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/fault_signals.h"
#include "platform/files.h"
#include "platform/posix_file.h"
#include "platform/run_files.h"

namespace apps {

namespace {

bool gStressWindow = false;  // --stress-window

// NOXEL_TEST_SIGNAL_AFTER_RENAME: the signal raised right after the digit
// file's rename, before anything else of the run.
int gSignalAfterRename = 0;
void RaiseAfterRename(const std::string&) { std::raise(gSignalAfterRename); }

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

const char* const kExitStatusText =
    "\nExit status:\n"
    "  0  success (with --choice: the run ended and its digits agree with pi)\n"
    "  1  no display to open the window on (started without arguments)\n"
    "  2  bad command line; nothing was started\n"
    "  3  the run stopped on an error (message on stderr; an earlier digit\n"
    "     file is kept whole), also when its digits could not be read back\n"
    "     or memory ran out; or the report or the --metrics file could not be\n"
    "     written\n"
    "  4  digits differ from pi: the machine made an error (the wrong digits\n"
    "     are in the digit file's name with .wrong added; an earlier digit\n"
    "     file is kept whole)\n"
    "  128 + the signal: interrupted by SIGINT, SIGTERM or SIGHUP before the\n"
    "     digit file was written (one that was ignored at start, as under\n"
    "     nohup, stays ignored); a signal after it lets the run end with its\n"
    "     own status and one line saying so\n"
    "With --health-check: 0 healthy, 1 unhealthy, 2 unknown.\n";

// What each choice computes and where the files go, for --help.
std::string ChoicesText(const Program& program) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  QString text = QStringLiteral("\nChoices (--choice N; the window's selector lists 0 to 4):\n");
  for (int choice : {0, 1, 2, 3, 4, -1}) {
    const ExactPrefix prefix = program.exactPrefix(choice);
    const int decimals = prefix.fileSize - 2;  // after "3."
    QString note;
    if (decimals > prefix.exactDecimals) note += QStringLiteral(", the last %1 not exact").arg(decimals - prefix.exactDecimals);
    if (choice < 0) note += QStringLiteral(" (as for text typed into the selector)");
    text += QStringLiteral("  %1  %2 decimals of pi%3\n").arg(choice, 2).arg(english.toString(decimals), 9).arg(note);
  }
  text += QStringLiteral(
              "\nFiles:\n"
              "  The digit file %1 and the temporary files go to the current folder;\n"
              "  started from the desktop menu, the window writes them to your home folder.\n")
              .arg(QString::fromUtf8(program.digitFile));
  return text.toLocal8Bit().toStdString();
}

// --metrics after a --choice run, however it ended (an interruption ends the
// process before this, leaving the earlier file).  A file that cannot be
// written fails a run that otherwise succeeded.
int WithRunMetrics(const std::string& path, const Program& program, const RunOptions& options,
                   const RunSummary& summary, double startTime, int status) {
  RunMetrics run;
  run.program = program.name;
  run.version = options.version;
  run.choice = options.choice;
  run.finished = summary.finished;
  run.totalSeconds = summary.totalSeconds;
  run.verified = summary.checked && summary.outcome == Verification::kPassed;
  run.decimalsChecked = program.exactPrefix(options.choice).exactDecimals;
  run.verdict = !summary.checked                                ? run::kVerdictCouldNotTest
                : summary.outcome == Verification::kPassed      ? run::kVerdictNoError
                : summary.outcome == Verification::kDiffer      ? run::kVerdictMachineError
                                                                : run::kVerdictCouldNotTest;
  run.startTime = startTime;
  run.endTime = platform::WallSecondsToTheMillisecond();
  std::string error;
  if (platform::WriteFileAtomically(path, FormatRunMetrics(run), &error)) return status;
  std::fprintf(stderr, "%s: metrics not written: %s\n", program.name, error.c_str());
  return status == kExitOk ? kExitRunError : status;
}

int Usage(const char* program, const QString& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.toLocal8Bit().constData(),
               program);
  return kExitUsage;
}

// Help and version text: a stdout that cannot take it is an error, as in
// coreutils.
int Printed(const char* program) {
  return ReportFlushed(stdout, program, stderr) ? kExitOk : kExitRunError;
}

}  // namespace

void OpenClosedStandardStreams() {
  // open() takes the lowest free descriptor: with 0..fd-1 open, that is fd.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) ::close(opened);
    }
  }
}

bool StressWindowRequested() { return gStressWindow; }

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

namespace {

int Main(int argc, char** argv, const Program& program, const char* version, const WindowStart& startWindow) {
  // For tests: the digit file under its ".part" name from the start, as on a
  // file system without unnamed files.
  if (Set("NOXEL_TEST_NAMED_PART")) platform::TextFile::UseNamedParts(true);
  // For tests: an interruption in the moment after the digit file's rename
  // (SIGINT, SIGTERM or SIGHUP by number).
  if (Set("NOXEL_TEST_SIGNAL_AFTER_RENAME")) {
    gSignalAfterRename = std::atoi(std::getenv("NOXEL_TEST_SIGNAL_AFTER_RENAME"));
    if (gSignalAfterRename == SIGINT || gSignalAfterRename == SIGTERM || gSignalAfterRename == SIGHUP) {
      platform::TextFile::AfterRenameHook = RaiseAfterRename;
    }
  }
  if (argc <= 1) {
    if (!DisplayAvailable()) {
      std::fprintf(stderr,
                   "%s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                   "start it in a desktop session, or run without a window with --choice N (see --help)\n",
                   program.name);
      return kExitNoDisplay;
    }
    // Ctrl-C, SIGTERM, SIGHUP during a run: its files removed, status 128 +
    // the signal, as without a window; otherwise the usual end.
    platform::InstallInterruptCleanup(program.name, platform::InterruptScope::kWhileRunsHoldFiles);
    return startWindow(argc, argv);
  }

  // The window with its stability-test window: decided before any
  // application object exists, since the window makes its own.
  if (argc == 2 && std::strcmp(argv[1], "--stress-window") == 0) {
    if (!DisplayAvailable()) {
      std::fprintf(stderr, "%s: --stress-window needs a display (DISPLAY and WAYLAND_DISPLAY are not set)\n",
                   program.name);
      return kExitNoDisplay;
    }
    gStressWindow = true;
    platform::InstallInterruptCleanup(program.name, platform::InterruptScope::kWhileRunsHoldFiles);
    return startWindow(argc, argv);
  }
  // A closed pipe or a file-size limit makes writes fail with EPIPE or
  // EFBIG, which the run reports and cleans up after, instead of a signal
  // that ends the process with its temporaries left behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  // A core application only: names the program in the help text and makes
  // no connection to a display.
  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName(program.name);
  QCoreApplication::setApplicationVersion(version);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Computes the decimal digits of pi and writes them to %1 in the current directory.\n"
                     "Without options the window opens; with --choice the same run goes without a window.")
          .arg(program.digitFile));
  const QCommandLineOption help(QStringList{"h", "help"}, "Show this help and exit.");
  const QCommandLineOption versionOption(QStringList{"v", "version"}, "Show the version and exit.");
  const QCommandLineOption choice(
      "choice",
      "Run without a window: the selector's entry N (0 to 4, or -1 as for typed text; see Choices below). "
      "Prints each step's time, the total and the peak memory, then checks the leading decimals of the digit "
      "file against pi.",
      "N");
  const QCommandLineOption json("json", "With --choice: print one JSON object at the end instead of the lines.");
  // Not for users: the stability test's workers use it to show an injected
  // machine error (see NOXEL_TEST_FAULT in the manual).
  QCommandLineOption fault("fault-decimal", "Change decimal P of the digit file before the check.", "P");
  fault.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOptions({help, versionOption, choice, json, fault});
  AddStabilityOptions(parser);
  // The results file and the stability-test window.
  const QCommandLineOption history("history", "Print the results of earlier runs and stability tests, newest last "
                                              "(with --json: a JSON array).");
  const QCommandLineOption stressWindow("stress-window", "Open the window with the stability-test window beside it.");
  const QCommandLineOption metrics(
      "metrics",
      "With --choice or --stress: write the results to FILE in the Prometheus text format, replacing it whole "
      "(for the node exporter's textfile collector: a FILE ending in .prom in its folder).",
      "FILE");
  const QCommandLineOption health("health-check",
                                  "Print the machine's health as the last stability test found it, in one line, "
                                  "and exit 0 healthy, 1 unhealthy (a machine error, or a machine stop during a "
                                  "test), 2 unknown; runs nothing (for a cluster's node health check).");
  parser.addOptions({history, stressWindow, metrics, health});

  if (!parser.parse(QCoreApplication::arguments())) return Usage(program.name, parser.errorText());
  if (parser.isSet(help)) {
    std::printf("%s%s%s", parser.helpText().toLocal8Bit().constData(), ChoicesText(program).c_str(), kExitStatusText);
    return Printed(program.name);
  }
  if (parser.isSet(versionOption)) {
    std::printf("%s %s\n", program.name, version);
    return Printed(program.name);
  }
  if (!parser.positionalArguments().isEmpty()) {
    return Usage(program.name, QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
  }
  // --stress-window alone started the window above.
  if (parser.isSet(stressWindow)) return Usage(program.name, QStringLiteral("--stress-window takes no other argument."));
  if (parser.isSet(history)) {
    for (const QString& name : parser.optionNames()) {
      if (name != "history" && name != "json") {
        return Usage(program.name, QStringLiteral("--history cannot be combined with --%1.").arg(name));
      }
    }
    // A test the machine did not live through belongs in the history.
    ReportInterruptions(program, version);
    return PrintHistory(program.name, parser.isSet(json), stdout, stderr);
  }
  if (parser.isSet(health)) {
    if (parser.optionNames().size() > 1) {
      std::fprintf(stderr, "%s: --health-check takes no other option.\n", program.name);
      return kHealthUnknown;
    }
    return HealthCheck(program, stdout);
  }
  // Checked before anything starts, so that a long test does not end
  // without its file.  (The stability test reads the value from the parser.)
  std::string metricsPath;
  if (parser.isSet(metrics)) {
    if (!parser.isSet(choice) && !parser.isSet("stress")) {
      return Usage(program.name, QStringLiteral("--metrics needs --choice N or --stress."));
    }
    if (parser.values(metrics).size() > 1) return Usage(program.name, QStringLiteral("--metrics given more than once."));
    metricsPath = QFile::encodeName(parser.value(metrics)).toStdString();
    if (const std::string problem = platform::AtomicFilePathProblem(metricsPath); !problem.empty()) {
      return Usage(program.name, QStringLiteral("--metrics: %1.").arg(QString::fromLocal8Bit(problem.c_str())));
    }
  }
  // The stability test: its own options, checked there.
  if (parser.isSet("stress")) {
    MarkWorkersOfThisProcess();  // the workers' runs are the test's, not results of their own
    return RunStabilityCommand(parser, program, version);
  }
  if (const QString option = StabilityOptionSet(parser); !option.isEmpty()) {
    return Usage(program.name, QStringLiteral("--%1 needs --stress.").arg(option));
  }
  if (!parser.isSet(choice)) {
    if (parser.isSet(json)) return Usage(program.name, QStringLiteral("--json needs --choice N."));
    if (parser.isSet(fault)) return Usage(program.name, QStringLiteral("--fault-decimal needs --choice N."));
    // Only a lone "--" gets here: it ends the options, and none came before.
    return Usage(program.name, QStringLiteral("nothing before '--', which ends the options: give --choice N for a "
                                              "run without a window, or no arguments for the window."));
  }
  if (parser.values(choice).size() > 1) return Usage(program.name, QStringLiteral("--choice given more than once."));
  bool number = false;
  const int index = parser.value(choice).toInt(&number);
  if (!number || index < -1 || index > 4) {
    return Usage(program.name, QStringLiteral("--choice must be 0, 1, 2, 3, 4 or -1, not '%1'.").arg(parser.value(choice)));
  }

  RunOptions options;
  options.choice = index;
  options.json = parser.isSet(json);
  if (parser.isSet(fault)) {
    bool valid = false;
    options.faultDecimal = parser.value(fault).toLongLong(&valid);
    if (!valid || options.faultDecimal < 1) {
      return Usage(program.name, QStringLiteral("--fault-decimal must be a positive decimal position, not '%1'.")
                                     .arg(parser.value(fault)));
    }
  }
  options.live = ::isatty(STDOUT_FILENO) != 0;
  options.version = version;
  // Ctrl-C, SIGTERM, SIGHUP: the run's files are removed and the status is
  // 128 + the signal (each unless ignored at start: nohup keeps a run).
  // A stability test's worker: a fault signal another process sends it is
  // told apart from one its CPU raised (the controller reads the exit status).
  if (const char* worker = std::getenv(kWorkerMark); worker != nullptr && *worker != '\0') {
    platform::ExitOnFaultSignalsFromOutside(program.name);
  }
  platform::InstallInterruptCleanup(program.name);
  RunSummary summary;
  options.summary = &summary;
  const double startTime = platform::WallSecondsToTheMillisecond();
  int status = RunHeadless(program, program.start, options, stdout, stderr);
  if (!metricsPath.empty()) status = WithRunMetrics(metricsPath, program, options, summary, startTime, status);
  // A signal after the digit file was written: the run was done, and ended
  // as it would have.
  if (const int signal = platform::DeferredInterrupt()) {
    std::fprintf(stderr, "%s: interrupted (%s) after the digit file was written; the run was completed\n",
                 program.name, platform::InterruptName(signal));
  }
  return status;
}

}  // namespace

int ProgramMain(int argc, char** argv, const Program& program, const char* version, const WindowStart& startWindow) {
  // Before anything opens a file: a closed 0, 1 or 2 would otherwise be
  // taken by the lock or the digit file, and the report written into it.
  OpenClosedStandardStreams();
  // Out of memory anywhere in the program's own code ends it with the same
  // words and status as a run short of memory; unwinding has removed what a
  // run held.  (A library that fails before main is out of reach.)
  try {
    return Main(argc, argv, program, version, startWindow);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s\n", program.name, platform::kOutOfMemoryText);
    std::fflush(stderr);
    return kExitRunError;
  }
}

}  // namespace apps
