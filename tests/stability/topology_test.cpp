// Topology and processor identity from fake sysfs and /proc trees: the CPU
// a person has to find in the firmware setup, and the firmware the result
// was measured with.
#include "stability/topology.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/stability/fake_tree.h"

namespace {

using stability::Topology;
using stability_test::FakeTree;

std::string Cpu(int cpu) { return "devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/"; }

// Two packages of four cores (core_id 0, 1, 2, 4: a disabled core leaves a
// gap) with two threads each, numbered as Linux does on such servers: the
// first threads of every core (package 0 then 1) are CPUs 0-7, the second
// threads CPUs 8-15.  Package 1 has the older thread_siblings_list only.
void WriteTwoPackages(const FakeTree& tree) {
  const int coreIds[] = {0, 1, 2, 4};
  for (int package = 0; package < 2; ++package) {
    for (int core = 0; core < 4; ++core) {
      const int first = package * 4 + core;
      const int second = first + 8;
      for (int cpu : {first, second}) {
        tree.Write(Cpu(cpu) + "physical_package_id", std::to_string(package) + "\n");
        tree.Write(Cpu(cpu) + "core_id", std::to_string(coreIds[core]) + "\n");
        const std::string list = std::to_string(first) + "," + std::to_string(second) + "\n";
        tree.Write(Cpu(cpu) + (package == 0 ? "core_cpus_list" : "thread_siblings_list"), list);
      }
    }
  }
  // Entries beside the CPUs that are not CPUs.
  tree.Write("devices/system/cpu/cpufreq/boost", "1\n");
  tree.Write("devices/system/cpu/online", "0-15\n");
}

TEST(Topology, PlacesOfTwoPackagesWithFourCoresOfTwoThreads) {
  FakeTree tree;
  WriteTwoPackages(tree);
  const Topology topology = Topology::Read({tree.Root(), tree.Root()});
  ASSERT_EQ(topology.Cpus().size(), 16u);
  EXPECT_TRUE(topology.MultiPackage());
  EXPECT_TRUE(topology.Smt());
  struct Case {
    int cpu;
    int package, core, thread;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "CPU 0 (package 0, core 0, thread 0)"},  {8, 0, 0, 1, "CPU 8 (package 0, core 0, thread 1)"},
      {3, 0, 4, 0, "CPU 3 (package 0, core 4, thread 0)"},  {11, 0, 4, 1, "CPU 11 (package 0, core 4, thread 1)"},
      {5, 1, 1, 0, "CPU 5 (package 1, core 1, thread 0)"},  {13, 1, 1, 1, "CPU 13 (package 1, core 1, thread 1)"},
      {15, 1, 4, 1, "CPU 15 (package 1, core 4, thread 1)"},
  };
  for (const Case& c : cases) {
    const stability::CpuPlace* place = topology.Find(c.cpu);
    ASSERT_NE(place, nullptr) << c.cpu;
    EXPECT_EQ(place->package, c.package) << c.cpu;
    EXPECT_EQ(place->core, c.core) << c.cpu;
    EXPECT_EQ(place->thread, c.thread) << c.cpu;
    EXPECT_EQ(topology.Name(c.cpu), c.name);
  }
  EXPECT_EQ(topology.Find(16), nullptr);
  EXPECT_EQ(topology.Name(16), "CPU 16");
}

