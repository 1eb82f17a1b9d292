#include "cache/cache_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "settings/memory_profile_store.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

struct CachePage : ::testing::Test {
  test::TempDir dir;
  HeaderCache cache;
  MemoryProfileStore store;
  int questions = 0;
  bool answer = true;
  AskYesNo ask = [this](std::string_view caption, std::string_view text) {
    ++questions;
    EXPECT_EQ(caption, "Directory Create Check");
    EXPECT_EQ(text.substr(0, 22), "Do You want to create ");
    return answer;
  };

  void SetUp() override { cache.load_cache_settings(store); }
};

TEST_F(CachePage, CachingOffSavesWithoutChecks) {
  CachePageFields page = show_cache_page(cache.settings);
  page.directory.clear();
  EXPECT_TRUE(cache_page_ok(cache, page, store, ask).accepted);
  EXPECT_TRUE(store.contains(kCacheSection, "cache_enabled"));
  EXPECT_EQ(questions, 0);
}

TEST_F(CachePage, MissingDirectoryIsCreatedWhenTheAnswerIsYes) {
  CachePageFields page = show_cache_page(cache.settings);
  page.caching_enabled = true;
  page.directory = (dir / "cache" / "news").string();
  EXPECT_TRUE(cache_page_ok(cache, page, store, ask).accepted);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache" / "news"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "news" / "zzz"));
  EXPECT_EQ(store.get_string(kCacheSection, "cache_directory", ""), page.directory);

  answer = false;
  page.directory = (dir / "other").string();
  const auto check = cache_page_ok(cache, page, store, ask);
  EXPECT_FALSE(check.accepted);
  EXPECT_EQ(check.message, "Cache Directory Does not exist");
  EXPECT_EQ(check.focus, CachePageCheck::Focus::directory);
}

TEST_F(CachePage, ChecksInOrderAndCancelRestores) {
  CachePageFields page = show_cache_page(cache.settings);
  page.caching_enabled = true;
  page.directory = "";
  EXPECT_EQ(cache_page_ok(cache, page, store, ask).message,
            "Cache Directory Required, when caching active");

  page.directory = dir.path().string();
  page.radio = 1;
  page.count_text = "";
  auto check = cache_page_ok(cache, page, store, ask);
  EXPECT_EQ(check.message, "Need value for Max Headers");
  EXPECT_EQ(check.focus, CachePageCheck::Focus::count);

  // A field that is not a number keeps the old value.
  page.count_text = "abc";
  EXPECT_TRUE(cache_page_ok(cache, page, store, ask).accepted);
  EXPECT_EQ(cache.settings.cache_limit_count, 15000);

  page.radio = 2;
  page.meg_text = "";
  EXPECT_EQ(cache_page_ok(cache, page, store, ask).message,
            "Need value for total cache space in K");
  EXPECT_EQ(cache.settings.cache_radio, 2);
  cache_page_cancel(cache, store);
  EXPECT_EQ(cache.settings.cache_radio, 1);
}

// A directory that can be read and written but not entered cannot hold cache files. Root
// enters any directory, so the check is only seen as another user.
TEST_F(CachePage, DirectoryThatCannotBeEnteredIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root enters every directory";
  const std::filesystem::path locked = dir / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  CachePageFields page = show_cache_page(cache.settings);
  page.caching_enabled = true;
  page.directory = locked.string();
  EXPECT_EQ(cache_page_ok(cache, page, store, ask).message, "Cache Directory is not Writeable");
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST(CachePageEnabling, FollowsTheBoxesAndTheRadio) {
  struct Case {
    bool enabled;
    int radio;
    bool expire;
    bool options, size, count, days;
  };
  const Case cases[] = {
      {false, 2, true, false, false, false, false},  // off: nothing but the box itself
      {true, 0, false, true, false, false, false},
      {true, 1, false, true, false, true, false},
      {true, 2, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    CachePageFields page;
    page.caching_enabled = c.enabled;
    page.radio = c.radio;
    page.expire = c.expire;
    const CachePageEnabling e = cache_page_enabling(page);
    EXPECT_EQ(e.options, c.options);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.count, c.count);
    EXPECT_EQ(e.days, c.days);
  }
}

}  // namespace
}  // namespace qel
