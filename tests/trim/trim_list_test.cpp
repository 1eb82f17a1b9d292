/*
 * Tests the rendering of download entries as trim rows and the TrimList dialog model built over a
 * DownloadList. Each test builds entries from raw text lines, then checks format_trim_row,
 * trim_rows and TrimList against literal text or snprintf-built expectations. TrimList holds the
 * list it is given and turns row indices back into entry indices. Keep and delete act on those
 * entries, and reset, cancel and accept come after them. Find keeps its last hit and wrap state
 * across find_next calls until reset_find, so the tests call it in sequence.
 */
#include "trim/trim_list.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "settings/memory_profile_store.h"
#include "trim/trim_texts.h"

namespace qel {
namespace {

// By the expected rows, each token between the name's total and the leading marker counts as one
// part, whatever its value, and the last number is the line total. So "<a@b>" counts as one part,
// and "*" is not a part.
DownloadList three_files() {
  DownloadList list;
  list.emplace_back("   1001  1002  5000 Movie.avi");
  list.emplace_back("*  7  8  9  300 archive.zip");
  list.emplace_back("   <a@b>  12 Beach.jpg");
  return list;
}

TEST(TrimRows, FormatsOfTheThreeOrders) {
  const DownloadList list = three_files();
  // Date order puts the given sequence number first, size order leaves it out, and title order
  // puts the name first with the counts inside double parentheses.
  EXPECT_EQ(format_trim_row(list[0], kOrderDate, 1), "    1    2 Parts  5000 Lines   Movie.avi");
  EXPECT_EQ(format_trim_row(list[1], kOrderSize, 0), "   3 Parts   300 Lines   archive.zip");
  EXPECT_EQ(format_trim_row(list[2], kOrderTitle, 0), "Beach.jpg ((    1 Parts    12 Lines))");
}

// The rows as printf's "%5d %4d Parts  %4lld Lines   " makes them, numbers wider than their
// fields and a negative line total included.
TEST(TrimRows, CountsArePaddedAsPrintfPadsThem) {
  // 99999 fills the five-column field exactly, while 100000 and INT_MAX overflow it. The field
  // must widen as printf widens it, not cut the number.
  const int sequences[] = {0, 7, 99999, 100000, 2147483647};
  // "123456789012" does not fit in 32 bits, which is why the total is formatted with %lld. "-5"
  // checks that a negative total pads like printf too.
  const char* totals[] = {"0", "12", "9999", "10000", "123456789012", "-5"};
  for (const int parts : {0, 1, 12, 9999, 10001}) {
    std::string tokens;
    // Each " 1" adds one part token, and zero parts leaves only the total before the name.
    for (int i = 0; i < parts; ++i) tokens += " 1";
    for (const char* total : totals) {
      const DownloadEntry entry("  " + tokens + "  " + total + " name.rar");
      // The expected count is read back through line_total(), so this test checks padding, not the
      // parsing of the total.
      const long long lines = entry.line_total();
      for (const int sequence : sequences) {
        char want[128];
        std::snprintf(want, sizeof want, "%5d %4d Parts  %4lld Lines   name.rar", sequence, parts,
                      lines);
        EXPECT_EQ(format_trim_row(entry, kOrderDate, sequence), want);
      }
      char size_row[128];
      std::snprintf(size_row, sizeof size_row, "%4d Parts  %4lld Lines   name.rar", parts, lines);
      EXPECT_EQ(format_trim_row(entry, kOrderSize, 0), size_row);
      char title_row[128];
      std::snprintf(title_row, sizeof title_row, "name.rar (( %4d Parts  %4lld Lines))", parts,
                    lines);
      EXPECT_EQ(format_trim_row(entry, kOrderTitle, 0), title_row);
    }
  }
}

TEST(TrimRows, DateOrderNumbersInListOrderAndTitleSortsIgnoringCase) {
  DownloadList list = three_files();
  // Date order numbers the rows 1, 2, 3 by their place in the list.
  EXPECT_EQ(trim_rows(list, kOrderDate),
            (std::vector<std::string>{"    1    2 Parts  5000 Lines   Movie.avi",
                                      "    2    3 Parts   300 Lines   archive.zip",
                                      "    3    1 Parts    12 Lines   Beach.jpg"}));
  const auto titles = trim_rows(list, kOrderTitle);
  // Title order ignores case, so "archive.zip" comes before "Beach.jpg" although 'B' sorts before
  // 'a' in ASCII.
  EXPECT_EQ(titles[0].substr(0, 11), "archive.zip");
  EXPECT_EQ(titles[1].substr(0, 9), "Beach.jpg");

  // Removed and done entries have no row; the numbering skips them.
  list[0].set_kept(false);
  list[1].set_done();
  EXPECT_EQ(trim_rows(list, kOrderDate),
            (std::vector<std::string>{"    1    1 Parts    12 Lines   Beach.jpg"}));
  // An entry that is not kept formats to an empty string.
  EXPECT_EQ(format_trim_row(list[0], kOrderDate, 1), "");
  EXPECT_EQ(count_kept_entries(list), 1);
  // reset_keep_marks restores the removed entry but not the done one, so the count goes from 1 to
  // 2.
  reset_keep_marks(list);
  EXPECT_EQ(count_kept_entries(list), 2);
  EXPECT_EQ(count_kept_entries(list, 2), 1);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Collects the shown text of each row, in row order.
std::vector<std::string> texts(const TrimList& trim) {
  std::vector<std::string> out;
  for (const auto& row : trim.rows()) out.push_back(row.text);
  return out;
}

// Collects the list indices still kept, to show exactly which entries a button touched.
std::vector<std::size_t> kept_indices(const DownloadList& list) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].kept()) out.push_back(i);
  }
  return out;
}

