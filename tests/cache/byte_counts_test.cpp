// The article sizes kept in the companion file beside each cache file.
#include "cache/byte_counts.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "cache/header_cache.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

struct ByteCounts : ::testing::Test {
  test::TempDir dir;
  HeaderCache cache;
  BoundedText status{32768};
  fs::path cache_file;
  fs::path companion;

  void SetUp() override {
    cache.settings.cache_enabled = 1;
    cache.settings.cache_directory = dir.path().string();
    cache_file = dir / "~~~QEL_CACHE_s_alt.test";
    companion = dir / "~~~QEL_BYTES_s_alt.test";
  }

  // Articles 1..5; 3 came from a source without sizes.
  void save_five() {
    ASSERT_EQ(cache.cache_load_group("s", "alt.test", 1, status), 0);
    for (int n = 1; n <= 5; ++n) {
      cache.cache_add_header(n, "<" + std::to_string(n) + "@x>", 100 * n, "file (1/1)",
                             n == 3 ? 0 : 1000u * n);
    }
    ASSERT_EQ(cache.cache_save(status), 5);
    ASSERT_TRUE(status.empty()) << status.str();
  }

  std::map<std::int32_t, std::uint32_t> load() {
    status.clear();
    EXPECT_EQ(cache.cache_load_group("s", "alt.test", 1, status), 0);
    std::map<std::int32_t, std::uint32_t> sizes;
    CachedHeader h;
    for (int r = cache.cache_first_record(h); r == 0; r = cache.cache_next_record(h)) {
      sizes[h.article_number] = h.bytes;
    }
    return sizes;
  }

  static void set_age(const fs::path& path, int days_old) {
    const std::time_t t = std::time(nullptr) - days_old * 86400;
    struct timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
};

const std::map<std::int32_t, std::uint32_t> kSaved = {
    {1, 1000}, {2, 2000}, {3, 0}, {4, 4000}, {5, 5000}};
const std::map<std::int32_t, std::uint32_t> kUnknown = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};

TEST(ByteCountFile, NamedBesideItsCacheFileUnderItsOwnPrefix) {
  EXPECT_EQ(byte_count_file_name("/c/~~~QEL_CACHE_s_alt.test"), "/c/~~~QEL_BYTES_s_alt.test");
  EXPECT_EQ(byte_count_file_name("~~~QEL_CACHE_a_b"), "~~~QEL_BYTES_a_b");
  EXPECT_EQ(byte_count_file_name("/c/other"), "");
  EXPECT_EQ(byte_count_file_name("/~~~QEL_CACHE_x/other"), "");
  // The hash is part of the file format: fixed values, whatever the machine.
  EXPECT_EQ(message_id_hash(""), 0x188ae250u);
  EXPECT_EQ(message_id_hash("<1>"), 0xa1d1d50fu);
  EXPECT_EQ(message_id_hash("<part1of77.abcdef@news.example.com>"), 0x668f0195u);
}

TEST_F(ByteCounts, SizesRoundTripWhileTheCacheFileStaysAsItWas) {
  save_five();
  // The cache file's records are exactly those of a cache without sizes.
  EXPECT_EQ(test::read_file(cache_file).substr(0, 24), "1 <1@x> 100 file (1/1)\r\n");
  // Header, four entries (the unknown size is left out), CRC.
  EXPECT_EQ(fs::file_size(companion), 16u + 4 * 12 + 4);
  EXPECT_EQ(load(), kSaved);
  EXPECT_TRUE(status.empty()) << status.str();

  // A header fetched again brings its new size; saved and read again, it stays.
  cache.cache_add_header(2, "<2@x>", 200, "file (1/1)", 2222);
  cache.cache_add_header(6, "<6@x>", 600, "file (1/1)", 6000);
  EXPECT_EQ(cache.cache_save(status), 6);
  auto expected = kSaved;
  expected[2] = 2222;
  expected[6] = 6000;
  EXPECT_EQ(load(), expected);
  // The group's first article drops the records and their sizes alike.
  status.clear();
  cache.cache_load_group("s", "alt.test", 4, status);
  CachedHeader h;
  ASSERT_EQ(cache.cache_first_record(h), 0);
  EXPECT_EQ(h.article_number, 4);
  EXPECT_EQ(h.bytes, 4000u);
}

