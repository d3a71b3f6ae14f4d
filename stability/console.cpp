/*
 * Writes a stability test's progress to a terminal stream and builds its final summary text.
 * StabilityConsole prints a header once, then follows the test's callbacks. In live mode it keeps
 * a block of per-CPU lines that Redraw overwrites in place with ANSI cursor moves. Otherwise it
 * appends one line per loop end, located error or hardware-error rise. Two pieces of shared state
 * hold this together: drawn_ counts the live lines now on screen, and nameWidth_ caches the widest
 * CPU name. StabilitySummary lays out the per-CPU table with the same column measure and padding
 * helpers, then adds the notes and the verdict.
 */
#include "stability/console.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "stability/report_json.h"
#include "stability/sensors.h"

namespace stability {

using report::Plural;

namespace {

// such as "°" counted once).
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  // A byte counts as a column unless it is a UTF-8 continuation byte (10xxxxxx), so each code
  // point counts one; "°" is C2 B0, and only C2 counts.
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

// Pads with spaces to `width` columns: on the left when `right` is set, otherwise on the right.
// Text already that wide or wider comes back whole, never cut, so "12" at width 4 right-aligned
// gives "  12".
std::string Padded(const std::string& text, std::size_t width, bool right) {
  const std::size_t columns = Columns(text);
  if (columns >= width) return text;
  const std::string pad(width - columns, ' ');
  return right ? pad + text : text + pad;
}

std::string Where(const StabilityTest& test, const LoopRecord& record) {
  return test.CpuName(record.cpu) + " " +
         (record.Reference() ? std::string("reference loop") : "loop " + std::to_string(record.loop));
}

}  // namespace

// Always two decimals, so 83.456 gives "83.46 s".
std::string FormatLoopSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::string ShorterThanALoopNote(const StabilityTest& test) {
  // The note is empty unless the test found its time limit shorter than a loop and a reference
  // loop exists to give that loop's length.
  if (!test.ShorterThanALoop() || !test.ReferenceLoop()) return {};
  // QString::number prints the minutes in their shortest form, so 0.5 gives "--minutes 0.5 (30.00
  // s)".
  return "--minutes " + QString::number(test.Settings().minutes).toStdString() + " (" +
         FormatLoopSeconds(test.Settings().minutes * 60) + ") is shorter than one loop (" +
         FormatLoopSeconds(test.ReferenceLoop()->wallSeconds) + "): every CPU runs one loop.";
}

void StabilityConsole::Header() {
  const StabilitySettings& settings = test_.Settings();
  std::vector<int> tested;
  for (const CpuStats& stats : test_.Cpus()) tested.push_back(stats.cpu);
  // For example, random order with one CPU per core gives "one at a time (random order, one per
  // core)".
  std::string how = settings.Cycles() ? std::string("one at a time (") +
                                            (settings.order == StabilityOrder::kRandom ? "random" : "sequential") +
                                            " order" + (settings.mode == StabilityMode::kCores ? ", one per core" : "") + ")"
                                      : std::string("all at once");
  // tested[0] is the first CPU in Cpus() order, and the reference loop runs there before all the
  // others start together.
  if (test_.Cpus().size() > 1 && !settings.Cycles()) how += " after a reference loop on CPU " + std::to_string(tested[0]);
  std::string length;
  if (settings.loopsPerCpu > 0) length = Plural(settings.loopsPerCpu, "loop", "loops") + " per CPU";
  // A loop count and a time limit combine, so 3 loops and 10 minutes read "3 loops per CPU, at
  // most 600.00 s". With neither set, the test runs until stopped.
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
  // The header is flushed before the first live redraw, so it stays above the block that Redraw
  // later moves over.
  std::fflush(out_);
  if (live_) Redraw();
}

std::string StabilityConsole::PaddedName(int cpu) const {
  // The topology is read at Start and stays: its widest name once.
  if (nameWidth_ == 0) {
    for (const CpuStats& stats : test_.Cpus()) nameWidth_ = std::max(nameWidth_, Columns(test_.CpuName(stats.cpu)));
  }
  return Padded(test_.CpuName(cpu), nameWidth_, false);
}

std::string StabilityConsole::CpuLine(const CpuStats& stats) const {
  std::string state;
  // The state is chosen in this order: a running retest, a running loop (loop 0 is the reference
  // loop), the ended test, then retired or waiting.
  if (stats.running && stats.currentRetest > 0) {
    state = "retest " + std::to_string(stats.currentRetest) + " of " + std::to_string(test_.Settings().retests) +
            " running";
  } else if (stats.running) {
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
  // Only the first kept error loop is described on the live line; the rest are counted.
  if (!stats.errorLoops.empty()) line += " (" + DescribeError(stats.errorLoops.front()) + ")";
  // The retests' result once they are over (the state tells one running).
  if (const std::string retests = RetestText(stats); !retests.empty() && stats.currentRetest == 0) line += " " + retests;
  if (stats.correctedErrors > 0) line += "  corrected hardware errors " + std::to_string(stats.correctedErrors);
  if (stats.StopCount() > 0) line += "  environment stops " + std::to_string(stats.StopCount());
  if (!stats.loopSeconds.Empty()) line += "  last " + FormatLoopSeconds(stats.lastLoopSeconds);
  if (stats.Busy()) line += "  busy";
  line += "  " + FormatFrequency(stats.lastFrequencyKHz) + "  " + FormatTemperature(stats.lastTemperatureC);
  return line;
}

void StabilityConsole::Redraw() {
  // Moves the cursor up over the block drawn last time (ESC[nA). Each line then returns to column
  // 0 and clears to its end (ESC[K) before it is rewritten, so a shorter line leaves no old text
  // behind.
  if (drawn_ > 0) std::fprintf(out_, "\033[%dA", drawn_);
  for (const CpuStats& stats : test_.Cpus()) std::fprintf(out_, "\r\033[K%s\n", CpuLine(stats).c_str());
  // drawn_ must match the number of lines just printed; any other output in between would be
  // overwritten by the next move up.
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
  // Retest numbers are padded to 2 columns and loop numbers to 4, so the fields line up from one
  // line to the next.
  const std::string which = record.retest > 0    ? "retest " + Padded(std::to_string(record.retest), 2, false)
                            : record.Reference() ? std::string("reference")
                                                 : "loop " + Padded(std::to_string(record.loop), 4, false);
  std::string line = PaddedName(record.cpu) + "  " + which +
                     "  " + DescribeError(record) + "  " + FormatLoopSeconds(record.wallSeconds) + "  cpu " +
                     std::to_string(static_cast<int>(std::lround(record.CpuShare() * 100))) + "%";
  if (record.Busy()) line += " busy";
  line += "  " + FormatFrequency(record.frequencyKHz) + "  " + FormatTemperature(record.temperatureC);
  if (record.retest > 0) {
    line += "  (retests failed " + std::to_string(stats.retestsFailed) + " of " + std::to_string(stats.retestsRun) + ")";
  } else if (!record.Reference()) {
    line += "  (passed " + std::to_string(stats.passed) + ", errors " + std::to_string(stats.ErrorCount()) + ")";
  }
  std::fprintf(out_, "%s\n", line.c_str());
  if (!note.empty()) std::fprintf(out_, "note: %s\n", note.c_str());
  std::fflush(out_);
}

void StabilityConsole::ErrorLocated(const LoopRecord& record) {
  if (live_) {
    Redraw();
    return;
  }
  std::fprintf(out_, "%s  %s\n", Where(test_, record).c_str(), DescribeError(record).c_str());
  std::fflush(out_);
}

void StabilityConsole::HardwareErrorsRose(const MachineCheckRise& rise) {
  if (live_) return;  // the live lines show them
  const std::string text = MachineCheckText(rise, [&](int cpu) { return test_.CpuName(cpu); });
  std::fprintf(out_, "hardware: %s\n", text.c_str());
  std::fflush(out_);
}

void StabilityConsole::TestEnded(const StabilityVerdict&) {
  if (live_) Redraw();
}

std::string StabilitySummary(const StabilityTest& test) {
  std::string text = "\n";
  // The core last: its width is that of the machine's longest.
  std::vector<std::size_t> widths = {5, 7, 8, 7, 7, 6, 9, 10, 10, 10, 10, 14, 12, 11, 8, 6};
  const char* heads[] = {"CPU", "loops", "passed", "wrong", "crash", "hang", "run err", "env stop", "min", "median",
                         "max", "busy", "peak temp", "peak freq", "hw err", "core"};
  for (const CpuStats& stats : test.Cpus()) {
    // The two extra columns keep the longest place from touching its neighbour.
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
  // A time of zero or less means none was measured and is shown as "n/a".
  text += "loop time (median), one CPU alone: " + (single > 0 ? FormatLoopSeconds(single) : std::string("n/a"));
  // The loaded time is shown only when every CPU ran at once and there was more than one.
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
  // Lists each kept record, then how many more of that count were not kept. That extra line is
  // written only when at least one record was kept.
  const auto listed = [&](const char* kind, const std::vector<LoopRecord>& kept, int count) {
    for (const LoopRecord& record : kept) {
      // Loops carried over from an interrupted test have no time within this test.
      const std::string when =
          record.carried ? "before the interruption" : FormatLoopSeconds(record.endSeconds) + " into the test";
      text += std::string(kind) + ": " + Where(test, record) + ", " + when + ": " + DescribeError(record) + "\n";
    }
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
  const StabilityVerdict verdict = test.Verdict();
  if (!verdict.hardwareErrors.empty()) {
    text += "hardware: " + verdict.hardwareErrors + " during the test: errors the hardware found (and, if "
            "corrected, repaired); a machine error even where every digit was right.\n";
  }
  if (verdict.environmentStop) {
    text += "environment stops end loops from outside the program (signals the test did not send, the "
            "out-of-memory killer, other work); they say nothing about the machine.\n";
  }
  // The elapsed time is printed only when the test was stopped before its end.
  if (verdict.stopped) text += "stopped after " + FormatLoopSeconds(test.ElapsedSeconds()) + "\n";
  text += "verdict: " + verdict.text + "\n";
  return text;
}

}  // namespace stability
