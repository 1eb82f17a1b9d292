#include "analysis/name_patterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log_capture.h"

namespace qel {
namespace {

constexpr std::size_t kNo = static_cast<std::size_t>(-1);

std::size_t match(std::string_view text, std::string_view pattern) {
  return wildcard_match(text, pattern, nullptr).value_or(kNo);
}

TEST(WildcardMatch, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    std::size_t expected;
  };
  const Case cases[] = {
      // The RAR/PAR patterns report the "." where the rest matched.
      {"song.part01.rar (1/9)", "*.[rR][aA][Rr]*", 11},
      {"x.r00", "*.[rRpPsS][0123456789][0123456789]*", 1},
      {"x.P17", "*.[rRpPsS][0123456789][0123456789]*", 1},
      {"x.r0", "*.[rRpPsS][0123456789][0123456789]*", kNo},
      {"x.rar", "*.[rRpPsS][0123456789][0123456789]*", kNo},
      {"a.b.SLV", "*.[sS][lL][vV]*", 3},
      {"archive.rarity", "*.[rR][aA][Rr]*", 7},
      // Without wildcards: the identical text only, at 0.
      {"abc", "abc", 0},
      {"abcd", "abc", kNo},
      {"a\\b", "a\\b", 0},
      {"", "", 0},
      {"x", "", kNo},
      // No star: the text must be used up; the result is its end.
      {"abc", "a?c", 3},
      {"ab", "a?c", kNo},
      {"a", "a?", kNo},
      {"abc", "[a-c]bc", 3},
      {"a*c", "a\\*c", 3},
      {"abc", "a\\bc", kNo},
      {"abc", "a\\b?", 3},
      {"ab", "ab\\", kNo},
      {"ab", "a?\\", 2},
      // Trailing star: the position where it was reached.
      {"abcdef", "ab*", 2},
      {"abcdef", "?b*", 2},
      // Star then literal: the first occurrence at which the rest matches.
      {"xaxab", "*ab", 3},
      {"aXbaYb", "*a?b", 3},
      {"aXbaYbc", "*a?bc", 3},
      {"abab", "*b", 3},
      {"ab", "*c", kNo},
      // The character behind a star is searched literally, even "?".
      {"abc", "*?c", kNo},
      {"a?c", "*?c", 1},
      // Nested stars: the outer star's occurrence is the result.
      {"xa1b2", "*a*2", 1},
      {"xa1a2b", "*a*b", 1},
      {"aaaa", "*a*a*a*a*b", kNo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
  }
}

TEST(WildcardMatch, ManyStarsStayFast) {
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_EQ(match(text, pattern), kNo);
  EXPECT_EQ(match(text + "b", pattern), 0u);
}

TEST(MatchCharClass, Table) {
  struct Case {
    const char* pattern;
    char ch;
    bool member;
  };
  const Case cases[] = {
      {"[a-c]", 'a', true},   {"[a-c]", 'b', true},   {"[a-c]", 'c', true},  {"[a-c]", 'd', false},
      {"[a-c]", '-', false},  {"[-a]", '-', true},    {"[-a]", 'a', true},   {"[-a]", 'b', false},
      {"[c-a]", 'c', true},   {"[c-a]", 'b', false},  {"[c-a]", 'a', false}, {"[!a]", '!', true},
      {"[^a]", '^', true},    {"[^a]", 'b', false},   {"[\\]]", ']', true},  {"[\\-]", '-', true},
      {"[a-c-e]", 'd', true}, {"[a-c-e]", 'e', true}, {"[]", 'a', false},
  };
  for (const Case& c : cases) {
    const std::string text(1, c.ch);
    const std::string pattern = c.pattern;
    const auto got = match_char_class(text, 0, pattern, 0, nullptr);
    EXPECT_EQ(got.has_value(), c.member) << c.pattern << " with " << c.ch;
    if (got) {
      EXPECT_EQ(*got, pattern.size()) << c.pattern;
    }
  }
}

TEST(MatchCharClass, HighBytesAreUnsigned) {
  const std::string pattern = "[\x80-\xff]";
  EXPECT_TRUE(match_char_class("\xe9", 0, pattern, 0, nullptr));
  EXPECT_FALSE(match_char_class("z", 0, pattern, 0, nullptr));
}

TEST(MatchCharClass, MissingBracketIsReportedAndFails) {
  test::LogCapture err;
  EXPECT_FALSE(match_char_class("a", 0, "[ab", 0, err.file()));
  EXPECT_EQ(err.text(), "Bad pattern no closing ]\n");
  EXPECT_EQ(wildcard_match("a", "[ab", err.file()), std::nullopt);
  EXPECT_EQ(err.text(), "Bad pattern no closing ]\nBad pattern no closing ]\n");
}

TEST(MatchCharClass, EndOfTextIsNoMember) {
  EXPECT_FALSE(match_char_class("", 0, "[a]", 0, nullptr));
}

}  // namespace
}  // namespace qel
