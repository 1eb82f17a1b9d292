#include "decode/uudecode.h"

#include <gtest/gtest.h>

#include "decode_test_support.h"

namespace qel {
namespace {

using test::TempDir;

std::string decodeLines(std::initializer_list<std::string_view> lines) {
  TempDir dir;
  const std::string path = (dir / "out").string();
  {
    BufferedWriter out;
    out.open(createNewFile(path));
    for (auto line : lines) uuDecodeLine(line, out);
    EXPECT_EQ(out.close(), 0);
  }
  return test::read_file(path);
}

TEST(UuDecode, GroupsAndCounts) {
  // "#86)C" is "abc"; count '#' = 3 bytes.
  EXPECT_EQ(decodeLines({"#86)C"}), "abc");
  // Count 2: the group's third byte is not written.
  EXPECT_EQ(decodeLines({"\"86)C"}), "ab");
  // Backquote counts as 0 like a blank.
  EXPECT_EQ(decodeLines({"#````"}), std::string(3, '\0'));
  EXPECT_EQ(decodeLines({"#    "}), std::string(3, '\0'));
}

TEST(UuDecode, IgnoredAndShortLines) {
  struct Case {
    std::string_view line;
    bool decoded;
  } cases[] = {
      {"`", false},      // count 0
      {"", false},       // nothing at all
      {"M86)C", false},  // 45 bytes announced, 4 characters follow
      {"#86", false},    // 3 bytes announced, 2 characters follow
      {"#86)", true},    // 3 characters for 3 bytes: the missing one counts as 0
      {"$86)C", true},   // 4 bytes need 8 characters; 4 follow: padded with 0
  };
  for (const auto& c : cases) {
    TempDir dir;
    BufferedWriter out;
    out.open(createNewFile((dir / "o").string()));
    EXPECT_EQ(uuDecodeLine(c.line, out), c.decoded) << c.line;
  }
  EXPECT_EQ(decodeLines({"#86)"}), "ab@");
  EXPECT_EQ(decodeLines({"$86)C"}), std::string("abc") + '\0');
}

TEST(UuDecode, UuDecodeGroupWritesCountBytes) {
  TempDir dir;
  const std::string path = (dir / "g").string();
  {
    BufferedWriter out;
    out.open(createNewFile(path));
    uuDecodeGroup("86)C", out, 3);
    uuDecodeGroup("86)C", out, 1);
    uuDecodeGroup("86)C", out, 0);
    out.close();
  }
  EXPECT_EQ(test::read_file(path), "abca");
}

TEST(UuDecode, BeginLines) {
  struct Case {
    std::string_view line;
    bool begin;
    std::string_view name;
  } cases[] = {
      {"begin 644 song.mp3", true, "song.mp3"},
      {"begin 644   my file.jpg", true, "my file.jpg"},
      {"begin\t644 a", false, ""},  // needs "begin " at the start
      {"begin 0644\t\"q.bin\"", true, "\"q.bin\""},
      {"begin 644", false, ""},  // no word after the mode
      {"begin 644   ", false, ""},
      {"begin abc x", false, ""},  // no octal mode
      {"begin 9 x", false, ""},
      {"begin 644x", true, "x"},  // like "begin %lo %s": the word may follow at once
      {"begin  755 a b", true, "a b"},
      {"BEGIN 644 x", false, ""},
  };
  for (const auto& c : cases) {
    std::size_t start = 0;
    ASSERT_EQ(isUuBeginLine(c.line, &start), c.begin) << c.line;
    if (c.begin) {
      EXPECT_EQ(c.line.substr(start), c.name) << c.line;
    }
  }
}

}  // namespace
}  // namespace qel
