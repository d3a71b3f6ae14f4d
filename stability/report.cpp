/*
 * Turns a stability test's state into several outputs: one-line JSON log events (start, reference,
 * loop, located, hardware_errors, end), a full indented JSON report, records for the results file,
 * and terminal text through StabilityConsole and StabilitySummary. Helpers in the anonymous
 * namespace build the shared pieces, such as settings, cpuinfo, CPU places, loop records and the
 * verdict, so every output uses the same field names. StabilityConsole either redraws one live
 * line per CPU in place with ANSI cursor moves (live_), or prints one line per finished loop.
 * Unread values such as a frequency of 0, a -1 topology field or an empty string become JSON null.
 */
#include "stability/report.h"

#include <sys/utsname.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cmath>
#include <ctime>

#include "platform/clock.h"
#include "stability/sensors.h"
#include "platform/utf8.h"

namespace stability {

using platform::Utf8;

namespace {

// Compact output has no line breaks, so each event object takes exactly one line of the log.
std::string Line(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// "2026-12-17T09:48:59.123Z"
QString IsoTime(double epochSeconds) {
  // The cast truncates, and so does the millisecond step below. For example, 1.9996 gives whole 1
  // and millis 999, so the field never reaches 1000.
  const std::time_t whole = static_cast<std::time_t>(epochSeconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[96];
  const int millis = static_cast<int>((epochSeconds - static_cast<double>(whole)) * 1000);
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// Milliseconds are what the clocks resolve.
double Rounded(double seconds) { return std::round(seconds * 1000) / 1000; }
// Three decimals, e.g. 0.87654 becomes 0.877.
double Share(double ratio) { return std::round(ratio * 1000) / 1000; }

// A frequency of 0 or less counts as unread and is written as null.
QJsonValue OrNull(long kiloHertz) { return kiloHertz > 0 ? QJsonValue(static_cast<qint64>(kiloHertz)) : QJsonValue(); }
// Any temperature that KnownTemperature rejects is written as null.
QJsonValue OrNull(double celsius) { return KnownTemperature(celsius) ? QJsonValue(celsius) : QJsonValue(); }

QJsonArray CpuArray(const std::vector<int>& cpus) {
  QJsonArray array;
  for (int cpu : cpus) array.append(cpu);
  return array;
}

// A value outside the four listed modes falls through to "?".
const char* ModeName(StabilityMode mode) {
  switch (mode) {
    case StabilityMode::kAll: return "all";
    case StabilityMode::kCycle: return "cycle";
    case StabilityMode::kCores: return "cores";
    case StabilityMode::kList: return "list";
  }
  return "?";
}

// kNone, and any value not listed, gives "none".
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

// The four uname fields are joined by single spaces. The result is "unknown" only when uname
// itself fails.
std::string Kernel() {
  utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

// The processor's model name as read at the test's start (the same cpuinfo
// as its "cpuinfo" object), "unknown" when cpuinfo names none.
std::string ProcessorModel(const StabilityTest& test) {
  const std::string& name = test.Processor().modelName;
  return name.empty() ? "unknown" : name;
}

// "cpus" lists the CPUs the test actually holds in Cpus(), not the ones asked for.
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
  // Order and turn length are written only for cycling modes. The turn length comes from the
  // settings and the number of tested CPUs.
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
  // Find returns null for a CPU absent from the topology. Package, core and thread then all pass
  // -1 to Known and come out as null.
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
  // One entry per CPU in rise.perCpu, each with its display name beside the count.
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
  // "asked" is the configured retest count only for a CPU that had a machine error, otherwise 0.
  // "result" is RetestText's first word: a text "X Y" gives "X", and a text with no space is kept
  // whole because find returns npos.
  return QJsonObject{{"asked", stats.MachineErrorCount() > 0 ? settings.retests : 0},
                     {"run", stats.retestsRun},
                     {"failed", stats.retestsFailed},
                     {"result", result.empty() ? QJsonValue() : QJsonValue(Utf8(result.substr(0, result.find(' '))))},
                     {"text", result.empty() ? QJsonValue() : QJsonValue(Utf8(result))}};
}

// Shared by the reference and loop log events and by the JSON report's reference_loop. A negative
// wait time means none was measured and becomes null. The outcome-specific keys
// (first_differing_decimal, stop, retest) are added only when they apply.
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
  if (record.outcome == LoopOutcome::kWrongDigits) {
    // A first differing decimal of 0 or less means it is not known yet, so it is written as null.
    object["first_differing_decimal"] =
        record.firstDifferingDecimal > 0 ? QJsonValue(record.firstDifferingDecimal) : QJsonValue();
  }
  if (record.outcome == LoopOutcome::kEnvironmentStop) object["stop"] = StopKey(record.stopCause);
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

// Copies the verdict's flags and counts as they are. An empty hardware-error text becomes null,
// and exit_status comes from the verdict itself.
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
// such as "°" counted once).
std::size_t Columns(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "°C" is three
  // bytes but two columns.
  std::size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

// Pads on the left when right is set, e.g. Padded("7", 4, true) gives "   7". Text already at or
// over the width comes back unchanged and is never cut.
std::string Padded(const std::string& text, std::size_t width, bool right) {
  const std::size_t columns = Columns(text);
  if (columns >= width) return text;
  const std::string pad(width - columns, ' ');
  return right ? pad + text : text + pad;
}

// Only a count of exactly 1 takes the singular: 0 gives "0 loops".
std::string Plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "all CPUs, 3 loops each", "cycle (random), 30 s per CPU, 10 min" ...
std::string SettingsSummary(const StabilitySettings& settings) {
  std::string text;
  switch (settings.mode) {
    case StabilityMode::kAll:
      text = "all CPUs";
      break;
    case StabilityMode::kCycle:
    case StabilityMode::kCores:
      text = ModeName(settings.mode);
      text += settings.order == StabilityOrder::kRandom ? " (random)" : " (sequential)";
      if (settings.perCpuSeconds > 0) text += ", " + QString::number(settings.perCpuSeconds).toStdString() + " s per CPU";
      break;
    case StabilityMode::kList:
      text = "CPUs";
      for (std::size_t i = 0; i < settings.cpus.size(); ++i) {
        // A space before the first CPU and commas after it, e.g. "CPUs 2,5,7".
        text += i == 0 ? ' ' : ',';
        text += std::to_string(settings.cpus[i]);
      }
      break;
  }
  if (settings.loopsPerCpu > 0) text += ", " + Plural(settings.loopsPerCpu, "loop", "loops") + " each";
  if (settings.minutes > 0) text += ", " + QString::number(settings.minutes).toStdString() + " min";
  if (settings.loopsPerCpu == 0 && settings.minutes == 0) text += ", until stopped";
  if (settings.pauseSeconds > 0) text += ", pause " + QString::number(settings.pauseSeconds).toStdString() + " s";
  if (settings.stopOnError) text += ", stop on error";
  return text;
}

// A reference loop is named as such instead of by its loop number.
std::string Where(const StabilityTest& test, const LoopRecord& record) {
  return test.CpuName(record.cpu) + " " +
         (record.Reference() ? std::string("reference loop") : "loop " + std::to_string(record.loop));
}

// Any cause other than the two named ones gives "unknown".
const char* EndedBy(InterruptionCause cause) {
  return cause == InterruptionCause::kMachineRestarted ? "machine stop"
         : cause == InterruptionCause::kProgramStopped ? "program stopped"
                                                       : "unknown";
}

// The keys of state.running, in that map's order.
QJsonArray InterruptedCpus(const InterruptedTest& test) {
  QJsonArray interrupted;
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

}  // namespace

// Always two decimals, e.g. 90 gives "90.00 s".
std::string FormatLoopSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Empty unless the test reports ShorterThanALoop and a reference loop exists. The minutes are
// shown both as given and in seconds (1 gives "60.00 s").
std::string ShorterThanALoopNote(const StabilityTest& test) {
  if (!test.ShorterThanALoop() || !test.ReferenceLoop()) return {};
  return "--minutes " + QString::number(test.Settings().minutes).toStdString() + " (" +
         FormatLoopSeconds(test.Settings().minutes * 60) + ") is shorter than one loop (" +
         FormatLoopSeconds(test.ReferenceLoop()->wallSeconds) + "): every CPU runs one loop.";
}

// The first log line. Its topology holds the place of every tested CPU, and it names how many
// stale private folders were removed.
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

// Its "time" is the wall clock when the line is built, not when the loop ended.
std::string StabilityLogReferenceLine(const LoopRecord& record, const std::string& cpuName, bool shorterThanALoop) {
  QJsonObject object = LoopJson(record, cpuName);
  object.insert("event", "reference");
  object.insert("time", IsoTime(platform::WallSeconds()));
  object.insert("shorter_than_a_loop", shorterThanALoop);
  return Line(object);
}

// Like the reference line, stamped when written. Loop data comes through LoopJson, so the field
// names match the report.
std::string StabilityLogLoopLine(const LoopRecord& record, const std::string& cpuName) {
  QJsonObject object = LoopJson(record, cpuName);
  object.insert("event", "loop");
  object.insert("time", IsoTime(platform::WallSeconds()));
  return Line(object);
}

// Carries only what identifies the loop and where its digits first differ. A decimal of 0 or less
// is null.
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

// The same object as the report's hardware_errors, plus the event name and the time it was
// written.
std::string StabilityLogHardwareLine(const StabilityTest& test) {
  QJsonObject object = HardwareErrorsJson(test);
  object.insert("event", "hardware_errors");
  object.insert("time", IsoTime(platform::WallSeconds()));
  return Line(object);
}

// The last log line: end time, elapsed seconds and the verdict.
std::string StabilityLogEndLine(const StabilityTest& test) {
  return Line(QJsonObject{{"event", "end"},
                          {"time", IsoTime(test.EndTime())},
                          {"elapsed_seconds", Rounded(test.ElapsedSeconds())},
                          {"verdict", VerdictJson(test.Verdict())}});
}

// Builds the full report: one object per tested CPU, then the test-wide fields and the verdict,
// indented for reading.
std::string StabilityJson(const StabilityTest& test, const char* version) {
  QJsonArray cpus;
  for (const CpuStats& stats : test.Cpus()) {
    QJsonObject counts;
    // Starts at kind 1, so outcome 0 gets no key in error_counts.
    for (int kind = 1; kind < kLoopOutcomeCount; ++kind) {
      counts[OutcomeKey(static_cast<LoopOutcome>(kind))] = stats.errors[kind];
    }
    QJsonArray errors, stops;
    for (const LoopRecord& error : stats.errorLoops) errors.append(ErrorJson(test, error));
    for (const LoopRecord& stop : stats.stopLoops) stops.append(ErrorJson(test, stop));
    // The place is built once, and its fields are copied so the names and nulls match the start
    // line's topology.
    const QJsonObject place = PlaceJson(test, stats.cpu);
    cpus.append(QJsonObject{
        {"cpu", stats.cpu},
        {"name", place["name"]},
        {"package", place["package"]},
        {"core", place["core"]},
        {"thread", place["thread"]},
        {"loops", stats.loops},
        {"passed", stats.passed},
        {"tested", stats.Tested()},
        {"error_counts", counts},
        {"errors", errors},
        {"errors_not_listed", stats.ErrorCount() - static_cast<int>(stats.errorLoops.size())},
        {"environment_stops", stops},
        {"environment_stops_not_listed", stats.StopCount() - static_cast<int>(stats.stopLoops.size())},
        {"loop_seconds", QJsonObject{{"min", Rounded(stats.MinSeconds())},
                                     {"median", Rounded(stats.MedianSeconds())},
                                     {"max", Rounded(stats.MaxSeconds())}}},
        {"busy", stats.Busy()},
        {"busy_loops", stats.busyLoops},
        {"lowest_cpu_share", Share(stats.lowestShare)},
        {"frequency_khz", QJsonObject{{"last", OrNull(stats.lastFrequencyKHz)}, {"peak", OrNull(stats.peakFrequencyKHz)}}},
        {"temperature_c", QJsonObject{{"peak", OrNull(stats.peakTemperatureC)}}},
        {"retests", RetestsJson(test.Settings(), stats)},
        {"corrected_hardware_errors", stats.correctedErrors >= 0 ? QJsonValue(stats.correctedErrors) : QJsonValue()},
    });
  }
  // A single-CPU time of 0 or less is written as null, and so is a loaded time of 0 or less.
  const double single = test.SingleCpuSeconds();
  const QJsonObject report{
      {"program", test.ProgramName()},
      {"version", version},
      {"settings", SettingsJson(test)},
      {"processor", Utf8(ProcessorModel(test))},
      {"cpuinfo", CpuinfoJson(test.Processor())},
      {"kernel", Utf8(Kernel())},
      {"left_out_cpus", CpuArray(test.LeftOutCpus())},
      {"hardware_errors", HardwareErrorsJson(test)},
      {"start_time", IsoTime(test.StartTime())},
      {"end_time", IsoTime(test.EndTime() > 0 ? test.EndTime() : platform::WallSeconds())},
      {"elapsed_seconds", Rounded(test.ElapsedSeconds())},
      {"reference_loop", test.ReferenceLoop()
                             ? QJsonValue(LoopJson(*test.ReferenceLoop(), test.CpuName(test.ReferenceLoop()->cpu)))
                             : QJsonValue()},
      {"shorter_than_a_loop", test.ShorterThanALoop()},
      {"stale_folders_removed", test.StaleFoldersRemoved()},
      {"single_cpu_seconds", single > 0 ? QJsonValue(Rounded(single)) : QJsonValue()},
      {"loaded_seconds", test.LoadedSeconds() > 0 ? QJsonValue(Rounded(test.LoadedSeconds())) : QJsonValue()},
      {"cpus", cpus},
      {"resumed", ResumedJson(test.Resumed())},
      {"verdict", VerdictJson(test.Verdict())},
  };
  return QJsonDocument(report).toJson(QJsonDocument::Indented).toStdString();
}

// ---------------------------------------------------------------------------
// Terminal

void StabilityConsole::Header() {
  // Prints one header line (CPUs, how they run, how long), then notes on left-out CPUs, a resumed
  // test and removed stale folders.
  const StabilitySettings& settings = test_.Settings();
  std::vector<int> tested;
  for (const CpuStats& stats : test_.Cpus()) tested.push_back(stats.cpu);
  std::string how = settings.Cycles() ? std::string("one at a time (") +
                                            (settings.order == StabilityOrder::kRandom ? "random" : "sequential") +
                                            " order" + (settings.mode == StabilityMode::kCores ? ", one per core" : "") + ")"
                                      : std::string("all at once");
  // The reference loop runs on the first tested CPU, and is mentioned only when more than one CPU
  // runs all at once.
  if (test_.Cpus().size() > 1 && !settings.Cycles()) how += " after a reference loop on CPU " + std::to_string(tested[0]);
  std::string length;
  if (settings.loopsPerCpu > 0) length = Plural(settings.loopsPerCpu, "loop", "loops") + " per CPU";
  // With both limits set it reads "3 loops per CPU, at most 600.00 s". Minutes alone give only
  // "600.00 s".
  if (settings.minutes > 0) length += (length.empty() ? "" : ", at most ") + FormatLoopSeconds(settings.minutes * 60);
  if (length.empty()) length = "until stopped (Ctrl-C)";
  std::fprintf(out_, "%s stability test, choice %d: CPU%s %s %s, %s\n", test_.ProgramName(), settings.choice,
               tested.size() == 1 ? "" : "s", CpuRanges(tested).c_str(), how.c_str(), length.c_str());
  if (!test_.LeftOutCpus().empty()) {
    const bool one = test_.LeftOutCpus().size() == 1;
    std::fprintf(out_, "note: CPU %s of this machine %s left out: this process may not run there (taskset, cgroup).\n",
                 CpuRanges(test_.LeftOutCpus()).c_str(), one ? "is" : "are");
  }
  if (const InterruptedTest* resumed = test_.Resumed()) {
    std::fprintf(out_, "note: continues the interrupted test (%s); its loops are carried over.\n", resumed->text.c_str());
  }
  if (test_.StaleFoldersRemoved() > 0) {
    std::fprintf(out_, "note: removed %s left in %s by earlier tests.\n",
                 Plural(test_.StaleFoldersRemoved(), "private folder", "private folders").c_str(),
                 TempParent(settings).c_str());
  }
  std::fflush(out_);
  // Live mode draws its per-CPU lines right below the header.
  if (live_) Redraw();
}

// nameWidth_ is 0 until first measured. After that the widest tested CPU name is reused, so every
// line pads names alike.
std::string StabilityConsole::PaddedName(int cpu) const {
  // The topology is read at Start and stays: its widest name once.
  if (nameWidth_ == 0) {
    for (const CpuStats& stats : test_.Cpus()) nameWidth_ = std::max(nameWidth_, Columns(test_.CpuName(stats.cpu)));
  }
  return Padded(test_.CpuName(cpu), nameWidth_, false);
}

// State precedence: a running retest, then a running loop, then the test's end, then retired or
// waiting. The state is padded to 32 columns so the counters line up.
std::string StabilityConsole::CpuLine(const CpuStats& stats) const {
  std::string state;
  if (stats.running && stats.currentRetest > 0) {
    state = "retest " + std::to_string(stats.currentRetest) + " of " + std::to_string(test_.Settings().retests) +
            " running";
  } else if (stats.running) {
    // Loop number 0 is the reference loop.
    state = stats.currentLoop == 0 ? "reference loop running" : "loop " + std::to_string(stats.currentLoop) + " running";
    if (stats.stoppedNow) {
      state += ", stopped from outside";
    } else if (stats.busyNow) {
      state += ", busy";
    }
  } else if (test_.Ended()) {
    state = test_.Verdict().stopped ? "stopped" : "done";
  } else {
    state = stats.retired ? "done" : "waiting";
  }
  std::string line = PaddedName(stats.cpu) + "  " + Padded(state, 32, false);
  line += "  passed " + Padded(std::to_string(stats.passed), 4, false);
  line += "  errors " + std::to_string(stats.ErrorCount());
  // Only the first kept error is described; the count covers all of them.
  if (!stats.errorLoops.empty()) line += " (" + DescribeError(stats.errorLoops.front()) + ")";
  // The retests' result once they are over (the state tells one running).
  if (const std::string retests = RetestText(stats); !retests.empty() && stats.currentRetest == 0) line += " " + retests;
  // A corrected-error count of 0 or less (including -1) adds nothing.
  if (stats.correctedErrors > 0) line += "  corrected hardware errors " + std::to_string(stats.correctedErrors);
  if (stats.StopCount() > 0) line += "  environment stops " + std::to_string(stats.StopCount());
  if (!stats.loopSeconds.Empty()) line += "  last " + FormatLoopSeconds(stats.lastLoopSeconds);
  if (stats.Busy()) line += "  busy";
  line += "  " + FormatFrequency(stats.lastFrequencyKHz) + "  " + FormatTemperature(stats.lastTemperatureC);
  return line;
}

// ESC[nA moves the cursor up over the lines drawn last time. Each line is then cleared with \r
// ESC[K and rewritten. drawn_ must match what is on screen, or the next redraw lands on the wrong
// lines.
void StabilityConsole::Redraw() {
  if (drawn_ > 0) std::fprintf(out_, "\033[%dA", drawn_);
  for (const CpuStats& stats : test_.Cpus()) std::fprintf(out_, "\r\033[K%s\n", CpuLine(stats).c_str());
  // Set to the number of lines just written, so the next call moves back over exactly these.
  drawn_ = static_cast<int>(test_.Cpus().size());
  std::fflush(out_);
}

void StabilityConsole::LoopStarted(int, int) {
  if (live_) Redraw();
}

void StabilityConsole::Sampled() {
  if (live_) Redraw();
}

void StabilityConsole::LoopEnded(const LoopRecord& record, const CpuStats& stats) {
  const std::string note = record.Reference() ? ShorterThanALoopNote(test_) : std::string();
  if (live_) {
    if (!note.empty()) {
      // Above the live lines, which are drawn again below it.
      if (drawn_ > 0) std::fprintf(out_, "\033[%dA\r\033[J", drawn_);
      std::fprintf(out_, "note: %s\n", note.c_str());
      drawn_ = 0;
    }
    Redraw();
    return;
  }
  // Labels the line "retest N" (padded to 2), "reference", or "loop N" (padded to 4), so the
  // columns stay aligned.
  const std::string which = record.retest > 0    ? "retest " + Padded(std::to_string(record.retest), 2, false)
                            : record.Reference() ? std::string("reference")
                                                 : "loop " + Padded(std::to_string(record.loop), 4, false);
  std::string line = PaddedName(record.cpu) + "  " + which +
                     "  " + DescribeError(record) + "  " + FormatLoopSeconds(record.wallSeconds) + "  cpu " +
                     std::to_string(static_cast<int>(std::lround(record.CpuShare() * 100))) + "%";
  if (record.Busy()) line += " busy";
  line += "  " + FormatFrequency(record.frequencyKHz) + "  " + FormatTemperature(record.temperatureC);
  // Retests show their own tally. Ordinary loops show the CPU's passed and error counts, and the
  // reference loop shows neither.
  if (record.retest > 0) {
    line += "  (retests failed " + std::to_string(stats.retestsFailed) + " of " + std::to_string(stats.retestsRun) + ")";
  } else if (!record.Reference()) {
    line += "  (passed " + std::to_string(stats.passed) + ", errors " + std::to_string(stats.ErrorCount()) + ")";
  }
  std::fprintf(out_, "%s\n", line.c_str());
  // Without live lines, the note follows the reference loop's own line.
  if (!note.empty()) std::fprintf(out_, "note: %s\n", note.c_str());
  std::fflush(out_);
}

// In live mode the located error shows up in the redrawn lines. Otherwise it gets its own line.
void StabilityConsole::ErrorLocated(const LoopRecord& record) {
  if (live_) {
    Redraw();
    return;
  }
  std::fprintf(out_, "%s  %s\n", Where(test_, record).c_str(), DescribeError(record).c_str());
  std::fflush(out_);
}

void StabilityConsole::HardwareErrorsRose(const MachineCheckRise& rise) {
  // Non-live mode prints the machine-check text with CPU names.
  if (live_) return;  // the live lines show them
  const std::string text = MachineCheckText(rise, [&](int cpu) { return test_.CpuName(cpu); });
  std::fprintf(out_, "hardware: %s\n", text.c_str());
  std::fflush(out_);
}

// The verdict is not printed here; the final redraw shows each CPU as done or stopped.
void StabilityConsole::TestEnded(const StabilityVerdict&) {
  if (live_) Redraw();
}

// Builds the closing report: the per-CPU table, loop times, notes, listed errors and stops,
// retests, hardware and environment notes, and the verdict.
std::string StabilitySummary(const StabilityTest& test) {
  std::string text = "\n";
  // The core last: its width is that of the machine's longest.
  std::vector<std::size_t> widths = {5, 7, 8, 7, 7, 6, 9, 10, 10, 10, 10, 14, 12, 11, 8, 6};
  const char* heads[] = {"CPU", "loops", "passed", "wrong", "crash", "hang", "run err", "env stop", "min", "median",
                         "max", "busy", "peak temp", "peak freq", "hw err", "core"};
  for (const CpuStats& stats : test.Cpus()) {
    // Widened to the longest place string plus 2, so it keeps two spaces before it.
    widths.back() = std::max(widths.back(), Columns(test.CpuTopology().Place(stats.cpu)) + 2);
  }
  auto row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // At least two spaces between columns, however wide a cell.
      line += (i > 0 && Columns(cells[i]) + 2 > widths[i] ? "  " : "") + Padded(cells[i], widths[i], i > 0);
    }
    // Trailing blanks are noise in a log.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  };
  row(std::vector<std::string>(std::begin(heads), std::end(heads)));
  for (const CpuStats& stats : test.Cpus()) {
    // Without any recorded loop times, min, median and max show "-".
    const bool any = !stats.loopSeconds.Empty();
    row({std::to_string(stats.cpu), std::to_string(stats.loops), std::to_string(stats.passed),
         std::to_string(stats.errors[static_cast<int>(LoopOutcome::kWrongDigits)]),
         std::to_string(stats.errors[static_cast<int>(LoopOutcome::kCrash)]),
         std::to_string(stats.errors[static_cast<int>(LoopOutcome::kHang)]),
         std::to_string(stats.errors[static_cast<int>(LoopOutcome::kRunError)]), std::to_string(stats.StopCount()),
         any ? FormatLoopSeconds(stats.MinSeconds()) : "-", any ? FormatLoopSeconds(stats.MedianSeconds()) : "-",
         any ? FormatLoopSeconds(stats.MaxSeconds()) : "-",
         stats.Busy() ? "busy " + std::to_string(stats.busyLoops) + "/" + std::to_string(stats.loops) : "-",
         FormatTemperature(stats.peakTemperatureC), FormatFrequency(stats.peakFrequencyKHz),
         stats.correctedErrors >= 0 ? std::to_string(stats.correctedErrors) : "-",
         test.CpuTopology().Place(stats.cpu).empty() ? "-" : test.CpuTopology().Place(stats.cpu)});
  }
  text += "\n";
  const double single = test.SingleCpuSeconds();
  const double loaded = test.LoadedSeconds();
  text += "loop time (median), one CPU alone: " + (single > 0 ? FormatLoopSeconds(single) : std::string("n/a"));
  // The loaded time is shown only when more than one CPU runs all at once.
  if (!test.Settings().Cycles() && test.Cpus().size() > 1) {
    text += "; all " + std::to_string(test.Cpus().size()) + " CPUs loaded: " +
            (loaded > 0 ? FormatLoopSeconds(loaded) : std::string("n/a"));
  }
  text += "\n";
  if (const std::string note = ShorterThanALoopNote(test); !note.empty()) text += "note: " + note + "\n";
  bool busy = false;
  for (const CpuStats& stats : test.Cpus()) busy = busy || stats.Busy();
  if (busy) {
    text += "busy: some loops got less than 90% of their CPU (other work shared it); their times are not comparable.\n";
  }
  const auto listed = [&](const char* kind, const std::vector<LoopRecord>& kept, int count) {
    for (const LoopRecord& record : kept) {
      // Records carried over from an interrupted test have no time within this run.
      const std::string when =
          record.carried ? "before the interruption" : FormatLoopSeconds(record.endSeconds) + " into the test";
      text += std::string(kind) + ": " + Where(test, record) + ", " + when + ": " + DescribeError(record) + "\n";
    }
    // Kept records may be fewer than the count. The rest are summarised under the first kept
    // record's CPU, and only when at least one record was kept.
    if (count > static_cast<int>(kept.size()) && !kept.empty()) {
      text += std::string(kind) + ": " + test.CpuName(kept.front().cpu) + ": " +
              std::to_string(count - static_cast<int>(kept.size())) + " more not listed\n";
    }
  };
  for (const CpuStats& stats : test.Cpus()) listed("error", stats.errorLoops, stats.ErrorCount());
  for (const CpuStats& stats : test.Cpus()) listed("environment stop", stats.stopLoops, stats.StopCount());
  for (const CpuStats& stats : test.Cpus()) {
    if (const std::string retests = RetestText(stats); !retests.empty()) {
      text += "retests: " + test.CpuName(stats.cpu) + ": " + retests + ", alone after its first error\n";
    }
  }
  // Hardware-error and environment-stop explanations are added only when the verdict reports them.
  const StabilityVerdict verdict = test.Verdict();
  if (!verdict.hardwareErrors.empty()) {
    text += "hardware: " + verdict.hardwareErrors + " during the test: errors the hardware found (and, if "
            "corrected, repaired); a machine error even where every digit was right.\n";
  }
  if (verdict.environmentStop) {
    text += "environment stops end loops from outside the program (signals the test did not send, the "
            "out-of-memory killer, other work); they say nothing about the machine.\n";
  }
  // The elapsed time is printed only when the test was stopped.
  if (verdict.stopped) text += "stopped after " + FormatLoopSeconds(test.ElapsedSeconds()) + "\n";
  text += "verdict: " + verdict.text + "\n";
  return text;
}

// ---------------------------------------------------------------------------
// The results file

QJsonObject StabilityRecord(const StabilityTest& test, const run::Program& program, const char* version,
                            const char* source) {
  // Sums errors and environment stops over all tested CPUs. It lists retest texts only for CPUs
  // that have one.
  const StabilityVerdict verdict = test.Verdict();
  QJsonArray cpus, names, retests;
  int errors = 0, stops = 0;
  for (const CpuStats& stats : test.Cpus()) {
    cpus.append(stats.cpu);
    names.append(Utf8(test.CpuName(stats.cpu)));
    errors += stats.ErrorCount();
    stops += stats.StopCount();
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
  // Written only when cpuinfo gave a model name.
  if (!processor.modelName.empty()) record["processor"] = Utf8(processor.modelName);
  return record;
}

// A results-file record for a test that never finished, built from the carried per-CPU counts.
QJsonObject InterruptedRecord(const InterruptedTest& test, const run::Program& program, const char* version) {
  QJsonArray cpus;
  long long loops = 0, errors = 0, stops = 0;
  for (const auto& [cpu, counts] : CarriedCounts(test.state, test.cause)) {
    cpus.append(cpu);
    // Loops count passed and errored loops. Environment stops are summed apart and are not added
    // to loops.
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
