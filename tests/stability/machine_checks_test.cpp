// Corrected hardware errors from fake interrupts and EDAC trees: a rise is
// found on the right CPU, polls and other rows are not errors, and damaged
// files show nothing rather than a false rise.
#include "stability/machine_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/stability/fake_tree.h"

namespace {

using stability::MachineCheckRise;
using stability::MachineCheckSample;
using stability_test::FakeTree;

// interrupts of a 4-CPU machine whose CPU 2 is offline (no column), with
// the machine-check rows as x86 kernels write them.
std::string Interrupts(const std::string& mce, const std::string& thr, const std::string& dfr,
                       const std::string& mcp = "  12  12  12") {
  return "           CPU0       CPU1       CPU3       \n"
         "  0:         20          0          0   IO-APIC   2-edge      timer\n"
         "  9:          0          4          0   IO-APIC   9-fasteoi   acpi\n"
         "NMI:          0          0          0   Non-maskable interrupts\n"
         "MCE:" + mce + "   Machine check exceptions\n"
         "MCP:" + mcp + "   Machine check polls\n"
         "THR:" + thr + "   Threshold APIC interrupts\n"
         "DFR:" + dfr + "   Deferred Error APIC interrupts\n"
         "ERR:          0\n"
         "MIS:          0\n";
}

class MachineChecksTest : public ::testing::Test {
 protected:
  MachineCheckSample Sample() const { return stability::SampleMachineChecks({tree_.Root(), tree_.Root()}); }
  void Edac(int controller, const std::string& ce, const std::string& ue) const {
    const std::string folder = "devices/system/edac/mc/mc" + std::to_string(controller) + "/";
    tree_.Write(folder + "ce_count", ce);
    tree_.Write(folder + "ue_count", ue);
  }
  FakeTree tree_;
};

TEST_F(MachineChecksTest, RiseFoundOnTheCpuOfItsColumn) {
  tree_.Write("interrupts", Interrupts("  0  0  0", "  0  5  0", "  0  0  1"));
  const MachineCheckSample before = Sample();
  EXPECT_EQ(before.counts.size(), 9u);  // three rows of three columns, no MCP
  EXPECT_FALSE(stability::RiseBetween(before, before).Any());

  // Polls rose everywhere: no error.  CPU 3 (the third column) had 2
  // machine-check exceptions and a deferred error, CPU 1 one threshold
  // interrupt.
  tree_.Write("interrupts", Interrupts("  0  0  2", "  0  6  0", "  0  0  2", "  99  99  99"));
  const MachineCheckRise rise = stability::RiseBetween(before, Sample());
  EXPECT_EQ(rise.perCpu, (std::map<int, long long>{{1, 1}, {3, 3}}));
  EXPECT_EQ(rise.memoryCorrected, 0);
  EXPECT_EQ(stability::MachineCheckText(rise), "corrected hardware errors: 1 on CPU 1, 3 on CPU 3");
  EXPECT_EQ(stability::MachineCheckText(rise, [](int cpu) { return "CPU " + std::to_string(cpu) + " (core 9)"; }),
            "corrected hardware errors: 1 on CPU 1 (core 9), 3 on CPU 3 (core 9)");
  EXPECT_EQ(stability::MachineCheckText(MachineCheckRise{}), "");
}

TEST_F(MachineChecksTest, MemoryControllersCountMachineWide) {
  Edac(0, "0\n", "0\n");
  Edac(1, "4\n", "0\n");
  tree_.Write("devices/system/edac/mc/power/control", "auto\n");  // beside the controllers
  const MachineCheckSample before = Sample();
  EXPECT_EQ(before.counts.size(), 4u);
  Edac(0, "2\n", "0\n");
  Edac(1, "5\n", "1\n");
  const MachineCheckRise rise = stability::RiseBetween(before, Sample());
  EXPECT_TRUE(rise.perCpu.empty());
  EXPECT_EQ(rise.memoryCorrected, 3);
  EXPECT_EQ(rise.memoryUncorrected, 1);
  EXPECT_EQ(stability::MachineCheckText(rise),
            "corrected hardware errors: 3 in memory (machine-wide); uncorrected memory errors: 1 (machine-wide)");
  MachineCheckRise both = rise;
  both.perCpu[2] = 3;
  EXPECT_EQ(stability::MachineCheckText(both),
            "corrected hardware errors: 3 on CPU 2, 3 in memory (machine-wide); "
            "uncorrected memory errors: 1 (machine-wide)");
}

TEST_F(MachineChecksTest, DamagedOrMissingCountersShowNoRise) {
  const std::string sound = Interrupts("  0  0  0", "  0  0  0", "  0  0  0");
  struct Case {
    const char* what;
    std::string later;  // interrupts after the sound sample
  };
  const Case cases[] = {
      {"file gone", ""},
      {"no header", sound.substr(sound.find('\n') + 1)},
      {"header not of CPUs", "  CPU0  CPU1  IRQ\n" + sound.substr(sound.find('\n') + 1)},
      {"rows with a count short", Interrupts("  5  5", "  5  5", "  5  5")},
      {"counts not numbers", Interrupts("  5  x  5", "  5  5  -5", "  5  5  99999999999999999999")},
      {"rows missing", sound.substr(0, sound.find("MCE:"))},
  };
  for (const Case& c : cases) {
    tree_.Write("interrupts", sound);
    const MachineCheckSample before = Sample();
    if (c.later.empty()) {
      std::filesystem::remove(tree_.Path("interrupts"));
    } else {
      tree_.Write("interrupts", c.later);
    }
    const MachineCheckRise rise = stability::RiseBetween(before, Sample());
    EXPECT_FALSE(rise.Any()) << c.what << ": " << stability::MachineCheckText(rise);
    // Nor a rise when the damaged file comes first and the sound one after.
    EXPECT_FALSE(stability::RiseBetween(Sample(), before).Any()) << c.what;
  }
  // Counters that went down (a file from elsewhere) rose by nothing.
  tree_.Write("interrupts", Interrupts("  9  9  9", "  9  9  9", "  9  9  9"));
  const MachineCheckSample high = Sample();
  tree_.Write("interrupts", Interrupts("  1  1  1", "  1  1  1", "  1  1  1"));
  EXPECT_FALSE(stability::RiseBetween(high, Sample()).Any());
  // A machine that offers none (no MCE rows, no EDAC): an empty sample.
  tree_.Write("interrupts", sound.substr(0, sound.find("MCE:")));
  EXPECT_TRUE(Sample().counts.empty());
  // A FIFO in place of interrupts is not waited for.
  std::filesystem::remove(tree_.Path("interrupts"));
  ASSERT_EQ(::mkfifo(tree_.Path("interrupts").c_str(), 0600), 0);
  EXPECT_TRUE(Sample().counts.empty());
}

}  // namespace