// Two posts of one name: each row must act on its own entry, not on the first entry found
// under that name.
TEST(TrimList, EachRowActsOnItsOwnEntryWhenNamesRepeat) {
  DownloadList list;
  list.emplace_back("   1 2 3  900 same.jpg");
  list.emplace_back("   4  100 other.jpg");
  list.emplace_back("   5  10 same.jpg");
  // Size order sorts by line total, 10 then 100 then 900, so the two same.jpg entries end up first
  // and last.
  TrimList trim(list, kOrderSize);
  ASSERT_EQ(texts(trim), (std::vector<std::string>{"   1 Parts    10 Lines   same.jpg",
                                                   "   1 Parts   100 Lines   other.jpg",
                                                   "   3 Parts   900 Lines   same.jpg"}));
  EXPECT_EQ(trim.entry_of_row(0), 2u);
  EXPECT_EQ(trim.entry_of_row(2), 0u);

  const std::size_t first_row[] = {0};
  // Deleting row 0 must remove entry 2, the 10-line post, and leave entry 0, which has the same
  // name. The row disappears from the view.
  EXPECT_TRUE(trim.delete_selected(first_row).changed);
  EXPECT_EQ(kept_indices(list), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(trim.row_count(), 2u);

  // The same in Title order, where both rows carry the same name at the front.
  trim.reset();
  trim.set_order(kOrderTitle);
  ASSERT_EQ(trim.row_text(1), "same.jpg ((    1 Parts    10 Lines))");
  ASSERT_EQ(trim.row_text(2), "same.jpg ((    3 Parts   900 Lines))");
  const std::size_t keep[] = {2};
  // Keeping row 2, the 900-line entry 0, removes every entry not selected.
  EXPECT_TRUE(trim.keep_selected(keep).changed);
  EXPECT_EQ(kept_indices(list), (std::vector<std::size_t>{0}));
}

TEST(TrimList, ButtonsNeedASelection) {
  DownloadList list = three_files();
  TrimList trim(list, kOrderDate);
  struct Case {
    // A pointer to a member function lets both buttons share one loop of cases.
    TrimAction (TrimList::*press)(std::span<const std::size_t>);
    std::vector<std::size_t> selected;
    std::string message;
  };
  // Indices 7 and 99 are past the three rows, so they count as no selection and give the same
  // message. No case changes the list.
  const Case cases[] = {
      {&TrimList::delete_selected, {}, "Select file name(s) to not download"},
      {&TrimList::keep_selected, {}, "Select file name(s) to download"},
      {&TrimList::delete_selected, {7, 99}, "Select file name(s) to not download"},
  };
  for (const auto& c : cases) {
    const TrimAction action = (trim.*c.press)(c.selected);
    EXPECT_FALSE(action.changed);
    EXPECT_EQ(action.message, c.message);
    EXPECT_EQ(count_kept_entries(list), 3);
  }
}

// Zero-padding the index in the name makes title order match list order. Each entry has one part
// and a 10-line total.
DownloadList numbered_files(int count) {
  DownloadList list;
  char text[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "   %d  10 file%05d.jpg", i + 1, i);
    list.emplace_back(text);
  }
  return list;
}

