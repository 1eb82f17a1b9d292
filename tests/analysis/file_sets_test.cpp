/*
 * Checks how FileSets groups parts into sets, through the `add_part_to_sets` calls that the
 * fixture makes. The `part()` helper builds each entry with a derived message id and article
 * number. The tests then read back the set order, the part order, totals, split flags and the log
 * text. Together they fix the rules: a set is found by key and total, everything keeps its arrival
 * order, a duplicate replaces the old part in its slot, and a split piece joins the first set of
 * its name.
 */
#include "analysis/file_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace qel {
namespace {

// Builds a part whose message id, when none is given, is derived from key and number. For example,
// `part("song.mp3", 1, 3)` gets "<song.mp3.1>" and article 101. The line count is fixed at 1000.
PartEntry part(const std::string& key, int n, int m, const std::string& id = "",
               bool split = false) {
  PartEntry e;
  e.set_key = key;
  e.display_name = key;
  e.part_number = n;
  e.total = m;
  e.binary_split = split;
  // The "Adding P_LIST … from <song.mp3.1>" log lines expected below depend on this exact id
  // format.
  e.message_id = id.empty() ? "<" + key + "." + std::to_string(n) + ">" : id;
  e.article_number = 100 + n;
  e.line_count = 1000;
  return e;
}

std::vector<int> part_numbers(const FileSet& set) {
  std::vector<int> out;
  for (const SetPart& p : set.parts) out.push_back(p.part_number);
  return out;
}

class FileSetsTest : public ::testing::Test {
 protected:
  // Level 0 by default, so nothing is logged unless a test passes a level. The log stays null
  // until a test points it at a capture.
  void add(const PartEntry& e, int level = 0) { sets.add_part_to_sets(e, level, status, log); }
  FileSets sets;
  BoundedText status{256};
  std::FILE* log = nullptr;
};

TEST_F(FileSetsTest, PartsKeepOrderOfArrival) {
  add(part("movie.avi", 3, 3));
  add(part("other.jpg", 1, 1));
  add(part("movie.avi", 1, 3));
  add(part("movie.avi", 2, 3));
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets.m_list()[0].set_key, "movie.avi");
  EXPECT_EQ(sets.m_list()[1].set_key, "other.jpg");
  // Parts are listed in arrival order (3, 1, 2), not sorted by part number.
  EXPECT_EQ(part_numbers(sets.m_list()[0]), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(sets.m_list()[0].total, 3);
  EXPECT_FALSE(sets.m_list()[0].binary_split);
}

// A second part 1 replaces the first one in its slot. It brings its own message id, article number
// and display name, and the log reports a duplicate instead of an addition.
TEST_F(FileSetsTest, DuplicateTakesTheOldPlace) {
  test::LogCapture capture;
  log = capture.file();
  add(part("song.mp3", 1, 3), 3);
  add(part("song.mp3", 2, 3), 3);
  PartEntry again = part("song.mp3", 1, 3, "<again>");
  again.display_name = "Song.MP3";
  again.article_number = 999;
  add(again, 3);
  const FileSet& set = sets.m_list()[0];
  EXPECT_EQ(part_numbers(set), (std::vector<int>{1, 2}));
  EXPECT_EQ(sets.message_id(set.parts[0]), "<again>");
  EXPECT_EQ(set.parts[0].article_number, 999);
  EXPECT_EQ(set.display_name, "Song.MP3");  // the first entry's place brings its name
  EXPECT_EQ(capture.text(),
            "Adding M_LIST for song.mp3\r\n"
            "Adding P_LIST for part 1 in song.mp3 from <song.mp3.1>\r\n\n"
            "Adding P_LIST for part 2 in song.mp3 from <song.mp3.2>\r\n\n"
            "Duplicate part 1 for song.mp3 in file <again>\r\n\n");
}

// At level 2, adding a part writes nothing to the log.
TEST_F(FileSetsTest, DetailIsLoggedFromLevelThreeOnly) {
  test::LogCapture capture;
  log = capture.file();
  add(part("a.jpg", 1, 1), 2);
  EXPECT_EQ(capture.text(), "");
}

// The key alone does not pick the set; the total does too. The same name with totals 4 and 5 makes
// two sets, each holding parts 1 and 2.
TEST_F(FileSetsTest, SameNameWithOtherTotalsMakesOtherSets) {
  add(part("pic.jpg", 1, 4));
  add(part("pic.jpg", 1, 5));
  add(part("pic.jpg", 2, 4));
  add(part("pic.jpg", 2, 5));
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets.m_list()[0].total, 4);
  EXPECT_EQ(sets.m_list()[1].total, 5);
  EXPECT_EQ(part_numbers(sets.m_list()[0]), (std::vector<int>{1, 2}));
  EXPECT_EQ(part_numbers(sets.m_list()[1]), (std::vector<int>{1, 2}));
}

