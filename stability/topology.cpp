/*
 * Reads the machine's CPU layout from sysfs and its identity from /proc/cpuinfo. Read collects the
 * cpuN folders and reads each one's package, core id and sibling list into a CpuPlace. The
 * constructor sorts the places by CPU number, which Find's binary search relies on. Place and Name
 * word a CPU's location, OnePerCore keeps the first CPU of each core, and ParseProcessorIdentity
 * gathers per-CPU fields before reducing each one to a machine-wide value.
 */
#include "stability/topology.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "stability/system_file.h"

namespace stability {

namespace {

constexpr std::size_t kListBytes = 4096;                // a core's CPU list
constexpr std::size_t kCpuinfoBytes = 4u << 20;         // 8192 CPUs of about 500 bytes
constexpr std::size_t kTextBytes = 200;                 // a model name, a vendor
// Ids are capped at the int maximum, so the later static_cast<int> cannot overflow.
constexpr long long kLargestId = std::numeric_limits<int>::max();

// "cpu12" -> 12; -1 for "cpufreq", "cpu012" and the like.
int CpuNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) return -1;
  const std::string digits = name.substr(3);
  long long number = 0;
  // The round trip through to_string refuses leading zeros, signs and blanks that
  // ParseBoundedNumber accepts: "012" parses to 12, but "12" != "012".
  if (!ParseBoundedNumber(digits, 0, kMaxCpus - 1, &number) || std::to_string(number) != digits) return -1;
  return static_cast<int>(number);
}

// A whole small file that was not cut by the bound.
bool ReadWhole(const std::string& path, std::size_t maxBytes, std::string* text) {
  // A read of exactly maxBytes may have been cut, so only a shorter result counts as whole; a file
  // of exactly 4096 bytes is refused too.
  return ReadSmallFile(path, text, maxBytes) && text->size() < maxBytes;
}

CpuPlace ReadPlace(const std::string& cpuFolder, int cpu) {
  CpuPlace place;
  place.cpu = cpu;
  const std::string topology = cpuFolder + "/topology/";
  long long value = 0;
  // A missing or out-of-range package or core id leaves that field at its CpuPlace default.
  if (ReadBoundedNumber(topology + "physical_package_id", 0, kLargestId, &value)) place.package = static_cast<int>(value);
  if (ReadBoundedNumber(topology + "core_id", 0, kLargestId, &value)) place.core = static_cast<int>(value);
  std::string list;
  std::vector<int> siblings;
  // core_cpus_list is tried first, and thread_siblings_list only when the first cannot be read
  // whole.
  if ((ReadWhole(topology + "core_cpus_list", kListBytes, &list) ||
       ReadWhole(topology + "thread_siblings_list", kListBytes, &list)) &&
      ParseCpuList(list, &siblings)) {
    const auto self = std::find(siblings.begin(), siblings.end(), cpu);
    if (self != siblings.end()) {  // a list without the CPU itself is not its core's
      // The list from ParseCpuList is sorted, so the thread is the CPU's rank in its core: list
      // "3,7" for CPU 7 gives thread 1.
      place.thread = static_cast<int>(self - siblings.begin());
      place.siblings = std::move(siblings);
    }
  }
  return place;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // "  ab c\t" gives "ab c"; text made only of blanks gives "".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A text field fit for a terminal and a JSON string: control characters
// replaced, bounded.
std::string PrintableText(const std::string& text) {
  std::string printable = Trimmed(text).substr(0, kTextBytes);
  for (char& c : printable)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return printable;
}

bool Microcode(const std::string& text, std::string* revision) {
  const std::string value = Trimmed(text);
  // An optional "0x" prefix must be followed by 1 to 16 hex digits; "0xb4" is kept as written,
  // while "0x" alone and "0xzz" are refused and leave *revision unchanged.
  const std::size_t digits = value.rfind("0x", 0) == 0 ? 2 : 0;
  if (value.size() <= digits || value.size() > digits + 16) return false;
  for (std::size_t i = digits; i < value.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(value[i]))) return false;
  *revision = value;
  return true;
}

void SetNumber(const std::string& text, int* field) {
  long long value = 0;
  // Values above 1 << 20 (1048576) or below 0 leave the field as it was.
  if (ParseBoundedNumber(text, 0, 1 << 20, &value)) *field = static_cast<int>(value);
}