TEST(TrimList, KeepAndDeleteTakeTheFirst2500SelectedRows) {
  // 3000 rows, all selected (in reverse, with a repeat): Keep keeps the first 2500 rows and
  // removes the 500 selected beyond them; Delete removes only the first 2500.
  std::vector<std::size_t> all;
  // Counts down from 2999 to 0, then adds a second 0, giving 3001 selections in reverse order.
  for (std::size_t row = 3000; row-- > 0;) all.push_back(row);
  all.push_back(0);

  DownloadList keep_list = numbered_files(3000);
  TrimList keep(keep_list, kOrderTitle);
  // The limit is applied in row order, not selection order, and the repeat is not counted twice.
  // Rows 0 to 2499 are kept, and rows 2500 to 2999 are removed even though they were selected.
  EXPECT_TRUE(keep.keep_selected(all).changed);
  EXPECT_EQ(count_kept_entries(keep_list), 2500);
  EXPECT_EQ(keep.row_count(), 2500u);
  EXPECT_EQ(keep.row_text(2499).substr(0, 13), "file02499.jpg");

  DownloadList delete_list = numbered_files(3000);
  TrimList del(delete_list, kOrderTitle);
  EXPECT_TRUE(del.delete_selected(all).changed);
  // Delete removes rows 0 to 2499, so file02500.jpg becomes the first row.
  EXPECT_EQ(count_kept_entries(delete_list), 500);
  EXPECT_EQ(del.row_text(0).substr(0, 13), "file02500.jpg");

  // One row of ten kept: the nine others go.
  DownloadList ten = numbered_files(10);
  TrimList one(ten, kOrderDate);
  const std::size_t fifth[] = {4};
  one.keep_selected(fifth);
  EXPECT_EQ(kept_indices(ten), (std::vector<std::size_t>{4}));
}

TEST(TrimList, ResetAndCancelBringBackRemovedButNotDoneEntries) {
  DownloadList list = three_files();
  TrimList trim(list, kOrderDate);
  const std::size_t rows[] = {0, 1};
  trim.delete_selected(rows);
  // An entry marked done between the delete and the reset stays out after the reset.
  list[2].set_done();  // the download dealt with it meanwhile
  trim.reset();
  EXPECT_EQ(texts(trim), (std::vector<std::string>{"    1    2 Parts  5000 Lines   Movie.avi",
                                                   "    2    3 Parts   300 Lines   archive.zip"}));
  trim.delete_selected(rows);
  EXPECT_EQ(trim.row_count(), 0u);
  // Cancel restores removed entries just as reset does, and leaves the done entry done.
  trim.cancel();
  EXPECT_EQ(count_kept_entries(list), 2);
  EXPECT_TRUE(list[2].done());
}

TEST(TrimList, FindWithAndWithoutMatchCase) {
  DownloadList list;
  list.emplace_back("   1  10 Beach.jpg");
  list.emplace_back("   2  10 Lines.jpg");  // "Lines" in the name: the part starts at the first
  list.emplace_back("   3  10 beach2.jpg");
  for (int order : {kOrderDate, kOrderSize, kOrderTitle}) {
    SCOPED_TRACE(order);
    TrimList trim(list, order);
    // A search that ignores case finds "Beach.jpg" in every order. A hit without a wrap leaves
    // both status and message empty.
    const auto upper = trim.find_next("BEACH", false);
    ASSERT_TRUE(upper.row);
    EXPECT_EQ(list[trim.entry_of_row(*upper.row)].name(), "Beach.jpg");
    EXPECT_EQ(upper.status, "");
    EXPECT_EQ(upper.message, "");

    // Clearing the last hit means the next failure reports no wrap. Matching case, "BEACH" finds
    // nothing, and the message is the text followed by "not found".
    trim.reset_find();
    const auto exact = trim.find_next("BEACH", true);
    EXPECT_FALSE(exact.row);
    EXPECT_EQ(exact.message, "BEACH not found");
    EXPECT_EQ(exact.status, "");  // no earlier hit: no wrap

    // The counts and the word "Parts" are not part of what find searches.
    EXPECT_FALSE(trim.find_next("Parts", false).row);
    // "lines.j" matches the name "Lines.jpg", while "Parts" finds nothing, so only names are
    // searched.
    EXPECT_TRUE(trim.find_next("lines.j", false).row);
  }
}