// All three pieces land in one set even though their totals are 2, 5 and 1. The set's total ends
// at 5 and does not drop to the last piece's 1.
TEST_F(FileSetsTest, SplitPiecesJoinTheFirstSetOfTheirName) {
  add(part("big.avi", 2, 2, "", true));
  add(part("big.avi", 5, 5, "", true));
  add(part("big.avi", 1, 1, "", true));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets.m_list()[0].total, 5);
  EXPECT_TRUE(sets.m_list()[0].binary_split);
  EXPECT_EQ(part_numbers(sets.m_list()[0]), (std::vector<int>{2, 5, 1}));
}

TEST_F(FileSetsTest, PieceTurnsAnOrdinarySetIntoASplitSet) {
  add(part("big.avi", 1, 3));            // set A, total 3
  add(part("big.avi", 1, 7));            // set B, total 7
  add(part("big.avi", 7, 7, "", true));  // joins A, the first of the name: A's total becomes 7
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets.m_list()[0].total, 7);
  EXPECT_TRUE(sets.m_list()[0].binary_split);
  // Now both have total 7; an ordinary part of 7 goes to the first of them.
  add(part("big.avi", 2, 7));
  EXPECT_EQ(part_numbers(sets.m_list()[0]), (std::vector<int>{1, 7, 2}));
  EXPECT_EQ(part_numbers(sets.m_list()[1]), (std::vector<int>{1}));
  // A total of 3 no longer has a set: a new one is made.
  add(part("big.avi", 2, 3));
  // The third set is appended last, after the two existing sets.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets.m_list()[2].total, 3);
}

// Parts arrive from 500 down to 1. Then every seventh one (1, 8, 15, …) arrives again with id
// "<dup>". The set must stay at 500 parts, and only those slots may take the new id.
TEST_F(FileSetsTest, LargeSetFindsDuplicatesOutOfOrder) {
  for (int n = 500; n >= 1; --n) add(part("huge.rar", n, 500));
  for (int n = 1; n <= 500; n += 7) add(part("huge.rar", n, 500, "<dup>"));
  const FileSet& set = sets.m_list()[0];
  ASSERT_EQ(set.parts.size(), 500u);
  for (std::size_t i = 0; i < set.parts.size(); ++i) {
    // Because arrival was descending, index i holds part 500 − i.
    const int n = 500 - static_cast<int>(i);
    EXPECT_EQ(set.parts[i].part_number, n);
    EXPECT_EQ(sets.message_id(set.parts[i]) == "<dup>", (n - 1) % 7 == 0) << n;
  }
}

// After `free_file_sets` the same name starts a fresh set holding only the new part.
TEST_F(FileSetsTest, FreeEmptiesEverything) {
  add(part("a.jpg", 1, 2));
  sets.free_file_sets();
  EXPECT_TRUE(sets.empty());
  add(part("a.jpg", 2, 2));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(part_numbers(sets.m_list()[0]), (std::vector<int>{2}));
}

// An id of 302 characters is stored cut to `kMaxNameLength`.
TEST_F(FileSetsTest, LongMessageIdIsCut) {
  add(part("a.jpg", 1, 2, "<" + std::string(300, 'm') + ">"));
  EXPECT_EQ(sets.message_id(sets.m_list()[0].parts[0]).size(), kMaxNameLength);
}

}  // namespace
}  // namespace qel
