#include "run/transfer_stats.h"

#include <gtest/gtest.h>

#include <limits>

namespace qel {
namespace {

TEST(FormatCount, GroupsOfThree) {
  struct Case {
    std::int64_t n;
    const char* text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {1000000, "1,000,000"},
               {1234567, "1,234,567"},
               {1002003, "1,002,003"},
               {-1234, "-1,234"},
               {5000000000LL, "5,000,000,000"},
               {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
  for (const auto& c : cases) EXPECT_EQ(format_count(c.n), c.text) << c.n;
  EXPECT_EQ(format_count(std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
}

ClockReading at(int hour, int minute, int second, int ms, int day = 1) {
  return ClockReading{2026, 12, day, hour, minute, second, ms};
}

TEST(ElapsedTime, BorrowsFieldByFieldAndWrapsAtADay) {
  EXPECT_EQ(elapsed_ms(at(10, 0, 0, 0), at(10, 0, 1, 500)), 1500);
  EXPECT_EQ(elapsed_ms(at(10, 0, 59, 900), at(10, 1, 0, 100)), 200);
  // Across midnight UTC.
  EXPECT_EQ(elapsed_ms(at(23, 59, 59, 0), at(0, 0, 1, 0, 2)), 2000);
  // Exactly 24 hours measures as 0.
  EXPECT_EQ(elapsed_ms(at(12, 0, 0, 0), at(12, 0, 0, 0, 2)), 0);
}

struct FakeClock {
  ClockReading now = at(10, 0, 0, 0);
};

TEST(TransferStats, RatesAreBytesPerMillisecond) {
  FakeClock clock;
  TransferStats stats([&] { return clock.now; });
  stats.add_bytes(5000);
  clock.now = at(10, 0, 1, 0);
  EXPECT_DOUBLE_EQ(stats.interval_rate(), 5.0);
  stats.add_bytes(1000);
  clock.now = at(10, 0, 1, 500);
  EXPECT_DOUBLE_EQ(stats.interval_rate(), 2.0);
  EXPECT_DOUBLE_EQ(stats.average_rate(), 4.0);
  // No time passed: a finite figure.
  EXPECT_DOUBLE_EQ(stats.interval_rate(), 0.0);
  stats.reset();
  EXPECT_EQ(stats.bytes_total(), 0u);
  EXPECT_DOUBLE_EQ(stats.average_rate(), 0.0);
}

TEST(TransferStats, TickShowsPercentWithTheBarCappedAtFull) {
  FakeClock clock;
  TransferStats stats([&] { return clock.now; });
  stats.add_bytes(12345);
  clock.now = at(10, 0, 1, 0);
  auto t = stats.tick(200);
  EXPECT_EQ(t.rate_text, " 12.35 Kbps");
  EXPECT_FALSE(t.show_percent);  // no line read yet

  stats.lines_counter() = 100;
  t = stats.tick(200);
  EXPECT_TRUE(t.show_percent);
  EXPECT_EQ(t.percent_text, " 50%");
  EXPECT_EQ(t.bar_position, 50);

  stats.lines_counter() = 300;
  t = stats.tick(200);
  EXPECT_EQ(t.percent_text, " 150%");
  EXPECT_EQ(t.bar_position, 100);

  // Unknown line total: percentage and bar stay as they were.
  EXPECT_FALSE(stats.tick(0).show_percent);
}

}  // namespace
}  // namespace qel