TEST(TrimList, FindWrapsOnceRoundToThePreviousHit) {
  DownloadList list;
  for (const char* name : {"a-cat.jpg", "b-dog.jpg", "c-cat.jpg", "d-cow.jpg"}) {
    list.emplace_back(std::string("   1  10 ") + name);
  }
  // Title order puts the rows as a-cat, b-dog, c-cat, d-cow, at rows 0 to 3.
  TrimList trim(list, kOrderTitle);
  struct Step {
    std::string text;
    std::optional<std::size_t> row;
    std::string status;
    std::string message;
  };
  // Each search starts after the previous hit, and passing the end sets the status. "dog" searched
  // from row 3 wraps round to row 1.
  const Step steps[] = {
      {"cat", 0, "", ""},
      {"cat", 2, "", ""},
      {"cat", 0, "Passed the end of the list", ""},
      {"cow", 3, "", ""},
      // From row 3 the search passes the end at once and goes round to row 3 itself.
      {"cow", 3, "Passed the end of the list", ""},
      {"dog", 1, "Passed the end of the list", ""},
      {"emu", std::nullopt, "Passed the end of the list", "emu not found"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    const auto result = trim.find_next(step.text, false);
    EXPECT_EQ(result.row, step.row);
    EXPECT_EQ(result.status, step.status);
    EXPECT_EQ(result.message, step.message);
  }
  // The failed "emu" search leaves the last hit at row 1, the "dog" row.
  EXPECT_EQ(trim.last_found_row(), std::optional<std::size_t>(1));
  trim.reset_find();
  EXPECT_EQ(trim.find_next("emu", false).status, "");
}

TEST(TrimList, OrderSettingAndTexts) {
  MemoryProfileStore store;
  // An empty store gives date order. Stored 2 and 1 read back as they are, and the out-of-range
  // values 7 and -1 read as 0.
  EXPECT_EQ(load_trim_order(store), kOrderDate);
  for (const auto& [stored, read] : {std::pair{2, 2}, {1, 1}, {7, 0}, {-1, 0}}) {
    store.set_int("ZEDE", "trimlist_order", stored);
    EXPECT_EQ(load_trim_order(store), read) << stored;
  }
  DownloadList list = three_files();
  TrimList trim(list, load_trim_order(store));
  trim.set_order(kOrderSize);
  // accept stores the order set after construction, not the one the dialog started with.
  trim.accept(store);
  EXPECT_EQ(store.get_int("ZEDE", "trimlist_order", -1), kOrderSize);

  EXPECT_EQ(trim_dialog_title(std::nullopt), "Trim List Of Files To Download");
  // A group name is added after " - ", and with no group the title stands alone.
  EXPECT_EQ(trim_dialog_title("alt.binaries.x"), "Trim List Of Files To Download - alt.binaries.x");
  EXPECT_TRUE(TrimList::ok_needs_confirmation(1));
  EXPECT_FALSE(TrimList::ok_needs_confirmation(0));
}

// The printed rows come in the order the trim dialog shows them: case ignored, bytes above
// 127 compared unsigned, a prefix before the longer text, equal texts in list order.
TEST(TrimRows, PrintedRowsKeepTheDialogsOrder) {
  DownloadList list;
  // The names test the ordering rules. There is a repeated "b.jpg" next to "B.jpg", "a" as a
  // prefix of "a.", UTF-8 bytes above 127, and a leading space. '[' and '_' sit between the upper
  // and lower case letters in ASCII, while '{' and '~' sit after them.
  const char* names[] = {"b.jpg",   "B.jpg", "a",     "a.", "A.zip", "\xc3\xa9t\xc3\xa9.avi",
                         "[x].rar", "_y",    "b.jpg", "Z",  "{z}",   "~",
                         " lead"};
  // Nine rounds give every name nine entries with line totals from 0 to 80, which makes many equal
  // sort keys.
  for (int round = 0; round < 9; ++round) {
    for (const char* name : names) {
      list.emplace_back("   " + std::to_string(round + 1) + "  " + std::to_string(10 * round) +
                        " " + name);
    }
  }
  for (const int order : {kOrderDate, kOrderSize, kOrderTitle}) {
    SCOPED_TRACE(order);
    TrimList dialog(list, order);
    std::vector<std::string> shown;
    for (const TrimRow& row : dialog.rows()) shown.push_back(row.text);
    // The printed rows must match the dialog's rows exactly in every order.
    EXPECT_EQ(trim_rows(list, order), shown);
  }
}

}  // namespace
}  // namespace qel
