// What a stability test tells its reader: the JSON Lines of --log, the live
// lines on a terminal (or one line per loop end on a pipe) and the summary
// table with its verdict.  StabilityJson (stability/controller.h) is the --json
// object.
#pragma once

#include <QJsonObject>
#include <cstdio>
#include <string>

#include "stability/controller.h"
#include "stability/resume.h"

namespace stability {

// One line each, without line end: the test's start (program, settings,
// CPUs, processor, kernel, CPUs left out, stale folders removed), the
// reference loop ("event": "reference"; `shorterThanALoop`: --minutes is
// shorter than it), an ended loop (a retest too, with its number), a
// wrong-digits loop's position once known, a rise of the hardware error
// counters ("event": "hardware_errors"), the test's end (verdict).  Loops
// name their CPU ("cpu_name": "CPU 5 (core 2, thread 1)").
std::string StabilityLogStartLine(const StabilityTest& test);
std::string StabilityLogReferenceLine(const LoopRecord& record, const std::string& cpuName, bool shorterThanALoop);
std::string StabilityLogLoopLine(const LoopRecord& record, const std::string& cpuName);
std::string StabilityLogLocatedLine(const LoopRecord& record, const std::string& cpuName);
std::string StabilityLogHardwareLine(const StabilityTest& test);
std::string StabilityLogEndLine(const StabilityTest& test);

// "1.62 s"
std::string FormatLoopSeconds(double seconds);

// "--minutes 0.01 (0.60 s) is shorter than one loop (1.23 s): every CPU runs
// one loop."
std::string ShorterThanALoopNote(const StabilityTest& test);

// The command line's view of a running test on `out`: with `live` (a
// terminal), one line per CPU rewritten in place; otherwise one line per
// loop end.
class StabilityConsole : public StabilityObserver {
 public:
  StabilityConsole(const StabilityTest& test, std::FILE* out, bool live) : test_(test), out_(out), live_(live) {}

  // What runs where, printed once after Start, with the CPUs of the machine
  // left out and the private folders of earlier tests removed (and the live
  // lines).
  void Header();
  void LoopStarted(int cpu, int loop) override;
  void LoopEnded(const LoopRecord& record, const CpuStats& stats) override;
  void ErrorLocated(const LoopRecord& record) override;
  void Sampled() override;
  void HardwareErrorsRose(const MachineCheckRise& rise) override;
  void TestEnded(const StabilityVerdict& verdict) override;

 private:
  void Redraw();
  std::string CpuLine(const CpuStats& stats) const;
  // The CPU's name, padded to the longest of the test's.
  std::string PaddedName(int cpu) const;

  const StabilityTest& test_;
  std::FILE* out_;
  bool live_;
  int drawn_ = 0;  // live lines on the screen
  mutable std::size_t nameWidth_ = 0;  // PaddedName's width; 0 until known
};

// The summary table per CPU (loops, errors by kind, environment stops, loop
// time min/median/max, busy mark, peak temperature and frequency, corrected
// hardware errors, its core), the retests, the hardware errors, the
// one-CPU and all-CPU loop times, the kept errors and environment stops,
// the CPUs not tested, and the verdict line.
std::string StabilitySummary(const StabilityTest& test);

// The test's record in the results file (apps/results.h), once it has
// ended: settings (a summary), CPUs with their names, the processor (model,
// family/model/stepping, microcode), loops, errors, environment stops, CPUs
// not tested, retests, hardware errors, seconds and verdict.
QJsonObject StabilityRecord(const StabilityTest& test, const run::Program& program, const char* version,
                            const char* source);

// An interrupted test's record in the results file, made at the next start:
// its settings and carried counts, "ended_by" ("machine stop", "program
// stopped" or "unknown"), the CPUs whose loops were running
// ("interrupted_cpus"), its start ("started") and the sentence that tells it
// as its verdict; exit_status 4 after a machine stop, else 3.
QJsonObject InterruptedRecord(const InterruptedTest& test, const run::Program& program, const char* version);

}  // namespace stability