TEST(Topology, OneCpuPerCoreKeepsTheFirstGivenOfEachCoreInOrder) {
  FakeTree tree;
  WriteTwoPackages(tree);
  const Topology topology = Topology::Read({tree.Root(), tree.Root()});
  std::vector<int> all;
  for (int cpu = 0; cpu < 16; ++cpu) all.push_back(cpu);
  // Core 0 of package 0 and core 0 of package 1 share a core_id, not a core.
  EXPECT_EQ(topology.OnePerCore(all), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // A taskset that left out the first threads: the second ones stand in.
  EXPECT_EQ(topology.OnePerCore({13, 5, 8, 0, 9}), (std::vector<int>{13, 8, 9}));
  // CPUs the topology does not know are cores of their own.
  EXPECT_EQ(topology.OnePerCore({20, 21, 4, 12}), (std::vector<int>{20, 21, 4}));
}

TEST(Topology, OnePackageNamesCoreAndThreadOnly) {
  // Siblings numbered side by side, as ranges, in the older file; CPU 7 is
  // offline (no topology folder), so CPU 6 is alone on its core.
  FakeTree tree;
  for (int cpu = 0; cpu < 7; ++cpu) {
    const int core = cpu / 2;
    tree.Write(Cpu(cpu) + "physical_package_id", "0\n");
    tree.Write(Cpu(cpu) + "core_id", std::to_string(core) + "\n");
    tree.Write(Cpu(cpu) + "thread_siblings_list",
               cpu == 6 ? "6\n" : std::to_string(2 * core) + "-" + std::to_string(2 * core + 1) + "\n");
  }
  tree.Write("devices/system/cpu/cpu7/online", "0\n");
  const Topology topology = Topology::Read({tree.Root(), tree.Root()});
  EXPECT_FALSE(topology.MultiPackage());
  EXPECT_EQ(topology.Name(5), "CPU 5 (core 2, thread 1)");
  EXPECT_EQ(topology.Name(6), "CPU 6 (core 3, thread 0)");
  EXPECT_EQ(topology.Name(7), "CPU 7");
  EXPECT_EQ(topology.OnePerCore({0, 1, 2, 3, 4, 5, 6, 7}), (std::vector<int>{0, 2, 4, 6, 7}));

  // Without SMT a thread number says nothing.
  const Topology single({{0, 0, 0, 0, {0}}, {1, 0, 1, 0, {1}}, {2, 0, -1, -1, {}}});
  EXPECT_FALSE(single.Smt());
  EXPECT_EQ(single.Name(1), "CPU 1 (core 1)");
  EXPECT_EQ(single.Name(2), "CPU 2");
  EXPECT_EQ(Topology().Name(3), "CPU 3");
}

TEST(Topology, DamagedFilesLeaveAFieldUnknown) {
  FakeTree tree;
  struct Case {
    const char* packageId;
    const char* coreId;
    const char* coreCpus;
    int package, core, thread;
  };
  const Case cases[] = {
      {"0\n", "3\n", "0,1\n", 0, 3, 0},                   // sound
      {"-1\n", "3\n", "0,1\n", -1, 3, 0},                  // no package known
      {"0\n", "99999999999999999999\n", "0,1\n", 0, -1, 0},  // overflow
      {"0\n", "3x\n", "5,6\n", 0, -1, -1},                 // a list without the CPU itself
      {"0\n", "3\n", "0-1-2\n", 0, 3, -1},
      {"0\n", "3\n", "0,\n", 0, 3, -1},
      {"0\n", "3\n", "1-0\n", 0, 3, -1},
      {"0\n", "3\n", "0-8192\n", 0, 3, -1},                // past the largest CPU number
      {"0\n", "3\n", "", 0, 3, -1},
  };
  for (const Case& c : cases) {
    tree.Write(Cpu(0) + "physical_package_id", c.packageId);
    tree.Write(Cpu(0) + "core_id", c.coreId);
    tree.Write(Cpu(0) + "core_cpus_list", c.coreCpus);
    const Topology topology = Topology::Read({tree.Root(), tree.Root()});
    const stability::CpuPlace* place = topology.Find(0);
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->package, c.package) << c.packageId;
    EXPECT_EQ(place->core, c.core) << c.coreId;
    EXPECT_EQ(place->thread, c.thread) << c.coreCpus;
  }
  // A FIFO where a number should be: unknown at once, nothing waited for.
  std::filesystem::remove(tree.Path(Cpu(0) + "core_id"));
  ASSERT_EQ(::mkfifo(tree.Path(Cpu(0) + "core_id").c_str(), 0600), 0);
  const Topology fifo = Topology::Read({tree.Root(), tree.Root()});
  ASSERT_NE(fifo.Find(0), nullptr);
  EXPECT_EQ(fifo.Find(0)->core, -1);
  // No tree at all.
  EXPECT_TRUE(Topology::Read({tree.Path("missing"), tree.Root()}).Cpus().empty());
}

