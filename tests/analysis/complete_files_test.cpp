/*
 * Tests how complete sets are picked out of collected parts and how they are listed. The fixture's
 * add() turns compact part records into PartEntry values and feeds them to
 * FileSets::add_part_to_sets. list() then calls list_complete_files, which returns DownloadEntry
 * lines and writes per-set count lines into the bounded summary. Only a set holding every part
 * number from 1 to its total yields an entry. The entry lists article numbers, or message IDs, in
 * part order, then the summed line count and the display name. Further tests cover the freeing
 * variant, DownloadEntry's reading of its own text and StringArena after a move.
 */
#include "analysis/complete_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/string_arena.h"
#include "log_capture.h"

namespace qel {
namespace {

// One part: its part number, article number (0 when unknown), line count and message ID.
struct P {
  int n;
  int article;
  int lines;
  const char* id;
};

class CompleteFilesTest : public ::testing::Test {
 protected:
  // Adds to the fixture's own sets; the overload below can fill any FileSets, which the freeing
  // test needs for a second copy.
  void add(const std::string& key, int total, const std::vector<P>& parts, bool split = false,
           const std::string& display = "") {
    add(sets, key, total, parts, split, display);
  }
  void add(FileSets& target, const std::string& key, int total, const std::vector<P>& parts,
           bool split = false, const std::string& display = "") {
    for (const P& p : parts) {
      PartEntry e;
      e.set_key = key;
      e.display_name = display.empty() ? key : display;
      e.part_number = p.n;
      // In split mode each part claims a total equal to its own number, so the total argument is
      // ignored there.
      e.total = split ? p.n : total;
      e.binary_split = split;
      e.article_number = p.article;
      e.line_count = p.lines;
      e.message_id = p.id;
      target.add_part_to_sets(e, 0, status, nullptr);
    }
  }
  // A summary limit of 32768 matches the summary buffer, and numbers=true prefers article numbers
  // over message IDs.
  DownloadList list(int level, bool trimming = false, std::FILE* log = nullptr,
                    std::size_t limit = 32768, bool numbers = true) {
    return list_complete_files(sets, level, trimming, summary, limit, numbers, false, log);
  }
  std::vector<std::string> texts(const DownloadList& l) {
    std::vector<std::string> out;
    for (const DownloadEntry& e : l) out.push_back(e.text());
    return out;
  }

  FileSets sets;
  BoundedText status{256};
  // Collects the count lines; tests clear it between listings because it only grows.
  BoundedText summary{32768};
};

// The parts arrive as 3, 1, 2 but are listed as 1001 1002 1003; the line total is 100 + 3000 +
// 2000 = 5100. The entry shows the display name, while the summary uses the set key.
TEST_F(CompleteFilesTest, EntryListsPartsInPartOrder) {
  add("movie.avi", 3, {{3, 1003, 100, "<3>"}, {1, 1001, 3000, "<1>"}, {2, 1002, 2000, "<2>"}},
      false, "Movie.avi");
  const DownloadList l = list(0);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].text(), "   1001  1002  1003  5100 Movie.avi");
  EXPECT_EQ(summary.str(), "     3 of 3: parts found for movie.avi \r\n");
}

TEST_F(CompleteFilesTest, TheSpecimenEntry) {
  add("movie.avi", 2, {{1, 1001, 3000, "<1>"}, {2, 1002, 2000, "<2>"}}, false, "Movie.avi");
  EXPECT_EQ(texts(list(0)), std::vector<std::string>{"   1001  1002  5000 Movie.avi"});
}

TEST_F(CompleteFilesTest, CompletenessNeedsEveryPartNumber) {
  add("a.jpg", 3, {{0, 10, 5, "<0>"}, {1, 11, 5, "<1>"}, {2, 12, 5, "<2>"}});
  add("b.jpg", 3, {{1, 21, 5, "<1>"}, {2, 22, 5, "<2>"}, {5, 25, 5, "<5>"}});
  add("c.jpg", 2, {{2, 32, 5, "<2>"}, {1, 31, 5, "<1>"}, {3, 33, 5, "<3>"}});
  add("d.jpg", 0, {{4, 44, 7, "<4>"}});
  const DownloadList l = list(2);
  // a: part 0 never counts; b: part 3 is missing though three parts are held; c: complete,
  // the part above the total is left out; d: a total of 0 announces nothing to download.
  EXPECT_EQ(texts(l), (std::vector<std::string>{"   31  32  10 c.jpg"}));
  // At level 2 every set is summarised, complete or not. For c.jpg only parts 1 and 2 count, which
  // gives "2 of 2" and a line total of 5 + 5 = 10 without part 3.
  EXPECT_EQ(summary.str(),
            "     2 of 3: parts found for a.jpg \r\n"
            "     2 of 3: parts found for b.jpg \r\n"
            "     2 of 2: parts found for c.jpg \r\n"
            "     0 of 0: parts found for d.jpg \r\n");
}