// One of a machine-wide text: the shared value, or the distinct ones.
std::string Common(const std::vector<CpuIdentity>& cpus, std::string CpuIdentity::*field) {
  // Distinct non-empty values are kept in the order first seen and joined, so two vendors give "A
  // / B"; when every value is empty the result is "".
  std::vector<std::string> distinct;
  for (const CpuIdentity& cpu : cpus)
    if (!(cpu.*field).empty() && std::find(distinct.begin(), distinct.end(), cpu.*field) == distinct.end())
      distinct.push_back(cpu.*field);
  std::string joined;
  for (const std::string& value : distinct) joined += (joined.empty() ? "" : " / ") + value;
  return joined;
}

int Common(const std::vector<CpuIdentity>& cpus, int CpuIdentity::*field) {
  // Negative values count as unknown and are skipped; the result is -1 when two known values
  // differ or none is known.
  int shared = -1;
  for (const CpuIdentity& cpu : cpus) {
    if (cpu.*field < 0) continue;
    if (shared >= 0 && cpu.*field != shared) return -1;
    shared = cpu.*field;
  }
  return shared;
}

}  // namespace

Topology::Topology(std::vector<CpuPlace> places) : places_(std::move(places)) {
  // Sorting here keeps Find's lower_bound valid.
  std::sort(places_.begin(), places_.end(), [](const CpuPlace& a, const CpuPlace& b) { return a.cpu < b.cpu; });
}

Topology Topology::Read(const SystemRoots& roots) {
  namespace fs = std::filesystem;
  const std::string folder = roots.sysfs + "/devices/system/cpu";
  std::set<int> numbers;
  std::error_code error;
  // Iteration stops at the first error, and a missing folder yields no places; the set drops
  // repeats and orders the numbers.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const int cpu = CpuNumber(entry->path().filename().string());
    if (cpu >= 0) numbers.insert(cpu);
  }
  std::vector<CpuPlace> places;
  for (int cpu : numbers) places.push_back(ReadPlace(folder + "/cpu" + std::to_string(cpu), cpu));
  return Topology(std::move(places));
}

const CpuPlace* Topology::Find(int cpu) const {
  const auto found = std::lower_bound(places_.begin(), places_.end(), cpu,
                                      [](const CpuPlace& place, int number) { return place.cpu < number; });
  return found != places_.end() && found->cpu == cpu ? &*found : nullptr;
}

bool Topology::MultiPackage() const {
  int first = -1;
  for (const CpuPlace& place : places_) {
    if (place.package < 0) continue;
    if (first < 0) first = place.package;
    // Places whose package is unknown are skipped; two known packages that differ make the machine
    // multi-package.
    if (place.package != first) return true;
  }
  return false;
}

bool Topology::Smt() const {
  // Any core that lists more than one CPU counts as SMT.
  return std::any_of(places_.begin(), places_.end(), [](const CpuPlace& place) { return place.siblings.size() > 1; });
}

std::string Topology::Place(int cpu, const Words& words) const {
  const CpuPlace* place = Find(cpu);
  // With the words "package", "core" and "thread", a two-package SMT machine gives "package 1,
  // core 3, thread 0"; a single package drops the first part, and without SMT the thread is
  // dropped.
  if (place == nullptr || place->core < 0) return {};
  std::string text;
  if (MultiPackage() && place->package >= 0) text += words.package + " " + std::to_string(place->package) + ", ";
  text += words.core + " " + std::to_string(place->core);
  if (Smt() && place->thread >= 0) text += ", " + words.thread + " " + std::to_string(place->thread);
  return text;
}

std::string Topology::Name(int cpu) const {
  // Place is used with its default words here.
  const std::string place = Place(cpu);
  return "CPU " + std::to_string(cpu) + (place.empty() ? "" : " (" + place + ")");
}

std::vector<int> Topology::OnePerCore(const std::vector<int>& cpus) const {
  std::set<std::vector<int>> coresSeen;             // by the core's CPU list
  std::set<std::pair<int, int>> packageCoresSeen;   // by package and core_id
  std::vector<int> firsts;
  for (int cpu : cpus) {
    const CpuPlace* place = Find(cpu);
    // CPUs with a sibling list are grouped by that list, others by their package and core pair,
    // and a CPU with neither is always kept; the input order is preserved.
    if (place != nullptr && !place->siblings.empty()) {
      if (!coresSeen.insert(place->siblings).second) continue;
    } else if (place != nullptr && place->package >= 0 && place->core >= 0) {
      if (!packageCoresSeen.insert({place->package, place->core}).second) continue;
    }
    firsts.push_back(cpu);
  }
  return firsts;
}

