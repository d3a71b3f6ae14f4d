// What a person reads of a stability test on the command line: the live
// lines on a terminal (or one line per loop end on a pipe) and the summary
// table with its verdict.
#pragma once

#include <cstdio>
#include <string>

#include "stability/controller.h"

namespace stability {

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

}  // namespace stability
