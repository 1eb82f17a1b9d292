#include "nntp/text_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

std::vector<std::string> to_vector(const TextLines& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

TEST(TextLines, CopiesAndMovesKeepTheirLines) {
  TextLines lines{"one", "", "three"};
  TextLines copy = lines;
  lines.append("four");
  EXPECT_EQ(to_vector(copy), (std::vector<std::string>{"one", "", "three"}));
  TextLines moved = std::move(lines);
  EXPECT_EQ(to_vector(moved), (std::vector<std::string>{"one", "", "three", "four"}));
  copy = moved;
  EXPECT_EQ(copy.back(), "four");
  free_text_lines(copy);
  EXPECT_TRUE(copy.empty());
}

TEST(TextLines, StoredLinesSkipTheBytesBetweenThem) {
  TextLines lines;
  const std::string raw = "..a\r\nbc\r\n.\r\n";
  std::copy(raw.begin(), raw.end(), lines.raw_room(raw.size()));
  lines.raw_commit(raw.size());
  lines.add_stored_line(1, 3);
  lines.add_stored_line(5, 7);
  lines.raw_drop(9);
  lines.append("d");
  EXPECT_EQ(to_vector(lines), (std::vector<std::string>{".a", "bc", "d"}));
  EXPECT_EQ(lines.raw_size(), 10u);
}

TEST(TextLines, ManyLinesGrowWithoutLosingAny) {
  TextLines lines;
  for (int i = 0; i < 100000; ++i) lines.append(std::to_string(i));
  ASSERT_EQ(lines.size(), 100000u);
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[99999], "99999");
  EXPECT_EQ(lines[12345], "12345");
}

}  // namespace
}  // namespace qel