TEST_F(CompleteFilesTest, LowLevelsSummariseCompleteSetsOnly) {
  add("a.jpg", 2, {{1, 11, 5, "<1>"}});
  add("b.jpg", 1, {{1, 21, 5, "<1>"}});
  // Levels 0 and 1 summarise only the complete b.jpg; with trimming on, even that is dropped.
  for (int level : {0, 1}) {
    summary.clear();
    list(level);
    EXPECT_EQ(summary.str(), "     1 of 1: parts found for b.jpg \r\n") << level;
  }
  summary.clear();
  list(1, /*trimming=*/true);
  EXPECT_EQ(summary.str(), "");
}

TEST_F(CompleteFilesTest, SummaryStaysBelowItsLimit) {
  add("a.jpg", 1, {{1, 11, 5, "<1>"}});
  add("b.jpg", 1, {{1, 21, 5, "<1>"}});
  const std::string line = "     1 of 1: parts found for a.jpg \r\n";
  // With the limit at twice the line's size, a second line would make the text exactly reach the
  // limit, so only one is kept: the text must stay strictly below the limit.
  list(0, false, nullptr, 2 * line.size());  // the second line would reach the limit
  EXPECT_EQ(summary.str(), line);
}

TEST_F(CompleteFilesTest, SplitFileIsMarked) {
  add("big.avi", 0, {{2, 2, 10, "<2>"}, {4, 4, 10, "<4>"}, {1, 1, 10, "<1>"}, {3, 3, 10, "<3>"}},
      true);
  test::LogCapture log;
  const DownloadList l = list(1, false, log.file());
  ASSERT_EQ(l.size(), 1u);
  // The leading " * " marks a split set. Here the article numbers equal the part numbers, and the
  // line total is 4 × 10 = 40.
  EXPECT_EQ(l[0].text(), " * 1  2  3  4  40 big.avi");
  EXPECT_TRUE(l[0].split());
  EXPECT_EQ(summary.str(), "     4 of 4: parts found for big.avi (binary split)\r\n");
  // The summary reaches the log through the run; the line is not written there twice.
  EXPECT_EQ(log.text(), "");
}

TEST_F(CompleteFilesTest, MessageIdsStandInForUnknownArticleNumbers) {
  add("x.jpg", 2, {{1, 0, 10, "<one@x>"}, {2, 7, 10, "<two@x>"}});
  // Article number 0 means unknown, so part 1 shows its message ID; with numbers off, both parts
  // show their IDs.
  EXPECT_EQ(texts(list(0)), std::vector<std::string>{"  <one@x>  7  20 x.jpg"});
  summary.clear();
  EXPECT_EQ(texts(list(0, false, nullptr, 32768, false)),
            std::vector<std::string>{"  <one@x> <two@x>  20 x.jpg"});
}

// The freeing list is the same list and summary, and leaves the sets without parts.
TEST_F(CompleteFilesTest, FreeingListGivesTheSameListAndFreesTheParts) {
  std::vector<P> many;
  // Two hundred parts make the freed memory large enough for the held_bytes drop below half to be
  // measured.
  for (int n = 1; n <= 200; ++n) many.push_back({n, 1000 + n, 3, "<m>"});
  const auto fill = [&](FileSets& target) {
    add(target, "a.jpg", 3, {{0, 10, 5, "<0>"}, {1, 11, 5, "<1>"}, {2, 12, 5, "<2>"}});
    add(target, "c.jpg", 2, {{2, 32, 5, "<2>"}, {1, 31, 5, "<1>"}, {3, 33, 5, "<3>"}});
    add(target, "x.jpg", 2, {{1, 0, 10, "<one@x>"}, {2, 7, 10, "<two@x>"}});
    add(target, "big.rar", 200, many);
  };
  fill(sets);
  for (bool numbers : {true, false}) {
    SCOPED_TRACE(numbers);
    summary.clear();
    const std::vector<std::string> kept = texts(list(2, false, nullptr, 32768, numbers));
    const std::string kept_summary = summary.str();
    FileSets freed;
    fill(freed);
    const std::uint64_t held = freed.held_bytes();
    summary.clear();
    EXPECT_EQ(texts(list_complete_files_freeing(freed, 2, false, summary, 32768, numbers, nullptr)),
              kept);
    EXPECT_EQ(summary.str(), kept_summary);
    EXPECT_LT(freed.held_bytes(), held / 2);
    // The sets themselves stay, four of them; only their part lists are emptied.
    EXPECT_EQ(freed.size(), 4u);
    for (const FileSet& set : freed.m_list()) EXPECT_TRUE(set.parts.empty()) << set.set_key;
  }
}

