#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(UtcZone, TimeStampHasEnglishNamesAndPaddedDay) {
  // 2026-12-12 23:45:10 UTC, a Saturday.
  EXPECT_EQ(qel::time_stamp(1797119110), "Sat Dec 12 23:45:10 2026");
  // 2026-01-05 04:03:02 UTC: the day is right-aligned in two places.
  EXPECT_EQ(qel::time_stamp(1767585782), "Mon Jan  5 04:03:02 2026");
  EXPECT_EQ(qel::time_stamp(1797119110).size(), 24u);
}

TEST_F(UtcZone, DateAsNumber) {
  EXPECT_EQ(qel::yyyymmdd_of(1767585782), 20260105);
}

TEST(Duration, HoursDoNotWrap) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},
               {59, "00:00:59"},
               {3661, "01:01:01"},
               {25 * 3600, "25:00:00"},
               {100 * 3600 + 5, "100:00:05"}};
  for (const auto& c : cases) EXPECT_EQ(qel::format_duration(c.seconds), c.text) << c.seconds;
}

}  // namespace
