#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>

#include "cache/header_cache.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

struct Maintenance : ::testing::Test {
  test::TempDir dir;
  HeaderCache cache;
  BoundedText status{32768};

  void SetUp() override {
    cache.settings.cache_enabled = 1;
    cache.settings.cache_directory = dir.path().string();
  }

  std::filesystem::path make_file(const std::string& group, std::uint64_t bytes, int days_old) {
    const auto path = dir / ("~~~QEL_CACHE_s_" + group);
    test::write_file(path, "");
    std::filesystem::resize_file(path, bytes);
    set_age(path, days_old * 86400);
    return path;
  }

  static void set_age(const std::filesystem::path& path, std::int64_t seconds_old) {
    const std::time_t t = std::time(nullptr) - seconds_old;
    struct timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
};

TEST_F(Maintenance, SizeLimitDeletesTheOldestFilesFirst) {
  cache.settings.cache_radio = 2;
  cache.settings.cache_limit_meg = 10;
  const auto a = make_file("a", 6 << 20, 3);
  const auto b = make_file("b", 5 << 20, 2);
  const auto c = make_file("c", 4 << 20, 1);
  test::write_file(dir / "unrelated.txt", std::string(100, 'x'));
  EXPECT_EQ(cache.cache_enforce_limits(status), 0);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_TRUE(std::filesystem::exists(c));
  EXPECT_TRUE(std::filesystem::exists(dir / "unrelated.txt"));
}

TEST_F(Maintenance, SizeLimitCutsTheLastFileFromItsLowestArticles) {
  cache.settings.cache_radio = 2;
  cache.settings.cache_limit_meg = 1;
  const auto path = dir / "~~~QEL_CACHE_s_g";
  std::string content;
  const std::string subject(88, 's');
  int n = 0;
  while (content.size() < 3u << 20) {
    ++n;
    content += std::to_string(n) + " <id> 1 " + subject + "\r\n";
  }
  test::write_file(path, content);
  cache.cache_enforce_limits(status);
  const std::string cut = test::read_file(path);
  EXPECT_LE(cut.size(), 1u << 20);
  EXPECT_GT(cut.size(), (1u << 20) - 200);
  // The highest article is kept.
  EXPECT_NE(cut.find("\n" + std::to_string(n) + " <id>"), std::string::npos);
  EXPECT_EQ(cut.find("\n1 <id>"), std::string::npos);
}

TEST_F(Maintenance, ExpiryDeletesFilesOlderThanTheirDays) {
  cache.settings.cache_expire = 1;
  cache.settings.cache_expire_days = 45;
  const auto old_file = make_file("old", 10, 46);
  const auto young_file = make_file("young", 10, 44);
  cache.cache_expire_files(status);
  EXPECT_EQ(status.str(), "deleted ~~~QEL_CACHE_s_old\r\n");
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(std::filesystem::exists(young_file));

  cache.settings.cache_expire = 0;
  make_file("old2", 10, 100);
  cache.cache_expire_files(status);
  EXPECT_TRUE(status.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "~~~QEL_CACHE_s_old2"));
}

TEST_F(Maintenance, DeleteAllCountsSuccessesAndFailures) {
  EXPECT_EQ(cache.cache_delete_all(), "");
  make_file("a", 1, 0);
  make_file("b", 1, 0);
  // An entry that cannot be deleted: a non-empty folder under the cache prefix.
  std::filesystem::create_directories(dir / "~~~QEL_CACHE_s_c" / "inside");
  EXPECT_EQ(cache.cache_delete_all(), "2 files deleted, 1 deletes failed");
  cache.settings.cache_directory.clear();
  EXPECT_EQ(cache.cache_delete_all(), "Cache Directory Required, when caching active");
}

TEST_F(Maintenance, CountLimitKeepsTheHighestArticles) {
  cache.settings.cache_limit_count = 3;
  for (int n = 1; n <= 5; ++n) cache.cache_add_header(n, "<i>", 1, "s");
  cache.cache_trim_count();
  EXPECT_EQ(cache.record_count(), 3u);
  EXPECT_EQ(cache.cache_lowest_article(), 3);
}

}  // namespace
}  // namespace qel