TEST_F(CompleteFilesTest, DetailLogFromLevelTwo) {
  add("x.jpg", 2, {{2, 12, 10, "<2>"}});
  // With trimming on no summary is collected, so the count line goes straight to the log.
  test::LogCapture log;
  list(2, true, log.file());
  // The detail log gives the set's total, one line per part held, then the count line.
  EXPECT_EQ(log.text(),
            "x.jpg: total parts = 2\r\n"
            "     <2>: is part 2 of x.jpg\r\n"
            "     1 of 2: parts found for x.jpg \r\n");
}

TEST(DownloadEntry, MarksAndFields) {
  // The leading " * " is read back as kept and split; the tokens are the fields between the mark
  // and the line total.
  DownloadEntry e(" * 1001  1002  5000 Movie.avi");
  EXPECT_TRUE(e.kept());
  EXPECT_TRUE(e.split());
  EXPECT_TRUE(e.shown());
  EXPECT_EQ(e.name(), "Movie.avi");
  EXPECT_EQ(e.line_total(), 5000);
  EXPECT_EQ(e.tokens(), (std::vector<std::string_view>{"1001", "1002"}));
  EXPECT_EQ(e.token_count(), 2u);

  // Clearing the split mark replaces the star with a blank and leaves the rest of the text as it
  // was.
  e.clear_split_mark();
  EXPECT_EQ(e.c_text(), "   1001  1002  5000 Movie.avi");
  e.set_kept(false);
  EXPECT_FALSE(e.shown());
  // An entry that is not kept shows no text at all, though name() still reads the stored text.
  EXPECT_EQ(e.c_text(), "");
  EXPECT_EQ(e.name(), "Movie.avi");  // still readable behind the mark
  e.set_kept(true);
  e.set_done();
  EXPECT_TRUE(e.done());
  EXPECT_FALSE(e.shown());
  // A done entry shows as a single blank.
  EXPECT_EQ(e.c_text(), " ");
}

// Tokens counted eight characters at a time: the same count as tokens() gives, for texts of
// every length across the steps, runs of blanks and tabs, and bytes with the high bit set.
TEST(DownloadEntry, TokenCountAgreesWithTheTokens) {
  std::mt19937 random(3);
  const char pieces[] = {
      ' ', '\t', '7', 'x', '<', '>', static_cast<char>(0xa0), static_cast<char>(0x89)};
  for (std::size_t size = 0; size <= 40; ++size) {
    for (int round = 0; round < 40; ++round) {
      std::string tokens;
      for (std::size_t i = 0; i < size; ++i) tokens += pieces[random() % sizeof pieces];
      // The two leading blanks and the " 12 name" tail make only the random middle count as
      // tokens.
      const DownloadEntry entry("  " + tokens + " 12 name");
      ASSERT_EQ(entry.token_count(), entry.tokens().size()) << "[" << tokens << "]";
    }
  }
}

TEST(DownloadEntry, OddTexts) {
  // Two blanks alone hold no name and no tokens.
  DownloadEntry none("  ");
  EXPECT_FALSE(none.has_name());
  EXPECT_EQ(none.name(), "");
  EXPECT_EQ(none.token_count(), 0u);
  DownloadEntry empty_total("   0 name");
  EXPECT_EQ(empty_total.name(), "name");
  EXPECT_EQ(empty_total.line_total(), 0);
  EXPECT_EQ(empty_total.token_count(), 0u);
  DownloadEntry short_text("");
  // An empty text is padded to the two mark columns.
  EXPECT_EQ(short_text.text(), "  ");
  DownloadEntry ids("  <a@b> <c@d>  20 x");
  EXPECT_EQ(ids.tokens(), (std::vector<std::string_view>{"<a@b>", "<c@d>"}));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A moved-from arena holds nothing of the other's: storing into it never writes into the
// blocks it gave away.
TEST(StringArena, MovedFromArenaStartsEmpty) {
  StringArena a;
  const std::string_view kept = a.store("first text");
  // The view from a stays valid after the move because b now owns that block.
  StringArena b(std::move(a));
  const std::string_view from_b = b.store("BBBB");
  // The moved-from a stores into a fresh block of its own, so "AAAA" cannot overwrite b's "BBBB".
  const std::string_view from_a = a.store("AAAA");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(kept, "first text");
  EXPECT_EQ(from_b, "BBBB");
  EXPECT_EQ(from_a, "AAAA");
  StringArena c;
  // Move assignment follows the same rule: b keeps working and c's text is unaffected.
  c = std::move(b);
  const std::string_view from_c = c.store("CCCC");
  EXPECT_EQ(b.store("DDDD"), "DDDD");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(from_c, "CCCC");
  EXPECT_EQ(from_b, "BBBB");
}

}  // namespace
}  // namespace qel
