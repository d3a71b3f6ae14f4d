/*
 * Builds the JSON values that the log lines, the --json object and the results record share. Each
 * function turns one piece of a StabilityTest into a QJsonObject or QJsonValue: its settings, the
 * processor identity, a CPU's place, machine-check counts, retests, a loop, an error, the verdict
 * or a resumed interruption. Unknown values go through OrNull and Known and become a null
 * QJsonValue rather than a sentinel number. Times go through IsoTime and seconds through Rounded,
 * so every reader sees the same millisecond precision. The functions keep no state and take the
 * test only by const reference.
 */
#include "stability/report_json.h"

#include <sys/utsname.h>

#include <QJsonDocument>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/utf8.h"

namespace stability::report {

using platform::Utf8;

// Compact formatting leaves out spaces and line breaks, so the object fits one JSON Lines record.
std::string Line(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// "2026-12-17T09:48:59.123Z"
QString IsoTime(double epochSeconds) {
  // The cast truncates to whole seconds and the milliseconds are truncated too: 1.9876 gives whole
  // 1 and millis 987. The milliseconds therefore stay below 1000 and never carry into the seconds
  // field.
  const std::time_t whole = static_cast<std::time_t>(epochSeconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  // Four-digit years make the text 24 characters, so 96 leaves snprintf plenty of room and it does
  // not cut the text short.
  char text[96];
  const int millis = static_cast<int>((epochSeconds - static_cast<double>(whole)) * 1000);
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// Nearest millisecond: 12.3456 s becomes 12.346.
double Rounded(double seconds) { return std::round(seconds * 1000) / 1000; }
// Three decimals: a ratio of 0.66666 becomes 0.667.
double Share(double ratio) { return std::round(ratio * 1000) / 1000; }

// Only a positive frequency is a value, so both zero and -1 come out as null.
QJsonValue OrNull(long kiloHertz) { return kiloHertz > 0 ? QJsonValue(static_cast<qint64>(kiloHertz)) : QJsonValue(); }
// KnownTemperature alone decides which readings are real; anything else is null.
QJsonValue OrNull(double celsius) { return KnownTemperature(celsius) ? QJsonValue(celsius) : QJsonValue(); }

QJsonArray CpuArray(const std::vector<int>& cpus) {
  QJsonArray array;
  for (int cpu : cpus) array.append(cpu);
  return array;
}

// The return after the switch covers a value outside the four enumerators, which a cast can still
// produce.
const char* ModeName(StabilityMode mode) {
  switch (mode) {
    case StabilityMode::kAll: return "all";
    case StabilityMode::kCycle: return "cycle";
    case StabilityMode::kCores: return "cores";
    case StabilityMode::kList: return "list";
  }
  return "?";
}

// kNone breaks out to the same "none" that any value outside the enum gets, so "none" is a fifth
// possible key.
const char* StopKey(StopCause cause) {
  switch (cause) {
    case StopCause::kKilled: return "killed";
    case StopCause::kOutOfMemory: return "out_of_memory";
    case StopCause::kStopped: return "stopped";
    case StopCause::kStarved: return "starved";
    case StopCause::kNone: break;
  }
  return "none";
}

std::string Kernel() {
  utsname name{};
  // On failure no partial fields are joined; the whole text is "unknown". The version field can
  // itself hold spaces, so the joined text cannot be split back on spaces.
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

// The processor's model name as read at the test's start (the same cpuinfo
// as its "cpuinfo" object), "unknown" when cpuinfo names none.
std::string ProcessorModel(const StabilityTest& test) {
  const std::string& name = test.Processor().modelName;
  return name.empty() ? "unknown" : name;
}

// "cpus" lists the CPUs of test.Cpus() in their order, not the CPUs as the settings asked for
// them.
QJsonObject SettingsJson(const StabilityTest& test) {
  const StabilitySettings& settings = test.Settings();
  QJsonArray cpus;
  for (const CpuStats& stats : test.Cpus()) cpus.append(stats.cpu);
  QJsonObject object{
      {"mode", ModeName(settings.mode)},
      {"cpus", cpus},
      {"choice", settings.choice},
      {"loops_per_cpu", settings.loopsPerCpu},
      {"minutes", settings.minutes},
      {"pause_seconds", settings.pauseSeconds},
      {"stop_on_error", settings.stopOnError},
      {"retest", settings.retests},
      {"dir", Utf8(settings.parentDir)},
      {"log", Utf8(settings.logPath)},
  };
  // Order and per-CPU seconds are added only when settings.Cycles() holds. CycleTurnSeconds gets
  // the count of CPUs actually in the test.
  if (settings.Cycles()) {
    object["order"] = settings.order == StabilityOrder::kRandom ? "random" : "sequential";
    object["per_cpu_seconds"] = CycleTurnSeconds(settings, static_cast<int>(test.Cpus().size()));
  }
  return object;
}

// -1 (unknown) as null.
QJsonValue Known(int value) { return value >= 0 ? QJsonValue(value) : QJsonValue(); }

// The processor as cpuinfo tells it, so a history shows which firmware a
// result was measured with.
QJsonObject CpuinfoJson(const ProcessorIdentity& processor) {
  // An empty cpuinfo field becomes null rather than "".
  const auto text = [](const std::string& value) { return value.empty() ? QJsonValue() : QJsonValue(Utf8(value)); };
  return QJsonObject{{"vendor", text(processor.vendor)},
                     {"model_name", text(processor.modelName)},
                     {"family", Known(processor.family)},
                     {"model", Known(processor.model)},
                     {"stepping", Known(processor.stepping)},
                     {"signature", text(processor.Signature())},
                     {"microcode", text(processor.microcode)}};
}

// Where a CPU sits: its name and package, core and thread (null: unknown).
QJsonObject PlaceJson(const StabilityTest& test, int cpu) {
  // Find can return null for a CPU the topology does not know. Package, core and thread then fall
  // to -1 and so to null through Known, while the name is still given.
  const CpuPlace* place = test.CpuTopology().Find(cpu);
  return QJsonObject{{"cpu", cpu},
                     {"name", Utf8(test.CpuName(cpu))},
                     {"package", Known(place != nullptr ? place->package : -1)},
                     {"core", Known(place != nullptr ? place->core : -1)},
                     {"thread", Known(place != nullptr ? place->thread : -1)}};
}

QJsonObject HardwareErrorsJson(const StabilityTest& test) {
  const MachineCheckRise& rise = test.HardwareErrors();
  QJsonArray perCpu;
  // One entry per CPU in rise.perCpu. MachineCheckText gets the test's CpuName, so its text names
  // CPUs as the rest of the report does.
  for (const auto& [cpu, count] : rise.perCpu) {
    perCpu.append(QJsonObject{{"cpu", cpu}, {"name", Utf8(test.CpuName(cpu))}, {"count", count}});
  }
  return QJsonObject{{"corrected_per_cpu", perCpu},
                     {"memory_corrected", rise.memoryCorrected},
                     {"memory_uncorrected", rise.memoryUncorrected},
                     {"text", Utf8(MachineCheckText(rise, [&](int cpu) { return test.CpuName(cpu); }))}};
}

QJsonObject RetestsJson(const StabilitySettings& settings, const CpuStats& stats) {
  const std::string result = RetestText(stats);
  // "asked" is the configured retest count only for a CPU with machine errors, otherwise 0.
  // "result" is RetestText up to its first space; with no space, find gives npos and substr keeps
  // the whole text. An empty RetestText makes both "result" and "text" null.
  return QJsonObject{{"asked", stats.MachineErrorCount() > 0 ? settings.retests : 0},
                     {"run", stats.retestsRun},
                     {"failed", stats.retestsFailed},
                     {"result", result.empty() ? QJsonValue() : QJsonValue(Utf8(result.substr(0, result.find(' '))))},
                     {"text", result.empty() ? QJsonValue() : QJsonValue(Utf8(result))}};
}

QJsonObject LoopJson(const LoopRecord& record, const std::string& cpuName) {
  QJsonObject object{
      {"cpu", record.cpu},
      {"cpu_name", Utf8(cpuName)},
      {"loop", record.loop},
      {"outcome", OutcomeKey(record.outcome)},
      {"detail", Utf8(record.detail)},
      {"wall_seconds", Rounded(record.wallSeconds)},
      {"cpu_seconds", Rounded(record.cpuSeconds)},
      {"wait_seconds", record.waitSeconds >= 0 ? QJsonValue(Rounded(record.waitSeconds)) : QJsonValue()},
      {"cpu_ratio", Share(record.CpuRatio())},
      {"cpu_share", Share(record.CpuShare())},
      {"busy", record.Busy()},
      {"solo", record.solo},
      {"loaded", record.loaded},
      {"test_seconds", Rounded(record.endSeconds)},
      {"frequency_khz", OrNull(record.frequencyKHz)},
      {"temperature_c", OrNull(record.temperatureC)},
  };
  // This key appears only for wrong digits and is null when the decimal is not positive.
  if (record.outcome == LoopOutcome::kWrongDigits) {
    object["first_differing_decimal"] =
        record.firstDifferingDecimal > 0 ? QJsonValue(record.firstDifferingDecimal) : QJsonValue();
  }
  if (record.outcome == LoopOutcome::kEnvironmentStop) object["stop"] = StopKey(record.stopCause);
  // Only retest loops (retest > 0) carry the key, so ordinary loops have none.
  if (record.retest > 0) object["retest"] = record.retest;
  return object;
}

// An error or environment stop of a CPU in the --json object.
QJsonObject ErrorJson(const StabilityTest& test, const LoopRecord& error) {
  QJsonObject object{{"kind", OutcomeKey(error.outcome)},
                     {"loop", error.loop},
                     {"time", IsoTime(test.StartTime() + error.endSeconds)},
                     {"test_seconds", Rounded(error.endSeconds)},
                     {"detail", Utf8(error.detail)}};
  if (error.outcome == LoopOutcome::kWrongDigits) {
    object["first_differing_decimal"] =
        error.firstDifferingDecimal > 0 ? QJsonValue(error.firstDifferingDecimal) : QJsonValue();
  }
  if (error.outcome == LoopOutcome::kEnvironmentStop) object["stop"] = StopKey(error.stopCause);
  return object;
}

QJsonObject VerdictJson(const StabilityVerdict& verdict) {
  return QJsonObject{{"text", Utf8(verdict.text)},
                     {"machine_error", verdict.machineError},
                     {"run_error", verdict.runError},
                     {"environment_stop", verdict.environmentStop},
                     {"not_tested", CpuArray(verdict.untested)},
                     {"hardware_errors", verdict.hardwareErrors.empty() ? QJsonValue() : QJsonValue(Utf8(verdict.hardwareErrors))},
                     {"stopped", verdict.stopped},
                     {"loops", verdict.loops},
                     {"cpus", verdict.cpus},
                     {"tested_cpus", verdict.testedCpus},
                     {"exit_status", verdict.ExitStatus()}};
}

// Columns a text takes on a terminal: one per character (UTF-8 sequences

std::string Plural(long long count, const char* one, const char* many) {
  // Only a count of exactly 1 takes the singular: 0 gives "0 loops".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}


const char* EndedBy(InterruptionCause cause) {
  // Any cause other than the two named ones is told as "unknown".
  return cause == InterruptionCause::kMachineRestarted ? "machine stop"
         : cause == InterruptionCause::kProgramStopped ? "program stopped"
                                                       : "unknown";
}

QJsonArray InterruptedCpus(const InterruptedTest& test) {
  QJsonArray interrupted;
  // One entry for each CPU that has an entry in the state's running set.
  for (const auto& [cpu, running] : test.state.running) interrupted.append(cpu);
  return interrupted;
}

// The interrupted test this one continues (--resume), or null.
QJsonValue ResumedJson(const InterruptedTest* resumed) {
  if (resumed == nullptr) return QJsonValue();
  return QJsonObject{{"started", IsoTime(static_cast<double>(resumed->state.started))},
                     {"ended_by", EndedBy(resumed->cause)},
                     {"interrupted_cpus", InterruptedCpus(*resumed)},
                     {"text", Utf8(resumed->text)}};
}

}  // namespace stability::report
