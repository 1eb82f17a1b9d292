#include "nzb/message_id.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(MessageId, BareTakesOffBlanksAndOnePairOfBrackets) {
  EXPECT_EQ(bare_message_id("a@b"), "a@b");
  EXPECT_EQ(bare_message_id("<a@b>"), "a@b");
  EXPECT_EQ(bare_message_id(" \r\n\t<a@b>\n"), "a@b");
  EXPECT_EQ(bare_message_id("<<a@b>>"), "<a@b>");
  EXPECT_EQ(bare_message_id("<a@b"), "<a@b");
  EXPECT_EQ(bare_message_id("<>"), "");
  EXPECT_EQ(bare_message_id(""), "");
}

TEST(MessageId, FaultsOfIdsNotToSend) {
  const struct {
    std::string id;
    const char* fault;
  } cases[] = {
      {"part1.abc@news.example.com", nullptr},
      {"$1234@x", nullptr},
      {std::string(248, 'i'), nullptr},
      {"", "is empty"},
      {std::string(249, 'i'), "is longer than 250 bytes with its brackets"},
      {"a b", "contains white space"},
      {"a\tb", "contains white space"},
      {"a\rb", "contains a line break"},
      {"a\nb", "contains a line break"},
      {std::string("a\0b", 3), "contains a NUL byte"},
      {"a\x01"
       "b",
       "contains a control character"},
      {"a\x7f", "contains a control character"},
      {"a<b", "contains '<' or '>'"},
      {"a>b", "contains '<' or '>'"},
      {"<a@b>", "contains '<' or '>'"},
      {"caf\xC3\xA9@x", "contains a byte that is not ASCII"},
      {"\xFF@x", "contains a byte that is not ASCII"},
  };
  for (const auto& c : cases) {
    const char* fault = message_id_fault(c.id);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, nullptr) << c.id;
    } else {
      ASSERT_NE(fault, nullptr) << c.id;
      EXPECT_STREQ(fault, c.fault) << c.id;
    }
  }
}

TEST(MessageId, GroupNames) {
  EXPECT_EQ(group_name_fault("alt.binaries.test", 100), nullptr);
  EXPECT_STREQ(group_name_fault("", 100), "is empty");
  EXPECT_STREQ(group_name_fault("a.b", 2), "is too long");
  EXPECT_STREQ(group_name_fault("a b", 100), "contains white space");
  EXPECT_STREQ(group_name_fault("a\r\nQUIT", 100), "contains a line break");
}

}  // namespace
}  // namespace qel
