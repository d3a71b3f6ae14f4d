// The stability test's log (--log FILE): JSON Lines appended to a regular
// file (or /dev/null), one line per event, each synced before the test goes
// on, so that a machine that freezes or reboots still leaves every ended
// loop in it.
#pragma once

#include <string>

#include "stability/controller.h"

namespace stability {

// The log file of one test.  Open refuses anything but a regular file or
// /dev/null, without blocking on it (a FIFO without a reader, a device);
// Write appends one line and syncs it; a write that fails is told once on
// stderr ("<program>: --log FILE: <reason>; the test goes on.") and the
// test goes on without the lines it cannot write.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // kExitUsage for a path that is no regular file and not /dev/null,
  // kExitUsage when it cannot be opened either (a bad path on the command line).
  Refusal Open(const std::string& path, const char* programName);
  bool IsOpen() const { return fd_ >= 0; }
  // `line` and a line end; nothing while not open.
  void Write(const std::string& line);
  void Close();

 private:
  int fd_ = -1;
  bool null_ = false;    // /dev/null: nothing to sync
  bool failed_ = false;  // a write failed and was told
  std::string path_;
  const char* programName_ = "";
};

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

}  // namespace stability