bool ParseCpuList(const std::string& text, std::vector<int>* cpus) {
  std::string list = text;
  while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.pop_back();
  if (list.empty()) return false;
  std::set<int> numbers;
  std::size_t start = 0;
  // The `<=` also reads the part after a trailing comma; that part is empty and fails, so "0,1,"
  // and "0,,1" are refused.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string range = list.substr(start, end - start);
    const std::size_t dash = range.find('-');
    long long first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!ParseBoundedNumber(range, 0, kMaxCpus - 1, &first)) return false;
      last = first;
    } else if (!ParseBoundedNumber(range.substr(0, dash), 0, kMaxCpus - 1, &first) ||
               !ParseBoundedNumber(range.substr(dash + 1), 0, kMaxCpus - 1, &last) || last < first) {
      return false;
    }
    // "0-3,8" gives 0, 1, 2, 3 and 8; overlaps such as "0-2,1" merge, because the set drops
    // repeats.
    for (long long cpu = first; cpu <= last; ++cpu) numbers.insert(static_cast<int>(cpu));
    start = end + 1;
  }
  cpus->assign(numbers.begin(), numbers.end());
  return true;
}

std::string ProcessorIdentity::Signature() const {
  std::string text;
  // Negative fields are left out: family 6, model -1 and stepping 2 give "family 6, stepping 2".
  const std::pair<const char*, int> fields[] = {{"family", family}, {"model", model}, {"stepping", stepping}};
  for (const auto& [name, value] : fields)
    if (value >= 0) text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(value);
  return text;
}

ProcessorIdentity ReadProcessorIdentity(const SystemRoots& roots) {
  std::string text;
  if (!ReadSmallFile(roots.proc + "/cpuinfo", &text, kCpuinfoBytes)) return {};
  // A file cut by the bound ends in the middle of a line: not trusted.
  if (text.size() == kCpuinfoBytes) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return ParseProcessorIdentity(text);
}

ProcessorIdentity ParseProcessorIdentity(const std::string& cpuinfo) {
  ProcessorIdentity identity;
  std::size_t start = 0;
  // Parsing stops once kMaxCpus + 1 entries exist, and the resize below trims them back to
  // kMaxCpus.
  while (start < cpuinfo.size() && identity.cpus.size() <= static_cast<std::size_t>(kMaxCpus)) {
    std::size_t end = cpuinfo.find('\n', start);
    if (end == std::string::npos) end = cpuinfo.size();
    const std::string line = cpuinfo.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, colon));
    const std::string value = line.substr(colon + 1);
    if (key == "processor") {
      long long cpu = 0;
      // A "processor" line starts a new entry even when its number does not parse; that entry's
      // cpu then keeps its default.
      identity.cpus.push_back({});
      if (ParseBoundedNumber(value, 0, kMaxCpus - 1, &cpu)) identity.cpus.back().cpu = static_cast<int>(cpu);
      continue;
    }
    if (identity.cpus.empty()) continue;  // fields before the first CPU belong to none
    CpuIdentity& cpu = identity.cpus.back();
    if (key == "vendor_id") cpu.vendor = PrintableText(value);
    else if (key == "model name") cpu.modelName = PrintableText(value);
    else if (key == "cpu family") SetNumber(value, &cpu.family);
    else if (key == "model") SetNumber(value, &cpu.model);
    else if (key == "stepping") SetNumber(value, &cpu.stepping);
    else if (key == "microcode") Microcode(value, &cpu.microcode);
  }
  if (identity.cpus.size() > static_cast<std::size_t>(kMaxCpus)) identity.cpus.resize(kMaxCpus);
  // Each machine-wide field is the shared value: text fields join their distinct values, while
  // number fields are -1 when CPUs disagree.
  identity.vendor = Common(identity.cpus, &CpuIdentity::vendor);
  identity.modelName = Common(identity.cpus, &CpuIdentity::modelName);
  identity.family = Common(identity.cpus, &CpuIdentity::family);
  identity.model = Common(identity.cpus, &CpuIdentity::model);
  identity.stepping = Common(identity.cpus, &CpuIdentity::stepping);
  identity.microcode = Common(identity.cpus, &CpuIdentity::microcode);
  return identity;
}

}  // namespace stability
