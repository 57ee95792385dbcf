/*
 * Checks the platform clocks by relations instead of exact values: counter reads must not go
 * backwards, one sleep must show in two clocks, and calendar time must split into valid local
 * fields. Bounds stay wide where scheduling decides the result.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(Clock, CounterIsMonotonic) {
  std::int64_t last = platform::PerformanceCounter();
  for (int i = 0; i < 10000; ++i) {
    const std::int64_t now = platform::PerformanceCounter();
    // Equal readings pass, since two calls can fall within one counter step.
    ASSERT_GE(now, last);
    last = now;
  }
}

// Loose bounds: a sleep of 200 ms seen by the counter and the tick count.
TEST(Clock, CounterFrequencyAndTickCountAgreeWithASleep) {
  const std::int64_t frequency = platform::PerformanceFrequency();
  ASSERT_GT(frequency, 0);
#ifndef _WIN32
  EXPECT_EQ(frequency, 1000000000);
#endif
  const std::int64_t c0 = platform::PerformanceCounter();
  const std::uint32_t t0 = platform::TickCount();
  platform::SleepMs(200);
  const std::int64_t c1 = platform::PerformanceCounter();
  const std::uint32_t t1 = platform::TickCount();
  const double seconds = static_cast<double>(c1 - c0) / static_cast<double>(frequency);
  EXPECT_GE(seconds, 0.18);
  EXPECT_LT(seconds, 5.0);
  // A wrap between the reads does no harm: from 4294967196 to 100 still gives 200.
  const std::uint32_t ticks = t1 - t0;  // unsigned difference, as callers take it
  EXPECT_GE(ticks, 150u);
  EXPECT_LT(ticks, 5000u);
}

TEST(Clock, SleepZeroReturns) { platform::SleepMs(0); }

TEST(Clock, CalendarTimeIsNowAndLocalTimeIsInRange) {
  const std::int64_t t = platform::CalendarTime();
  EXPECT_GT(t, 1577836800) << "before 2020";
  EXPECT_LT(t, 4102444800) << "after 2100";
  // Starting at -1 makes a field left unwritten fail its check below.
  int hour = -1, minute = -1, second = -1;
  ASSERT_TRUE(platform::LocalTimeOf(t, &hour, &minute, &second));
  EXPECT_GE(hour, 0);
  EXPECT_LE(hour, 23);
  EXPECT_GE(minute, 0);
  EXPECT_LE(minute, 59);
  EXPECT_EQ(second, t % 60) << "every time zone today is a whole number of minutes off UTC";
}

// Past 2038 (no 32-bit truncation), and a value no calendar can show.
TEST(Clock, LocalTimeBeyond2038AndItsFailure) {
  // The base is a whole number of minutes, so 17 seconds remain; hour and minute depend on the
  // zone and go unchecked. Cut to signed 32 bits, t would be -192510179.
  const std::int64_t t = 4102444800 + 3 * 3600 + 25 * 60 + 17;  // 2100-01-01 03:25:17 UTC
  int hour = -1, minute = -1, second = -1;
  ASSERT_TRUE(platform::LocalTimeOf(t, &hour, &minute, &second));
  EXPECT_EQ(second, 17);
  EXPECT_FALSE(platform::LocalTimeOf(std::numeric_limits<std::int64_t>::max(), &hour, &minute,
                                     &second));
}

}  // namespace