TEST(Topology, CpuListsParseOnlyWhole) {
  struct Case {
    const char* text;
    std::vector<int> cpus;  // empty: refused
  };
  const Case cases[] = {
      {"0\n", {0}},         {"0,8\n", {0, 8}},          {"0-3,8-11", {0, 1, 2, 3, 8, 9, 10, 11}},
      {"3,1,1", {1, 3}},    {"8191", {8191}},           {"8192", {}},
      {"", {}},             {"\n", {}},                 {"-1", {}},
      {"1-", {}},           {"a", {}},                  {"1,,2", {}},
  };
  for (const Case& c : cases) {
    std::vector<int> cpus;
    EXPECT_EQ(stability::ParseCpuList(c.text, &cpus), !c.cpus.empty()) << '"' << c.text << '"';
    if (!c.cpus.empty()) {
      EXPECT_EQ(cpus, c.cpus) << '"' << c.text << '"';
    }
  }
}

// cpuinfo's block for one CPU, as x86 kernels write it.
std::string CpuinfoBlock(int cpu, const std::string& microcode) {
  return "processor\t: " + std::to_string(cpu) +
         "\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\n"
         "model name\t: AMD Ryzen 9 5950X 16-Core Processor\nstepping\t: 2\nmicrocode\t: " +
         microcode + "\ncpu MHz\t\t: 3400.000\nflags\t\t: fpu vme de pse\n\n";
}

TEST(ProcessorIdentity, ModelSignatureAndMicrocodeFromCpuinfo) {
  FakeTree tree;
  std::string cpuinfo;
  for (int cpu = 0; cpu < 16; ++cpu) cpuinfo += CpuinfoBlock(cpu, "0xa201016");
  tree.Write("cpuinfo", cpuinfo);
  const stability::ProcessorIdentity identity = stability::ReadProcessorIdentity({tree.Root(), tree.Root()});
  ASSERT_EQ(identity.cpus.size(), 16u);
  EXPECT_EQ(identity.cpus[15].cpu, 15);
  EXPECT_EQ(identity.cpus[15].microcode, "0xa201016");
  EXPECT_EQ(identity.vendor, "AuthenticAMD");
  EXPECT_EQ(identity.modelName, "AMD Ryzen 9 5950X 16-Core Processor");
  EXPECT_EQ(identity.family, 25);
  EXPECT_EQ(identity.model, 33);
  EXPECT_EQ(identity.stepping, 2);
  EXPECT_EQ(identity.Signature(), "family 25, model 33, stepping 2");
  EXPECT_EQ(identity.microcode, "0xa201016");

  EXPECT_TRUE(stability::ReadProcessorIdentity({tree.Root(), tree.Path("missing")}).cpus.empty());
}

TEST(ProcessorIdentity, CpusThatDifferOrLieAreShownSo) {
  // A microcode update that reached some CPUs only; a damaged block.
  const std::string cpuinfo = CpuinfoBlock(0, "0xa201016") + CpuinfoBlock(1, "0xa201009") +
                              CpuinfoBlock(2, "0xa201016") +
                              "processor\t: 3\ncpu family\t: 1e400\nmodel\t\t: -4\nstepping\t: \n"
                              "model name\t: bad\x1b[2Jname\nmicrocode\t: 0xzz\n";
  const stability::ProcessorIdentity identity = stability::ParseProcessorIdentity(cpuinfo);
  ASSERT_EQ(identity.cpus.size(), 4u);
  EXPECT_EQ(identity.microcode, "0xa201016 / 0xa201009");
  EXPECT_EQ(identity.modelName, "AMD Ryzen 9 5950X 16-Core Processor / bad?[2Jname");
  // The damaged CPU knows none of the numbers: the others' are the machine's.
  EXPECT_EQ(identity.cpus[3].family, -1);
  EXPECT_EQ(identity.cpus[3].model, -1);
  EXPECT_EQ(identity.cpus[3].stepping, -1);
  EXPECT_EQ(identity.cpus[3].microcode, "");
  EXPECT_EQ(identity.Signature(), "family 25, model 33, stepping 2");

  // An architecture without these fields.
  const stability::ProcessorIdentity arm =
      stability::ParseProcessorIdentity("processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n");
  ASSERT_EQ(arm.cpus.size(), 1u);
  EXPECT_EQ(arm.modelName, "");
  EXPECT_EQ(arm.Signature(), "");
}

}  // namespace