TEST_F(ByteCounts, ACacheWithoutCompanionReadsWithSizesUnknown) {
  // As written before sizes were kept, or by another version.
  test::write_file(cache_file, "1 <1@x> 100 a\r\n2 <2@x> 200 b\r\n");
  EXPECT_EQ(load(), (std::map<std::int32_t, std::uint32_t>{{1, 0}, {2, 0}}));
  EXPECT_TRUE(status.empty()) << status.str();
  EXPECT_EQ(cache.cache_save(status), 2);
  EXPECT_FALSE(fs::exists(companion));

  // Sizes that are all unknown leave no companion behind, not even an old one.
  save_five();
  ASSERT_TRUE(fs::exists(companion));
  cache.cache_load_group("s", "alt.test", 1, status);
  cache.cache_drop_below(100);
  cache.cache_add_header(100, "<100@x>", 1, "xhdr gave no size");
  EXPECT_EQ(cache.cache_save(status), 1);
  EXPECT_FALSE(fs::exists(companion));
}

// Every way a companion can be wrong: it is ignored whole, with one line naming it and why,
// and the cache itself is read as usual.
TEST_F(ByteCounts, ADamagedOrMismatchedCompanionIsIgnored) {
  const auto set_u32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(std::string& companion, std::string& cache)> change;
    const char* reason;
  } cases[] = {
      {"empty", [](std::string& c, std::string&) { c.clear(); }, "not a byte count file"},
      {"other magic", [](std::string& c, std::string&) { c[0] = 'X'; }, "not a byte count file"},
      {"header cut", [](std::string& c, std::string&) { c.resize(12); }, "cut short"},
      {"entries cut", [](std::string& c, std::string&) { c.resize(16 + 12 + 5); }, "cut short"},
      {"no CRC", [](std::string& c, std::string&) { c.resize(c.size() - 2); }, "cut short"},
      {"longer than its count", [](std::string& c, std::string&) { c += '\0'; },
       "longer than its count"},
      {"a count far beyond the file",
       [&](std::string& c, std::string&) { set_u32(c, 12, 0xFFFFFFFFu); }, "cut short"},
      {"a count below the file", [&](std::string& c, std::string&) { set_u32(c, 12, 3); },
       "longer than its count"},
      {"newer version", [&](std::string& c, std::string&) { set_u32(c, 8, 2); },
       "version 2 not known"},
      {"a size changed", [](std::string& c, std::string&) { c[16 + 12 + 4] ^= 1; }, "damaged"},
      {"a zero size", [&](std::string& c, std::string&) { set_u32(c, 16 + 4, 0); }, "damaged"},
      {"numbers out of order", [&](std::string& c, std::string&) { set_u32(c, 16 + 12, 1); },
       "damaged"},
      // Another version rewrote the cache file: article 2 is now another article.
      {"a record replaced",
       [](std::string&, std::string& f) { f.replace(f.find("<2@x>"), 5, "<9@x>"); },
       "not written with this cache file"},
      // ... or dropped records the companion still has sizes for.
      {"a record gone", [](std::string&, std::string& f) { f.erase(0, f.find("2 <2@x>")); },
       "not written with this cache file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_five();
    std::string bytes = test::read_file(companion);
    std::string records = test::read_file(cache_file);
    c.change(bytes, records);
    test::write_file(companion, bytes);
    test::write_file(cache_file, records);
    const auto sizes = load();
    for (const auto& [number, size] : sizes) EXPECT_EQ(size, 0u) << number;
    EXPECT_GE(sizes.size(), 4u);
    EXPECT_EQ(status.str(),
              "Article sizes in " + companion.string() + " ignored (" + c.reason + ")\r\n");
    cache.cache_save(status);
  }
}

