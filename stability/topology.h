// Where each logical CPU sits and what processor it is, so that a failing
// "CPU 5" can be found in the firmware setup, which lists physical cores:
//
// - topology, from devices/system/cpu/cpuN/topology/ under the sysfs root:
//   physical_package_id, core_id and the core's CPUs (core_cpus_list, or
//   thread_siblings_list on kernels before 5.7).  The thread is the CPU's
//   position in that list.  core_id is the kernel's number, which may have
//   gaps (disabled cores) and which a firmware menu may count differently.
//   An offline CPU has no topology folder: it is named by its number only.
// - identity, from cpuinfo under the proc root: vendor, model name, family,
//   model, stepping and microcode revision of each CPU (x86 fields; other
//   architectures leave them unknown).
//
// All files are untrusted (system_file.h): a value out of range or a list
// that does not parse is unknown, never a guess.  At most kMaxCpus CPUs.
#pragma once

#include <string>
#include <vector>

#include "stability/system_roots.h"

namespace stability {

inline constexpr int kMaxCpus = 8192;  // the kernel's largest NR_CPUS

struct CpuPlace {
  int cpu = -1;
  int package = -1;           // -1: unknown
  int core = -1;              // -1: unknown
  int thread = -1;            // 0 for the core's first CPU; -1: unknown
  std::vector<int> siblings;  // the core's CPUs, ascending; empty: unknown
};

class Topology {
 public:
  // Every cpuN folder under devices/system/cpu of roots.sysfs.
  static Topology Read(const SystemRoots& roots);
  // A topology of the given places (tests, a machine without sysfs).
  explicit Topology(std::vector<CpuPlace> places = {});

  const std::vector<CpuPlace>& Cpus() const { return places_; }  // by CPU number
  const CpuPlace* Find(int cpu) const;                            // null when unknown
  bool MultiPackage() const;  // CPUs in more than one package
  bool Smt() const;           // some core with more than one CPU

  // For people: "CPU 5 (core 2, thread 1)"; the package first on a
  // multi-package machine ("CPU 5 (package 1, core 2, thread 1)"), no
  // thread on a machine without SMT ("CPU 5 (core 2)"), "CPU 5" when its
  // core is unknown.
  std::string Name(int cpu) const;
  // The part in brackets: "core 2, thread 1", "package 1, core 2, thread 1";
  // "" when its core is unknown.  A window passes the words of its language.
  struct Words {
    std::string package = "package", core = "core", thread = "thread";
  };
  std::string Place(int cpu, const Words& words) const;
  std::string Place(int cpu) const { return Place(cpu, Words()); }

  // `cpus` with the first of them on each physical core (same core CPU
  // list, else same package and core_id); a CPU of unknown topology is a
  // core of its own.  Order kept.
  std::vector<int> OnePerCore(const std::vector<int>& cpus) const;

 private:
  std::vector<CpuPlace> places_;
};

// "0-3,8,10-11" -> 0 1 2 3 8 10 11 (ascending, without repeats); false for
// anything else, an empty list or a CPU at or above kMaxCpus.
bool ParseCpuList(const std::string& text, std::vector<int>* cpus);

struct CpuIdentity {
  int cpu = -1;
  std::string vendor;      // "GenuineIntel", "AuthenticAMD"; "" unknown
  std::string modelName;   // "" unknown
  int family = -1;         // -1 unknown
  int model = -1;
  int stepping = -1;
  std::string microcode;   // "0xa201016"; "" unknown
};

// The machine's processor: each field the value all CPUs that know it
// share; where CPUs differ (a microcode update applied to some CPUs only),
// the texts are the distinct values in CPU order joined by " / " and the
// numbers -1.
struct ProcessorIdentity {
  std::string vendor;
  std::string modelName;
  int family = -1;
  int model = -1;
  int stepping = -1;
  std::string microcode;
  std::vector<CpuIdentity> cpus;  // in cpuinfo's order

  // "family 25, model 33, stepping 2"; the known fields only; "" for none.
  std::string Signature() const;
};

// cpuinfo under roots.proc, read up to 4 MiB.
ProcessorIdentity ReadProcessorIdentity(const SystemRoots& roots);
// The same from cpuinfo's text.
ProcessorIdentity ParseProcessorIdentity(const std::string& cpuinfo);

}  // namespace stability
