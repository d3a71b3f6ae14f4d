/*
 * Samples the kernel's hardware error counters and compares two samples. ReadInterrupts takes the
 * MCE, THR and DFR rows of the interrupts file, keyed by the CPU that the header names for each
 * column. ReadEdac takes ce_count and ue_count of each mcN memory controller, keyed with CPU -1.
 * Both fill one map per sample. RiseBetween subtracts an earlier sample from a later one, and
 * MachineCheckText turns the rise into one sentence.
 */
#include "stability/machine_checks.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "stability/system_file.h"
#include "stability/topology.h"

namespace stability {

namespace {

// interrupts of a machine with kMaxCpus CPUs and a few thousand interrupts
// is some tens of megabytes; one row is about 11 bytes per CPU.
constexpr std::size_t kInterruptsBytes = 64u << 20;
// Per-line limit: 16 bytes per possible CPU column plus room for the row name and description.
constexpr std::size_t kRowBytes = 16 * kMaxCpus + 4096;
// Caps how many mcN folders are read and the largest count accepted from any file.
constexpr int kMaxControllers = 1024;
constexpr long long kLargestCount = 1LL << 62;

const char* const kRows[] = {"MCE", "THR", "DFR"};

// Splits on spaces and tabs and never yields an empty word: "  a\tb " gives {"a", "b"}.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (true) {
    start = text.find_first_not_of(" \t", start);
    if (start == std::string_view::npos) return words;
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end;
  }
}

// "CPU12" -> 12; -1 otherwise.
int ColumnCpu(std::string_view word) {
  // Bare "CPU" is refused by the size check.
  if (word.size() < 4 || word.substr(0, 3) != "CPU") return -1;
  const std::string digits(word.substr(3));
  long long cpu = 0;
  // Comparing with to_string rejects non-canonical digits, so "CPU07" and "CPU+7" give -1.
  if (!ParseBoundedNumber(digits, 0, kMaxCpus - 1, &cpu) || std::to_string(cpu) != digits) return -1;
  return static_cast<int>(cpu);
}

void ReadInterrupts(const std::string& path, MachineCheckSample* sample) {
  std::vector<int> columns;  // CPU of each column; empty: no valid header
  std::set<std::string> rowsSeen;
  ReadLines(path, kRowBytes, kInterruptsBytes, [&](std::string_view line, std::size_t number) {
    // The header's CPU numbers must rise strictly; one bad word clears the columns, and every
    // later row is then ignored.
    if (number == 1) {
      for (std::string_view word : Words(line)) {
        const int cpu = ColumnCpu(word);
        if (cpu < 0 || (!columns.empty() && cpu <= columns.back())) {
          columns.clear();
          return;
        }
        columns.push_back(cpu);
      }
      return;
    }
    if (columns.empty()) return;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::vector<std::string_view> name = Words(line.substr(0, colon));
    // The name must be a single word, e.g. "MCE" before the colon.
    if (name.size() != 1) return;
    const std::string row(name.front());
    bool wanted = false;
    for (const char* kept : kRows) wanted = wanted || row == kept;
    // Only the first row of each name counts; a repeated row is ignored.
    if (!wanted || !rowsSeen.insert(row).second) return;
    // One count per column, then the row's description.
    const std::vector<std::string_view> words = Words(line.substr(colon + 1));
    // Words past the column count are the description; fewer words than columns drop the row.
    if (words.size() < columns.size()) return;
    std::vector<long long> counts(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (!ParseBoundedNumber(std::string(words[i]), 0, kLargestCount, &counts[i])) return;
    for (std::size_t i = 0; i < columns.size(); ++i) sample->counts[{row, columns[i]}] = counts[i];
  });
}

void ReadEdac(const std::string& folder, MachineCheckSample* sample) {
  namespace fs = std::filesystem;
  std::error_code error;
  int controllers = 0;
  // Stops at the first iterator error or after kMaxControllers controllers; a missing folder sets
  // the error at once and reads nothing.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end && controllers < kMaxControllers;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    long long number = 0;
    // Only "mc" followed by canonical decimal digits is taken: "mc0" is kept, "mc00" and "mcX" are
    // skipped.
    if (name.size() < 3 || name.compare(0, 2, "mc") != 0 ||
        !ParseBoundedNumber(name.substr(2), 0, kMaxControllers - 1, &number) ||
        std::to_string(number) != name.substr(2))
      continue;
    ++controllers;
    for (const char* counter : {"ce", "ue"}) {
      long long count = 0;
      // A missing or out-of-range counter file leaves its key absent, so it shows no rise.
      if (ReadBoundedNumber(entry->path().string() + "/" + counter + "_count", 0, kLargestCount, &count))
        sample->counts[{name + " " + counter, -1}] = count;
    }
  }
}

}  // namespace

MachineCheckSample SampleMachineChecks(const SystemRoots& roots) {
  MachineCheckSample sample;
  ReadInterrupts(roots.proc + "/interrupts", &sample);
  ReadEdac(roots.sysfs + "/devices/system/edac/mc", &sample);
  return sample;
}

MachineCheckRise RiseBetween(const MachineCheckSample& before, const MachineCheckSample& after) {
  MachineCheckRise rise;
  // Keys only in `after`, and counts that fell or stayed, add nothing. E.g. CPU 2's MCE going 5 to
  // 8 and THR 1 to 2 gives perCpu[2] = 4.
  for (const auto& [key, count] : after.counts) {
    const auto earlier = before.counts.find(key);
    if (earlier == before.counts.end() || count <= earlier->second) continue;
    const long long more = count - earlier->second;
    const auto& [counter, cpu] = key;
    // Per-CPU rows are summed over MCE, THR and DFR; EDAC keys are sorted by their " ue" or " ce"
    // suffix.
    if (cpu >= 0) rise.perCpu[cpu] += more;
    else if (counter.ends_with(" ue")) rise.memoryUncorrected += more;
    else rise.memoryCorrected += more;
  }
  return rise;
}

std::string MachineCheckText(const MachineCheckRise& rise, const std::function<std::string(int cpu)>& cpuName) {
  std::string corrected;
  // Joins the parts with ", ".
  const auto add = [&corrected](const std::string& part) { corrected += (corrected.empty() ? "" : ", ") + part; };
  for (const auto& [cpu, count] : rise.perCpu)
    add(std::to_string(count) + " on " + (cpuName ? cpuName(cpu) : "CPU " + std::to_string(cpu)));
  if (rise.memoryCorrected > 0) add(std::to_string(rise.memoryCorrected) + " in memory (machine-wide)");
  std::string text;
  if (!corrected.empty()) text = "corrected hardware errors: " + corrected;
  // The uncorrected part follows "; " when corrected parts came first, or stands alone.
  if (rise.memoryUncorrected > 0)
    text += (text.empty() ? "" : "; ") + std::string("uncorrected memory errors: ") +
            std::to_string(rise.memoryUncorrected) + " (machine-wide)";
  return text;
}

}  // namespace stability
