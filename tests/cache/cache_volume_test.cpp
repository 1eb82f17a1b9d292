// A cache the size of a large group: a million records added in order, saved, read back and
// walked. Sanitized builds use a tenth of that to stay quick.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "cache/header_cache.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::int32_t kRecords = 100000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::int32_t kRecords = 100000;
#else
constexpr std::int32_t kRecords = 1000000;
#endif
#else
constexpr std::int32_t kRecords = 1000000;
#endif

// Article numbers well above the first, as in a group that has run for years.
constexpr std::int32_t kBase = 2100000000 - kRecords;

std::string message_id(std::int32_t n) {
  return "<part" + std::to_string(n) + ".x@powerpost.example>";
}
std::int32_t line_count(std::int32_t n) {
  return 100 + n % 4000;
}
std::string subject(std::int32_t n) {
  return "[" + std::to_string(n % 997) + "]-[FULL]- \"Holiday " + std::to_string(n / 7) + ".r" +
         std::to_string(n % 90) + "\" yEnc (" + std::to_string(n % 40 + 1) + "/40)";
}

void expect_record(const CachedHeader& h, std::int32_t n) {
  EXPECT_EQ(h.article_number, n);
  EXPECT_EQ(h.message_id, message_id(n));
  EXPECT_EQ(h.line_count, line_count(n));
  EXPECT_EQ(h.subject, subject(n));
}

TEST(CacheVolume, MillionRecordsSaveReloadAndWalkInOrder) {
  test::TempDir dir;
  BoundedText status(32768);
  HeaderCache cache;
  cache.settings.cache_enabled = 1;
  cache.settings.cache_directory = dir.path().string();
  ASSERT_EQ(cache.cache_load_group("news.example", "alt.binaries.big", 0, status), 0);

  for (std::int32_t i = 0; i < kRecords; ++i) {
    const std::int32_t n = kBase + i;
    cache.cache_add_header(n, message_id(n), line_count(n), subject(n));
  }
  // Headers fetched again replace their records, wherever they lie.
  for (const std::int32_t i : {0, kRecords / 3, kRecords - 1}) {
    const std::int32_t n = kBase + i;
    cache.cache_add_header(n, message_id(n), line_count(n), subject(n));
  }
  ASSERT_EQ(cache.record_count(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(cache.cache_save(status), kRecords) << status.str();
  EXPECT_EQ(cache.record_count(), 0u);

  const std::string file = cache_file_name(dir.path().string(), "news.example", "alt.binaries.big");
  ASSERT_EQ(cache.cache_read_file(file, status), 0) << status.str();
  ASSERT_EQ(cache.record_count(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(cache.cache_lowest_article(), kBase);
  EXPECT_EQ(cache.cache_highest_article(), kBase + kRecords - 1);

  // The walk delivers every record once, ascending; some are checked field by field.
  CachedHeader h;
  std::int32_t expected = kBase;
  for (int r = cache.cache_first_record(h); r == 0; r = cache.cache_next_record(h)) {
    ASSERT_EQ(h.article_number, expected);
    const std::int32_t i = expected - kBase;
    if (i % 99991 == 0 || i == kRecords - 1) expect_record(h, expected);
    ++expected;
  }
  EXPECT_EQ(expected, kBase + kRecords);

  // The group's first article moved past half of them: the lower half is dropped at load.
  ASSERT_EQ(cache.cache_save(status), kRecords) << status.str();
  const std::int32_t half = kBase + kRecords / 2;
  ASSERT_EQ(cache.cache_load_group("news.example", "alt.binaries.big", half, status), 0);
  EXPECT_EQ(cache.record_count(), static_cast<std::size_t>(kRecords - kRecords / 2));
  EXPECT_EQ(cache.cache_lowest_article(), half);
  ASSERT_EQ(cache.cache_first_record(h), 0);
  expect_record(h, half);
}

}  // namespace
}  // namespace qel
