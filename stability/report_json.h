// The JSON pieces that the log lines, the --json object and the results
// record share: a loop, an error, the settings, the processor and the
// CPUs' places, the hardware error counts, the verdict, times as ISO 8601
// in UTC with milliseconds, seconds rounded to the millisecond (what the
// clocks resolve).  Unknown values are null, never a made-up number.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <string>
#include <vector>

#include "stability/controller.h"
#include "stability/resume.h"

namespace stability::report {

// One JSON object as one line, without line end.
std::string Line(const QJsonObject& object);
// "2026-12-17T09:48:59.123Z"
QString IsoTime(double epochSeconds);
double Rounded(double seconds);
double Share(double ratio);
QJsonValue OrNull(long kiloHertz);   // n/a (-1) as null
QJsonValue OrNull(double celsius);   // kNoTemperature as null
QJsonValue Known(int value);         // -1 (unknown) as null
QJsonArray CpuArray(const std::vector<int>& cpus);
// "all", "cycle", "cores", "list"
const char* ModeName(StabilityMode mode);
// "killed", "out_of_memory", "stopped", "starved"
const char* StopKey(StopCause cause);
// uname: "Linux 6.1.0 #1 SMP ... x86_64"; "unknown"
std::string Kernel();
// The processor's model name as read at the test's start; "unknown".
std::string ProcessorModel(const StabilityTest& test);
// "3 loops", "1 loop"
std::string Plural(long long count, const char* one, const char* many);

QJsonObject SettingsJson(const StabilityTest& test);
QJsonObject CpuinfoJson(const ProcessorIdentity& processor);
QJsonObject PlaceJson(const StabilityTest& test, int cpu);
QJsonObject HardwareErrorsJson(const StabilityTest& test);
QJsonObject RetestsJson(const StabilitySettings& settings, const CpuStats& stats);
QJsonObject LoopJson(const LoopRecord& record, const std::string& cpuName);
QJsonObject ErrorJson(const StabilityTest& test, const LoopRecord& error);
QJsonObject VerdictJson(const StabilityVerdict& verdict);

// "machine stop", "program stopped", "unknown"
const char* EndedBy(InterruptionCause cause);
// The CPUs whose loops were running when the test was interrupted.
QJsonArray InterruptedCpus(const InterruptedTest& test);
// The interrupted test this one continues (--resume), or null.
QJsonValue ResumedJson(const InterruptedTest* resumed);

}  // namespace stability::report
