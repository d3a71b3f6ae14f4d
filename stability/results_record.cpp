#include "stability/results_record.h"

#include <QJsonArray>
#include <QString>

#include "platform/utf8.h"
#include "stability/report_json.h"

namespace stability {

using namespace report;
using platform::Utf8;

namespace {

// "all CPUs, 3 loops each", "cycle (random), 30 s per CPU, 10 min" ...
std::string SettingsSummary(const StabilitySettings& settings) {
  // For kList with CPUs 2, 5 and 7 the text starts "CPUs 2,5,7". The comma goes before every CPU
  // after the first. The limits and flags below are then appended as ", "-separated parts.
  std::string text;
  switch (settings.mode) {
    case StabilityMode::kAll:
      text = "all CPUs";
      break;
    case StabilityMode::kCycle:
    case StabilityMode::kCores:
      text = ModeName(settings.mode);
      text += settings.order == StabilityOrder::kRandom ? " (random)" : " (sequential)";
      // QString::number drops needless zeros: 30.0 gives "30" and 2.5 gives "2.5".
      if (settings.perCpuSeconds > 0) text += ", " + QString::number(settings.perCpuSeconds).toStdString() + " s per CPU";
      break;
    case StabilityMode::kList:
      text = "CPUs";
      for (std::size_t i = 0; i < settings.cpus.size(); ++i) {
        text += i == 0 ? ' ' : ',';
        text += std::to_string(settings.cpus[i]);
      }
      break;
  }
  if (settings.loopsPerCpu > 0) text += ", " + Plural(settings.loopsPerCpu, "loop", "loops") + " each";
  if (settings.minutes > 0) text += ", " + QString::number(settings.minutes).toStdString() + " min";
  // Neither a loop count nor minutes limits the test, so it is told as running until stopped.
  if (settings.loopsPerCpu == 0 && settings.minutes == 0) text += ", until stopped";
  if (settings.pauseSeconds > 0) text += ", pause " + QString::number(settings.pauseSeconds).toStdString() + " s";
  if (settings.stopOnError) text += ", stop on error";
  return text;
}

}  // namespace

QJsonObject StabilityRecord(const StabilityTest& test, const run::Program& program, const char* version,
                            const char* source) {
  // The verdict is computed once and reused for every field that needs it.
  const StabilityVerdict verdict = test.Verdict();
  QJsonArray cpus, names, retests;
  int errors = 0, stops = 0;
  for (const CpuStats& stats : test.Cpus()) {
    cpus.append(stats.cpu);
    names.append(Utf8(test.CpuName(stats.cpu)));
    // Errors and environment stops are summed over the test's CPUs.
    errors += stats.ErrorCount();
    stops += stats.StopCount();
    // Only CPUs whose RetestText is not empty get an entry in "retests".
    if (const std::string text = RetestText(stats); !text.empty()) {
      retests.append(QJsonObject{{"cpu", stats.cpu}, {"text", Utf8(text)}});
    }
  }
  const ProcessorIdentity& processor = test.Processor();
  QJsonObject record{
      {"kind", "stability"},
      {"source", source},
      {"program", program.name},
      {"version", version},
      {"choice", test.Settings().choice},
      {"settings", Utf8(SettingsSummary(test.Settings()))},
      {"cpus", cpus},
      {"cpu_names", names},
      // "processor" is filled in by the results file when cpuinfo names none.
      {"processor_signature", Utf8(processor.Signature())},
      {"microcode", Utf8(processor.microcode)},
      {"loops", verdict.loops},
      {"errors", errors},
      {"retests", retests},
      {"hardware_errors", Utf8(verdict.hardwareErrors)},
      {"environment_stops", stops},
      {"not_tested", CpuArray(verdict.untested)},
      {"seconds", Rounded(test.ElapsedSeconds())},
      {"single_cpu_seconds", Rounded(test.SingleCpuSeconds())},
      {"stopped", verdict.stopped},
      {"machine_error", verdict.machineError},
      {"exit_status", verdict.ExitStatus()},
      {"verdict", Utf8(verdict.text)},
  };
  // Added only for a non-empty model name.
  if (!processor.modelName.empty()) record["processor"] = Utf8(processor.modelName);
  return record;
}

QJsonObject InterruptedRecord(const InterruptedTest& test, const run::Program& program, const char* version) {
  QJsonArray cpus;
  long long loops = 0, errors = 0, stops = 0;
  // Loops count passed and failed loops but not environment stops: passed 5, errors 1 and stops 2
  // give 6 loops. Errors and stops are still summed on their own.
  for (const auto& [cpu, counts] : CarriedCounts(test.state, test.cause)) {
    cpus.append(cpu);
    loops += counts.passed + counts.errors;
    errors += counts.errors;
    stops += counts.stops;
  }
  return QJsonObject{
      {"kind", "stability"},
      {"source", Utf8(test.source)},
      {"program", program.name},
      {"version", version},
      {"choice", test.settings.choice},
      {"settings", Utf8(SettingsSummary(test.settings))},
      {"cpus", cpus},
      {"loops", loops},
      {"errors", errors},
      {"environment_stops", stops},
      {"started", IsoTime(static_cast<double>(test.state.started))},
      {"ended_by", EndedBy(test.cause)},
      {"interrupted_cpus", InterruptedCpus(test)},
      {"machine_error", test.MachineStopped()},
      {"exit_status", test.MachineStopped() ? run::kExitDigitsDiffer : run::kExitRunError},
      {"verdict", Utf8(test.text)},
  };
}

}  // namespace stability
