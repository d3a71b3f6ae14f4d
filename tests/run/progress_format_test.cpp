// Time format and elapsed tenths of the progress table.
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>

#include "run/progress.h"

namespace {

constexpr double kMsPerDay = 86'400'000.0;

TEST(FormatTenths, Cases) {
  struct Case {
    std::int32_t t;
    const char* text;
  } cases[] = {
      {0, "0.0 s"},  {7, "0.7 s"},       {10, "1.0 s"},           {1234, "123.4 s"},
      {36000, "3600.0 s"}, {1250, "125.0 s"}, {2147483647, "214748364.7 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(run::FormatTenths(c.t), c.text) << c.t;
}

// Durations on a realistic day count (about 2026, the fraction the time of
// day), so the subtraction of two large instants is part of the test.
TEST(ElapsedTenths, DurationsRoundToWholeTenths) {
  struct Case {
    double ms;
    std::int32_t tenths;
    const char* shown;
  } cases[] = {
      {0, 0, "0.0 s"},       {49, 0, "0.0 s"},          {940, 9, "0.9 s"},
      {1000, 10, "1.0 s"},   {125'000, 1250, "125.0 s"}, {3'600'000, 36000, "3600.0 s"},
      {151, 2, "0.2 s"},     {7'260'000, 72600, "7260.0 s"},
  };
  const double start = 46'000.0 + 37'000'123.0 / kMsPerDay;
  for (const Case& c : cases) {
    std::int32_t t = run::ElapsedTenths(start, start + c.ms / kMsPerDay);
    EXPECT_EQ(t, c.tenths) << c.ms << " ms";
    EXPECT_EQ(run::FormatTenths(t), c.shown) << c.ms << " ms";
  }
}

// A day difference whose product (d * 24 * 3600 * 10, in that order) is
// exactly a half: found by stepping d one unit in the last place at a time.
double DaysGivingExactly(double tenths) {
  double up = tenths / 864000.0;
  double down = up;
  for (int i = 0; i < 4096; ++i) {
    if (up * 24 * 3600 * 10 == tenths) return up;
    if (down * 24 * 3600 * 10 == tenths) return down;
    up = std::nextafter(up, 1.0);
    down = std::nextafter(down, 0.0);
  }
  return -1;
}

TEST(ElapsedTenths, HalvesRoundToEven) {
  struct Case {
    double product;
    std::int32_t tenths;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {5.5, 6}, {12.5, 12}, {13.5, 14}};
  for (const Case& c : cases) {
    double days = DaysGivingExactly(c.product);
    ASSERT_GT(days, 0) << "no day count gives exactly " << c.product;
    EXPECT_EQ(run::ElapsedTenths(0.0, days), c.tenths) << c.product;
  }
}

// Milliseconds of a system clock as a day count, as Now() gives them.
double DaysOf(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return (static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec / 1'000'000)) / kMsPerDay;
}

// Now() reads the monotonic clock: it lies between two readings of it, which
// the wall clock (days since 1970, never set back by the monotonic one) and
// a clock of its own would not.
TEST(ElapsedTenths, NowIsTheMonotonicClock) {
  const double before = DaysOf(CLOCK_MONOTONIC);
  const run::Instant now = platform::Now();
  const double after = DaysOf(CLOCK_MONOTONIC);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_GT(std::fabs(DaysOf(CLOCK_REALTIME) - now), 1.0) << "monotonic and wall clock agree to a day here";
  std::int32_t t = run::ElapsedTenths(now);
  EXPECT_GE(t, 0);
  EXPECT_LE(t, 10);
}

}  // namespace
