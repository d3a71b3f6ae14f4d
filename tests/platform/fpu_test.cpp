// The floating-point set-up every entry point makes: whatever control words
// the process inherited, the engines get the x87 precision and the roundings
// they are written for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/fpu.h"
#include "run/progress.h"

namespace {

void LoadX87ControlWord(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }
void LoadSseControlStatus(std::uint32_t mxcsr) { asm volatile("ldmxcsr %0" : : "m"(mxcsr)); }

// Each test leaves the control words as it found them.
class FloatingPoint : public testing::Test {
 protected:
  void SetUp() override {
    x87_ = platform::X87ControlWord();
    sse_ = platform::SseControlStatus();
  }
  void TearDown() override {
    LoadX87ControlWord(x87_);
    LoadSseControlStatus(sse_);
  }

 private:
  std::uint16_t x87_ = 0;
  std::uint32_t sse_ = 0;
};

// 1 + 2^-60 in extended precision: distinct from 1 only with a 64-bit mantissa.
bool ExtendedKeepsSixtyFourBits() {
  volatile long double one = 1.0L;
  volatile long double tiny = std::ldexp(1.0L, -60);
  volatile long double sum = one + tiny;
  return sum != one;
}

// Whole seconds measured on day counts of about 2026, shown by the table.
bool SecondsShowExactly(const std::vector<double>& starts, const std::vector<double>& ends) {
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::string shown = run::FormatTenths(run::ElapsedTenths(starts[i], ends[i]));
    if (shown != std::to_string(i % 5 + 1) + ".0 s") return false;
  }
  return true;
}

TEST_F(FloatingPoint, RestoresWhatTheEnginesNeedFromAnInheritedState) {
  // Instants formed before the modes change, as a run forms them.
  std::vector<double> starts, ends;
  for (int i = 0; i < 200; ++i) {
    double start = 46'000.0 + (37'000'123.0 + 7'919.0 * i) / 86'400'000.0;
    starts.push_back(start);
    ends.push_back(start + (i % 5 + 1) * 1000.0 / 86'400'000.0);
  }
  struct Case {
    const char* name;
    std::uint16_t x87;
    std::uint32_t sse;
    bool breaksExtended;  // the inherited state alone gets it wrong
    bool breaksSeconds;
  } cases[] = {
      {"precision control at 53 bits", 0x027F, 0x1F80, true, false},
      {"SSE rounding toward zero", 0x037F, 0x7F80, false, true},
      {"both, x87 rounding down, denormals flushed", 0x067F, 0xFFC0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadX87ControlWord(c.x87);
    LoadSseControlStatus(c.sse);
    // The case is one that matters.
    EXPECT_EQ(ExtendedKeepsSixtyFourBits(), !c.breaksExtended);
    EXPECT_EQ(SecondsShowExactly(starts, ends), !c.breaksSeconds);

    platform::InitializeFloatingPoint();
    EXPECT_EQ(platform::X87ControlWord(), platform::kX87ControlWord);
    EXPECT_EQ(platform::SseControlStatus() & ~0x3Fu, platform::kSseControlStatus);  // flags aside
    EXPECT_TRUE(ExtendedKeepsSixtyFourBits());
    EXPECT_TRUE(SecondsShowExactly(starts, ends));
    EXPECT_EQ(run::FormatTenths(run::ElapsedTenths(starts[0], ends[0])), "1.0 s");
  }
}

// Faults stay masked: a division by zero gives infinity instead of a signal.
TEST_F(FloatingPoint, ExceptionsStayMasked) {
  LoadX87ControlWord(0x0372);  // invalid and zero-divide unmasked
  platform::InitializeFloatingPoint();
  volatile long double zero = 0.0L;
  volatile long double quotient = 1.0L / zero;
  EXPECT_TRUE(std::isinf(static_cast<double>(quotient)));
  volatile double dzero = 0.0;
  volatile double dquotient = 1.0 / dzero;
  EXPECT_TRUE(std::isinf(dquotient));
}

}  // namespace
