#include "trim/trim_list.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

DownloadList three_files() {
  DownloadList list;
  list.emplace_back("   1001  1002  5000 Movie.avi");
  list.emplace_back("*  7  8  9  300 archive.zip");
  list.emplace_back("   <a@b>  12 Beach.jpg");
  return list;
}

TEST(TrimRows, FormatsOfTheThreeOrders) {
  const DownloadList list = three_files();
  EXPECT_EQ(format_trim_row(list[0], kOrderDate, 1), "    1    2 Parts  5000 Lines   Movie.avi");
  EXPECT_EQ(format_trim_row(list[1], kOrderSize, 0), "   3 Parts   300 Lines   archive.zip");
  EXPECT_EQ(format_trim_row(list[2], kOrderTitle, 0), "Beach.jpg ((    1 Parts    12 Lines))");
}

TEST(TrimRows, DateOrderNumbersInListOrderAndTitleSortsIgnoringCase) {
  DownloadList list = three_files();
  EXPECT_EQ(trim_rows(list, kOrderDate),
            (std::vector<std::string>{"    1    2 Parts  5000 Lines   Movie.avi",
                                      "    2    3 Parts   300 Lines   archive.zip",
                                      "    3    1 Parts    12 Lines   Beach.jpg"}));
  const auto titles = trim_rows(list, kOrderTitle);
  EXPECT_EQ(titles[0].substr(0, 11), "archive.zip");
  EXPECT_EQ(titles[1].substr(0, 9), "Beach.jpg");

  // Removed and done entries have no row; the numbering skips them.
  list[0].set_kept(false);
  list[1].set_done();
  EXPECT_EQ(trim_rows(list, kOrderDate),
            (std::vector<std::string>{"    1    1 Parts    12 Lines   Beach.jpg"}));
  EXPECT_EQ(format_trim_row(list[0], kOrderDate, 1), "");
  EXPECT_EQ(count_kept_entries(list), 1);
  reset_keep_marks(list);
  EXPECT_EQ(count_kept_entries(list), 2);
  EXPECT_EQ(count_kept_entries(list, 2), 1);
}

}  // namespace
}  // namespace qel
