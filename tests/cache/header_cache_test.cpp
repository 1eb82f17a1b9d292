#include "cache/header_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel {
namespace {

struct CacheFixture : ::testing::Test {
  test::TempDir dir;
  HeaderCache cache;
  BoundedText status{32768};

  void SetUp() override {
    cache.settings.cache_enabled = 1;
    cache.settings.cache_directory = dir.path().string();
  }

  std::vector<std::int32_t> walk() {
    std::vector<std::int32_t> numbers;
    CachedHeader h;
    for (int r = cache.cache_first_record(h); r == 0; r = cache.cache_next_record(h)) {
      numbers.push_back(h.article_number);
    }
    return numbers;
  }
};

TEST(CacheRecord, ReadsLikeTheScanPattern) {
  CachedHeader h;
  ASSERT_EQ(read_cache_record("12 <id> 5 Part (1/3) x.jpg", h), 1);
  EXPECT_EQ(h.article_number, 12);
  EXPECT_EQ(h.message_id, "<id>");
  EXPECT_EQ(h.line_count, 5);
  EXPECT_EQ(h.subject, "Part (1/3) x.jpg");
  // An empty message-id leaves two blanks: the line count is read as the id, and the
  // subject's first word is not a number, so it does not read.
  EXPECT_EQ(read_cache_record("12  1000 subject words", h), 0);
  EXPECT_EQ(read_cache_record("abc", h), 0);
  EXPECT_EQ(read_cache_record("", h), 0);
  EXPECT_EQ(read_cache_record("99999999999 <id> 5 s", h), 0);
  ASSERT_EQ(read_cache_record("7 <a> 3 ", h), 1);
  EXPECT_EQ(h.subject, "");
}

// Records this program writes take a short way; anything else the "%d %s %d" reading. Both
// must read the same: the table holds the lines where the short way has to give up.
TEST(CacheRecord, UnusualSpacingSignsAndLongNumbersReadAsTheScanPattern) {
  struct Case {
    std::string_view line;
    int result;
    std::int32_t number, lines;
    std::string_view id, subject;
  };
  const Case cases[] = {
      {"123456789 <a> 987654321 s", 1, 123456789, 987654321, "<a>", "s"},
      {"1234567890 <a> 5 s", 1, 1234567890, 5, "<a>", "s"},
      {"2147483648 <a> 5 s", 0, 0, 0, "", ""},
      {"5 <a> 1234567890 s t", 1, 5, 1234567890, "<a>", "s t"},
      {"0000000000012 <a> 3 s", 1, 12, 3, "<a>", "s"},
      {"+5 <a> 3 s", 1, 5, 3, "<a>", "s"},
      {"-5 <a> -3 s", 1, -5, -3, "<a>", "s"},
      {" 5 <a> 3 s", 1, 5, 3, "<a>", "s"},
      {"5\t<a>\t3\ts", 1, 5, 3, "<a>", "s"},
      {"5 <a>\v3   \t s", 1, 5, 3, "<a>", "s"},
      {"5  <a> 3 s", 1, 5, 3, "<a>", "s"},
      {"5 <a> 3", 1, 5, 3, "<a>", ""},
      {"5 <a> 3x s", 1, 5, 3, "<a>", "x s"},
      {"5 <a>", 0, 0, 0, "", ""},
      {"5x <a> 3 s", 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    CachedHeader h;
    ASSERT_EQ(read_cache_record(c.line, h), c.result) << c.line;
    if (c.result == 0) continue;
    EXPECT_EQ(h.article_number, c.number) << c.line;
    EXPECT_EQ(h.message_id, c.id) << c.line;
    EXPECT_EQ(h.line_count, c.lines) << c.line;
    EXPECT_EQ(h.subject, c.subject) << c.line;
  }
}

TEST(CacheRecord, FormatTurnsLineBreaksIntoBlanksAndCuts) {
  EXPECT_EQ(format_cache_record(5, "<m>", 10, "a\r\nb"), "5 <m> 10 a  b");
  EXPECT_EQ(format_cache_record(5, "", 1000, "s"), "5  1000 s");
  EXPECT_EQ(format_cache_record(1, "<m>", 1, std::string(5000, 'x')).size(), kCacheLineMax);
  EXPECT_EQ(cache_file_name("/c", "server1", "alt.test"), "/c/~~~QEL_CACHE_server1_alt.test");
}

// Headers whose record could not be read back (no message-id, as from XHDR) stay out of the
// cache, so they neither vanish nor move the highest article that later scans start above.
TEST_F(CacheFixture, HeadersWithoutAReadableMessageIdAreNotCached) {
  cache.cache_add_header(10, "<10>", 1, "s");
  cache.cache_add_header(20, "", 1000, "from XHDR (1/2)");
  cache.cache_add_header(30, "<a b>", 5, "id with a blank");
  EXPECT_EQ(cache.record_count(), 1u);
  EXPECT_EQ(cache.cache_highest_article(), 10);
  CachedHeader h;
  ASSERT_EQ(cache.cache_first_record(h), 0);
  EXPECT_EQ(h.article_number, 10);
  EXPECT_EQ(cache.cache_next_record(h), -1);
}

TEST_F(CacheFixture, InsertKeepsOrderAndReplacesEqualNumbers) {
  for (int n : {10, 20, 30, 40}) cache.cache_add_header(n, "<" + std::to_string(n) + ">", 1, "s");
  cache.cache_add_header(20, "<new>", 2, "again");
  cache.cache_add_header(5, "<5>", 1, "s");
  cache.cache_add_header(25, "<25>", 1, "s");
  EXPECT_EQ(walk(), (std::vector<std::int32_t>{5, 10, 20, 25, 30, 40}));
  CachedHeader h;
  cache.cache_first_record(h);
  cache.cache_next_record(h);
  cache.cache_next_record(h);
  EXPECT_EQ(h.message_id, "<new>");
  EXPECT_EQ(h.subject, "again");
  EXPECT_EQ(cache.cache_lowest_article(), 5);
  EXPECT_EQ(cache.cache_highest_article(), 40);
}

TEST_F(CacheFixture, WalkSkipsRecordsThatDoNotRead) {
  cache.cache_add_header(1, "<a>", 1, "one");
  cache.cache_add_header(2, "", 1000, "from xhdr");
  cache.cache_add_header(3, "<c>", 1, "three");
  EXPECT_EQ(walk(), (std::vector<std::int32_t>{1, 3}));
}

TEST_F(CacheFixture, SaveAndLoadRoundTripAndDropBelowTheGroupsFirstArticle) {
  ASSERT_EQ(cache.cache_load_group("server1", "alt.test", 1, status), 0);
  for (int n = 990; n < 1010; ++n) cache.cache_add_header(n, "<id>", n, "sub ject\r\n");
  EXPECT_EQ(cache.cache_save(status), 20);
  EXPECT_EQ(cache.record_count(), 0u);
  const auto file = dir / "~~~QEL_CACHE_server1_alt.test";
  EXPECT_EQ(test::read_file(file).substr(0, 25), "990 <id> 990 sub ject  \r\n");

  ASSERT_EQ(cache.cache_load_group("server1", "alt.test", 1000, status), 0);
  EXPECT_EQ(cache.cache_lowest_article(), 1000);
  EXPECT_EQ(cache.record_count(), 10u);
  EXPECT_TRUE(status.empty());
}

TEST_F(CacheFixture, ReadsLfOnlyFilesAndDropsJunkAndCutRecords) {
  // "abc" is no record; the last line lacks its line end: the file was cut inside it.
  const auto file = dir / "~~~QEL_CACHE_s_g";
  test::write_file(file, "3 <c> 1 three\nabc\n1 <a> 1 one\r\n\n2 <b> 1 two");
  ASSERT_EQ(cache.cache_read_file(file.string(), status), 0);
  EXPECT_EQ(walk(), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(cache.dropped_unreadable(), 2);
  CachedHeader h;
  cache.cache_first_record(h);
  EXPECT_EQ(h.subject, "one");
}

TEST_F(CacheFixture, LoadingTheNextGroupSavesThePrevious) {
  cache.cache_load_group("s", "g1", 1, status);
  cache.cache_add_header(1, "<a>", 1, "x");
  cache.cache_load_group("s", "g2", 1, status);
  EXPECT_EQ(test::read_file(dir / "~~~QEL_CACHE_s_g1"), "1 <a> 1 x\r\n");
  EXPECT_EQ(cache.record_count(), 0u);
}

TEST_F(CacheFixture, SavingAgainWithNothingNewKeepsTheFileAndItsCount) {
  // The run saves a group's headers once its scan is done and again at its end.
  cache.cache_load_group("s", "g", 1, status);
  for (int n = 1; n <= 3; ++n) cache.cache_add_header(n, "<a>", n, "x");
  ASSERT_EQ(cache.cache_save(status), 3);
  const auto file = dir / "~~~QEL_CACHE_s_g";
  const std::string saved = test::read_file(file);
  EXPECT_EQ(cache.cache_save(status), 3);
  EXPECT_EQ(test::read_file(file), saved);
  // The group read again holds them all.
  cache.cache_load_group("s", "g", 1, status);
  EXPECT_EQ(cache.record_count(), 3u);
  // The next group starts afresh: nothing of the last save's count carries over.
  cache.cache_load_group("s", "empty", 1, status);
  EXPECT_EQ(cache.cache_save(status), 0);
}

TEST_F(CacheFixture, ErrorsAndDisabledCache) {
  cache.settings.cache_directory.clear();
  EXPECT_EQ(cache.cache_load_group("s", "g", 1, status), -1);
  EXPECT_EQ(status.str(), "No Cache Dir Found");

  HeaderCache fresh;
  fresh.settings.cache_enabled = 1;
  fresh.cache_add_header(1, "<a>", 1, "x");
  status.clear();
  EXPECT_EQ(fresh.cache_save(status), 0);
  EXPECT_EQ(status.str(), "No cache file set");

  HeaderCache off;
  EXPECT_EQ(off.cache_load_group("s", "g", 1, status), 0);
  EXPECT_EQ(off.record_count(), 0u);
}

TEST_F(CacheFixture, AGroupNameWithASlashNamesNoCacheFile) {
  // Even where the folder its name starts with exists, nothing is read or written through it.
  std::filesystem::create_directory(dir / "~~~QEL_CACHE_s_x");
  std::filesystem::create_directory(dir / "sub");
  test::write_file(dir / "sub" / "victim", "1 <a> 1 mine\r\n");
  EXPECT_EQ(cache.cache_load_group("s", "x/../sub/victim", 1, status), 0);
  EXPECT_EQ(cache.record_count(), 0u);
  cache.cache_add_header(2, "<b>", 1, "new");
  status.clear();
  EXPECT_EQ(cache.cache_save(status), 0);
  EXPECT_EQ(status.str(), "Cannot open " + (dir / "~~~QEL_CACHE_s_x/../sub/victim").string() +
                              " for output (Invalid argument)");
  EXPECT_EQ(test::read_file(dir / "sub" / "victim"), "1 <a> 1 mine\r\n");
}

TEST_F(CacheFixture, FailedSaveKeepsTheOldFile) {
  const auto file = dir / "~~~QEL_CACHE_s_g";
  test::write_file(file, "1 <a> 1 old\r\n");
  cache.cache_read_file(file.string(), status);
  cache.cache_add_header(2, "<b>", 1, "new");
  cache.cache_save(status);
  // A folder that cannot take the temporary file.
  cache.settings.cache_directory = (dir / "missing").string();
  cache.cache_read_file((dir / "missing" / "~~~QEL_CACHE_s_g").string(), status);
  cache.cache_add_header(3, "<c>", 1, "x");
  status.clear();
  EXPECT_EQ(cache.cache_save(status), 0);
  EXPECT_EQ(status.str().rfind("Cannot open " + (dir / "missing" / "~~~QEL_CACHE_s_g").string() +
                                   " for output (No such file or directory)",
                               0),
            0u);
  EXPECT_EQ(test::read_file(file), "1 <a> 1 old\r\n2 <b> 1 new\r\n");
  // Nothing but the cache file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(CacheFixture, HeaderCountLimitAppliesWhenSaving) {
  cache.settings.cache_radio = 1;
  cache.settings.cache_limit_count = 15;
  cache.cache_load_group("s", "g", 1, status);
  for (int n = 1; n <= 20; ++n) cache.cache_add_header(n, "<i>", 1, "s");
  EXPECT_EQ(cache.cache_save(status), 15);
  cache.cache_load_group("s", "g", 1, status);
  EXPECT_EQ(cache.cache_lowest_article(), 6);
}

TEST_F(CacheFixture, PlantedLinkIsNotFollowed) {
  const auto outside = dir / "outside.txt";
  test::write_file(outside, "5 <x> 1 secret\r\n");
  std::filesystem::create_symlink(outside, dir / "~~~QEL_CACHE_s_g");
  cache.cache_load_group("s", "g", 1, status);
  EXPECT_EQ(cache.record_count(), 0u);
  cache.cache_add_header(1, "<a>", 1, "x");
  cache.cache_save(status);
  EXPECT_EQ(test::read_file(outside), "5 <x> 1 secret\r\n");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A cache file and its size companion as the version before the records moved out of memory
// wrote them (a `qel-cli --list` scan of 300 generated overview lines). They read the same
// and are written back byte for byte.
TEST(CacheWrittenBefore, IsReadWholeAndWrittenBackTheSame) {
  const std::filesystem::path fixtures =
      std::filesystem::path(test::kSourceDir) / "tests/cache/data/written-before";
  const std::string name = "127.0.0.1_alt.binaries.scale";
  const std::string cache_bytes = test::read_file(fixtures / ("~~~QEL_CACHE_" + name));
  const std::string sizes_bytes = test::read_file(fixtures / ("~~~QEL_BYTES_" + name));
  ASSERT_FALSE(cache_bytes.empty());
  ASSERT_FALSE(sizes_bytes.empty());
  test::TempDir dir;
  test::write_file(dir / ("~~~QEL_CACHE_" + name), cache_bytes);
  test::write_file(dir / ("~~~QEL_BYTES_" + name), sizes_bytes);

  // The lines as the file holds them, read on their own.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < cache_bytes.size();) {
    const std::size_t end = cache_bytes.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(cache_bytes.substr(at, end - at));
    at = end + 2;
  }

  HeaderCache cache;
  cache.settings.cache_enabled = 1;
  cache.settings.cache_directory = dir.path().string();
  BoundedText status(32768);
  ASSERT_EQ(cache.cache_load_group("127.0.0.1", "alt.binaries.scale", 1, status), 0);
  EXPECT_TRUE(status.empty()) << status.str();
  EXPECT_EQ(cache.record_count(), lines.size());
  // Every overview line had a size: the companion gives all of them back.
  EXPECT_EQ(cache.sized_record_count(), lines.size());
  CachedHeader h;
  std::size_t i = 0;
  for (int r = cache.cache_first_record(h); r == 0; r = cache.cache_next_record(h), ++i) {
    ASSERT_LT(i, lines.size());
    CachedHeader expected;
    ASSERT_EQ(read_cache_record(lines[i], expected), 1) << lines[i];
    EXPECT_EQ(h.article_number, expected.article_number);
    EXPECT_EQ(h.message_id, expected.message_id);
    EXPECT_EQ(h.line_count, expected.line_count);
    EXPECT_EQ(h.subject, expected.subject);
    EXPECT_GT(h.bytes, 0u);
  }
  EXPECT_EQ(i, lines.size());

  EXPECT_EQ(cache.cache_save(status), static_cast<int>(lines.size()));
  EXPECT_EQ(test::read_file(dir / ("~~~QEL_CACHE_" + name)), cache_bytes);
  EXPECT_EQ(test::read_file(dir / ("~~~QEL_BYTES_" + name)), sizes_bytes);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Headers spilled in order become the cache file as they are; any other history (a header
// fetched twice, one older than the rest, records read from the old file) writes it anew.
// Both give the same bytes.
TEST_F(CacheFixture, SavedFileIsTheSameWhetherTheSpillIsKeptOrWrittenAgain) {
  struct Case {
    std::vector<std::int32_t> adds;  // in this order; a number again replaces its record
    bool reload_first;               // saved once and read back before the adds
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, false},
      {{1, 2, 2, 3, 4, 5}, false},
      {{2, 3, 4, 5, 1}, false},
      {{4, 5}, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
    if (c.reload_first) {
      for (int n : {1, 2, 3}) cache.cache_add_header(n, "<" + std::to_string(n) + ">", n, "x");
      ASSERT_EQ(cache.cache_save(status), 3);
      ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
    }
    for (int n : c.adds) cache.cache_add_header(n, "<" + std::to_string(n) + ">", n, "x");
    EXPECT_EQ(cache.cache_save(status), 5);
    std::string expected;
    for (int n = 1; n <= 5; ++n) {
      expected += format_cache_record(n, "<" + std::to_string(n) + ">", n, "x") + "\r\n";
    }
    EXPECT_EQ(test::read_file(dir / "~~~QEL_CACHE_s_g"), expected);
    std::filesystem::remove(dir / "~~~QEL_CACHE_s_g");
  }
  // No temporary file is left beside the cache.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("~~~QEL_")) << entry.path();
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A group read from its cache and saved with nothing changed keeps its file, dated as if
// written again; anything that would change a byte (line ends, junk, records dropped or added,
// another file put under the name since) writes it anew.
TEST_F(CacheFixture, SavingLeavesAnUnchangedFileAndWritesAnyOtherAnew) {
  const std::string clean = "1 <a> 200 one\r\n2 <b> 300 two\r\n";
  struct Case {
    const char* what;
    std::string file;
    std::int32_t first_article;
    bool add_third;
    bool replaced_on_disk;
    std::string expected;
  };
  const Case cases[] = {
      {"unchanged", clean, 1, false, false, clean},
      {"LF only", "1 <a> 200 one\n2 <b> 300 two\n", 1, false, false, clean},
      {"junk line", "1 <a> 200 one\r\njunk\r\n2 <b> 300 two\r\n", 1, false, false, clean},
      {"dropped below the first article", clean, 2, false, false, "2 <b> 300 two\r\n"},
      {"header added", clean, 1, true, false, clean + "3 <c> 400 three\r\n"},
      {"replaced on disk", clean, 1, false, true, clean},
      {"number twice", "1 <x> 9 old\r\n" + clean, 1, false, false, clean},
      {"out of order", "2 <b> 300 two\r\n1 <a> 200 one\r\n", 1, false, false, clean},
      {"overlong line", clean + "3 <c> 1 " + std::string(3000, 'x') + "\r\n", 1, false, false,
       clean + "3 <c> 1 " + std::string(kCacheLineMax - 8, 'x') + "\r\n"},
  };
  const auto file = dir / "~~~QEL_CACHE_s_g";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(file, c.file);
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    ASSERT_EQ(cache.cache_load_group("s", "g", c.first_article, status), 0);
    if (c.add_third) cache.cache_add_header(3, "<c>", 400, "three");
    if (c.replaced_on_disk) {
      std::filesystem::remove(file);
      test::write_file(file, "9 <z> 1 other writer\r\n");
    }
    EXPECT_EQ(cache.cache_save(status),
              static_cast<int>(std::count(c.expected.begin(), c.expected.end(), '\n')));
    EXPECT_EQ(test::read_file(file), c.expected);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
  }
  // The sizes of an unchanged file stay in their companion; one removed meanwhile is written
  // again.
  const auto companion = dir / "~~~QEL_BYTES_s_g";
  std::filesystem::remove(file);
  ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
  cache.cache_add_header(1, "<a>", 200, "one", 5000);
  cache.cache_add_header(2, "<b>", 300, "two", 6000);
  ASSERT_EQ(cache.cache_save(status), 2);
  const std::string sizes = test::read_file(companion);
  ASSERT_FALSE(sizes.empty());
  for (bool remove_companion : {false, true}) {
    ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
    EXPECT_EQ(cache.sized_record_count(), 2u);
    if (remove_companion) std::filesystem::remove(companion);
    EXPECT_EQ(cache.cache_save(status), 2);
    EXPECT_EQ(test::read_file(file), clean);
    EXPECT_EQ(test::read_file(companion), sizes) << remove_companion;
  }

  // A companion whose sizes were not used is not kept beside the unchanged file.
  test::write_file(file, clean);
  test::write_file(dir / "~~~QEL_BYTES_s_g", "QELBYTES damaged");
  ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
  EXPECT_EQ(cache.cache_save(status), 2);
  EXPECT_EQ(test::read_file(file), clean);
  EXPECT_FALSE(std::filesystem::exists(dir / "~~~QEL_BYTES_s_g"));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Records read from a file as written and headers fetched in order are held compactly;
// anything else (a number again, one below the last, a count limit or the group's first
// article cutting into them, a walk) must still give the records and sizes a plain sorted list
// would. Checked against such a list over seeded random orders.
TEST_F(CacheFixture, RecordsFetchedInAnyOrderSaveAndReadBackAsASortedList) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::map<std::int32_t, std::pair<std::string, std::uint32_t>> model;
    ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
    const int cached = static_cast<int>(random() % 3) * 20;
    for (int n = 1; n <= cached; ++n) {
      cache.cache_add_header(n, "<c" + std::to_string(n) + ">", n, "x", n % 2 == 0 ? 0 : 900 + n);
    }
    if (cached > 0) {
      ASSERT_EQ(cache.cache_save(status), cached);
      ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
      for (int n = 1; n <= cached; ++n) {
        model[n] = {"<c" + std::to_string(n) + ">", n % 2 == 0 ? 0u : 900u + n};
      }
    }
    std::int32_t next = cached + 1;
    const int adds = 1 + static_cast<int>(random() % 200);
    for (int i = 0; i < adds; ++i) {
      std::int32_t n = next;
      // Every other round fetches in order only, as a scan does.
      switch (round % 2 == 0 ? 2 : random() % 40) {
        case 0:
          n = 1 + static_cast<std::int32_t>(random() % static_cast<unsigned>(next));
          break;
        case 1:
          n = next - 1;
          break;
        default:
          next += 1 + static_cast<std::int32_t>(random() % 3);
      }
      if (n < 1) n = 1;
      const std::string id = "<" + std::to_string(n) + "." + std::to_string(i) + ">";
      const std::uint32_t bytes = random() % 4 == 0 ? 0 : 1000 + static_cast<std::uint32_t>(i);
      cache.cache_add_header(n, id, 7, "subject " + std::to_string(i), bytes);
      model[n] = {id, bytes};
    }
    EXPECT_EQ(cache.record_count(), model.size());
    EXPECT_EQ(cache.cache_lowest_article(), model.begin()->first);
    EXPECT_EQ(cache.cache_highest_article(), model.rbegin()->first);
    if (round % 3 == 1) {
      cache.settings.cache_radio = 1;
      cache.settings.cache_limit_count = static_cast<std::int32_t>(random() % (model.size() + 5));
      while (model.size() > static_cast<std::size_t>(cache.settings.cache_limit_count)) {
        model.erase(model.begin());
      }
    } else if (round % 3 == 2) {
      // A walk before the save sees them all in order.
      EXPECT_EQ(walk().size(), model.size());
    }
    EXPECT_EQ(cache.cache_save(status), static_cast<int>(model.size()));
    cache.settings.cache_radio = 0;
    // The group's first article may have moved up past some of them.
    const std::int32_t first =
        round % 4 == 3 ? 1 + static_cast<std::int32_t>(random() % (next + 2)) : 1;
    ASSERT_EQ(cache.cache_load_group("s", "g", first, status), 0);
    EXPECT_TRUE(status.empty()) << status.view();
    model.erase(model.begin(), model.lower_bound(first));
    EXPECT_EQ(cache.record_count(), model.size());
    if (!model.empty()) {
      EXPECT_EQ(cache.cache_lowest_article(), model.begin()->first);
    }
    std::vector<std::tuple<std::int32_t, std::string, std::uint32_t>> got, want;
    CachedHeader h;
    for (int r = cache.cache_first_record(h); r == 0; r = cache.cache_next_record(h)) {
      got.emplace_back(h.article_number, std::string(h.message_id), h.bytes);
    }
    for (const auto& [n, record] : model) want.emplace_back(n, record.first, record.second);
    EXPECT_EQ(got, want);
    cache.cache_delete_all();
  }
}

// Numbers after blanks or a plus sign (a file written by hand or another version) read as the
// record reads them, whether the file's records are cut, sorted in among new ones or limited.
TEST_F(CacheFixture, RecordsWrittenByHandKeepTheirNumbers) {
  const std::string file = "  7 <a> 3 spaced\r\n+9 <p> 1 plus\r\n10 <q> 1 z\r\n";
  struct Case {
    std::int32_t first_article;
    std::int32_t add;          // 0: none
    std::int32_t count_limit;  // 0: none
    std::vector<std::int32_t> saved;
  };
  const Case cases[] = {
      {1, 0, 0, {7, 9, 10}}, {8, 0, 0, {9, 10}},      {1, 8, 0, {7, 8, 9, 10}},
      {1, 0, 2, {9, 10}},    {1, 11, 3, {9, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_article * 100 + c.add);
    test::write_file(dir / "~~~QEL_CACHE_s_g", file);
    ASSERT_EQ(cache.cache_load_group("s", "g", c.first_article, status), 0);
    if (c.add != 0) cache.cache_add_header(c.add, "<n>", 1, "new");
    cache.settings.cache_radio = c.count_limit != 0 ? 1 : 0;
    cache.settings.cache_limit_count = c.count_limit;
    EXPECT_EQ(cache.cache_save(status), static_cast<int>(c.saved.size()));
    cache.settings.cache_radio = 0;
    ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
    EXPECT_EQ(walk(), c.saved);
    // Nothing held when the next case writes the file.
    cache.cache_save(status);
  }
}

// A spill that stops taking writes part way (here: the file size limit) keeps the headers
// fetched in order whose lines reached the file whole, and they save and read back.
TEST_F(CacheFixture, SpillFailingPartWayKeepsTheHeadersWrittenWhole) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < (3u << 20)) GTEST_SKIP();
  ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 3u << 19;  // one and a half spill blocks
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string subject(80, 's');
  for (int n = 1; n <= 30000; ++n) {
    cache.cache_add_header(n, "<" + std::to_string(n) + "@x>", 10, subject, 1000);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(cache.spill_error(), EFBIG);
  const std::size_t kept = cache.record_count();
  EXPECT_GT(kept, 1000u);
  EXPECT_LT(kept, 20000u);
  EXPECT_EQ(cache.cache_highest_article(), static_cast<std::int32_t>(kept));
  EXPECT_EQ(cache.sized_record_count(), kept);
  EXPECT_EQ(cache.cache_save(status), static_cast<int>(kept));
  ASSERT_EQ(cache.cache_load_group("s", "g", 1, status), 0);
  const std::vector<std::int32_t> numbers = walk();
  ASSERT_EQ(numbers.size(), kept);
  EXPECT_EQ(numbers.back(), static_cast<std::int32_t>(kept));
}

}  // namespace
}  // namespace qel
