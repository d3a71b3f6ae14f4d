/*
 * Builds the --json report as one indented JSON text. It makes one object per entry of
 * StabilityTest::Cpus(), then wraps them in a top-level object holding the program, settings,
 * machine, times, reference loop and verdict. Shared pieces come from report_json, so fields read
 * the same as in the log lines: PlaceJson, ErrorJson, SettingsJson, VerdictJson, Rounded and
 * OrNull. The function only reads the test and works on a running one too.
 */
#include "stability/json_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/clock.h"
#include "platform/utf8.h"
#include "stability/report_json.h"

namespace stability {

using namespace report;
using platform::Utf8;

std::string StabilityJson(const StabilityTest& test, const char* version) {
  QJsonArray cpus;
  for (const CpuStats& stats : test.Cpus()) {
    QJsonObject counts;
    // Kind 0 is left out of error_counts; every later outcome gets its key, zero counts included.
    for (int kind = 1; kind < kLoopOutcomeCount; ++kind) {
      counts[OutcomeKey(static_cast<LoopOutcome>(kind))] = stats.errors[kind];
    }
    QJsonArray errors, stops;
    // errorLoops and stopLoops may hold fewer records than ErrorCount() and StopCount(); the
    // difference goes into the *_not_listed fields, e.g. 12 errors with 10 listed gives 2.
    for (const LoopRecord& error : stats.errorLoops) errors.append(ErrorJson(test, error));
    for (const LoopRecord& stop : stats.stopLoops) stops.append(ErrorJson(test, stop));
    // The place is looked up once and its name, package, core and thread are copied flat into the
    // CPU's object.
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
  // A non-positive single-CPU time becomes null rather than 0, as loaded_seconds does below.
  const double single = test.SingleCpuSeconds();
  // A running test has no EndTime yet (0), so end_time falls back to the wall clock now;
  // reference_loop is null until a reference loop exists.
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
  // toJson yields UTF-8 bytes, copied unchanged into the returned string.
  return QJsonDocument(report).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace stability
