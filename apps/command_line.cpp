#include "apps/command_line.h"

#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/results.h"
#include "apps/stability_cli.h"

namespace apps {

namespace {

bool gStressWindow = false;  // --stress-window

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
    "     file is kept whole), or its digit file could not be read back\n"
    "  4  digits differ from pi: the machine made an error\n";

int Usage(const char* program, const QString& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.toLocal8Bit().constData(),
               program);
  return kExitUsage;
}

}  // namespace

bool StressWindowRequested() { return gStressWindow; }

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

int ProgramMain(int argc, char** argv, const Program& program, const char* version, WindowStart startWindow) {
  if (argc <= 1) {
    if (!DisplayAvailable()) {
      std::fprintf(stderr,
                   "%s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                   "start it in a desktop session, or run without a window with --choice N (see --help)\n",
                   program.name);
      return kExitNoDisplay;
    }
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
    return startWindow(argc, argv);
  }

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
      "Run without a window: the selector's entry N (0 to 4, as listed in the window; -1 as for typed text). "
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
  parser.addOptions({history, stressWindow});

  if (!parser.parse(QCoreApplication::arguments())) return Usage(program.name, parser.errorText());
  if (parser.isSet(help)) {
    std::printf("%s%s", parser.helpText().toLocal8Bit().constData(), kExitStatusText);
    return kExitOk;
  }
  if (parser.isSet(versionOption)) {
    std::printf("%s %s\n", program.name, version);
    return kExitOk;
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
    return PrintHistory(program.name, parser.isSet(json), stdout, stderr);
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
    return Usage(program.name, QStringLiteral("--json needs --choice N."));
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
  return RunHeadless(program, program.start, options, stdout, stderr);
}

}  // namespace apps