// The cache file is what matters: a companion that cannot be written is reported, and no
// stale one is left to be trusted.
TEST_F(ByteCounts, ACompanionThatCannotBeWrittenLeavesTheCacheWhole) {
  save_five();
  fs::remove(companion);
  fs::create_directories(companion / "in the way");
  cache.cache_load_group("s", "alt.test", 1, status);
  cache.cache_add_header(6, "<6@x>", 600, "file (1/1)", 6000);
  status.clear();
  EXPECT_EQ(cache.cache_save(status), 6);
  EXPECT_EQ(status.str(), "Cannot open " + companion.string() + " for output (Is a directory)\r\n");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
  const auto sizes = load();
  EXPECT_EQ(sizes.size(), 6u);
  for (const auto& [number, size] : sizes) EXPECT_EQ(size, 0u) << number;
}

TEST_F(ByteCounts, ExpiryAndDeleteAllRemoveBothFilesAndOrphans) {
  save_five();
  set_age(cache_file, 50);
  set_age(companion, 50);
  // A companion whose cache file another version deleted.
  test::write_file(dir / "~~~QEL_BYTES_s_gone", "QELBYTES");
  set_age(dir / "~~~QEL_BYTES_s_gone", 50);
  cache.settings.cache_expire = 1;
  cache.settings.cache_expire_days = 45;
  cache.cache_expire_files(status);
  EXPECT_EQ(status.str(), "deleted ~~~QEL_CACHE_s_alt.test\r\ndeleted ~~~QEL_BYTES_s_gone\r\n");
  EXPECT_FALSE(fs::exists(cache_file));
  EXPECT_FALSE(fs::exists(companion));
  EXPECT_FALSE(fs::exists(dir / "~~~QEL_BYTES_s_gone"));

  save_five();
  test::write_file(dir / "~~~QEL_BYTES_s_gone", "QELBYTES");
  EXPECT_EQ(cache.cache_delete_all(), "2 files deleted, 0 deletes failed");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 0);
}

TEST_F(ByteCounts, SizeLimitCountsAndDeletesTheCompanionWithItsFile) {
  // Two groups: the older one's files go together when the limit is exceeded.
  save_five();
  set_age(cache_file, 2);
  ASSERT_EQ(cache.cache_load_group("s", "newer", 1, status), 0);
  const std::string subject(200, 's');
  for (int n = 1; n <= 8000; ++n) cache.cache_add_header(n, "<id>", 1, subject, 100000);
  ASSERT_EQ(cache.cache_save(status), 8000);
  cache.settings.cache_radio = 2;
  cache.settings.cache_limit_meg = 1;
  EXPECT_EQ(cache.cache_enforce_limits(status), 0);
  EXPECT_FALSE(fs::exists(cache_file));
  EXPECT_FALSE(fs::exists(companion));
  // The one file left is cut so that it and its companion keep to the limit together.
  const auto newer = dir / "~~~QEL_CACHE_s_newer";
  const auto newer_sizes = dir / "~~~QEL_BYTES_s_newer";
  const auto total = fs::file_size(newer) + fs::file_size(newer_sizes);
  EXPECT_LE(total, 1u << 20);
  EXPECT_GT(total, (1u << 20) - 300);
  HeaderCache reread;
  reread.settings = cache.settings;
  status.clear();
  ASSERT_EQ(reread.cache_read_file(newer.string(), status), 0);
  EXPECT_TRUE(status.empty()) << status.str();
  CachedHeader h;
  ASSERT_EQ(reread.cache_first_record(h), 0);
  EXPECT_EQ(h.bytes, 100000u);
  EXPECT_EQ(reread.cache_highest_article(), 8000);
}

}  // namespace
}  // namespace qel
