#include <gtest/gtest.h>

#include <string>

#include "nzb/xml_text.h"

namespace qel {
namespace {

TEST(XmlEscape, MarkupAndTextXmlCannotCarry) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"t\tl\nr\r", "t&#9;l&#10;r&#13;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Not UTF-8: each byte taken as Latin-1.
      {"caf\xE9", "caf\xC3\xA9"},
      {"\xC3", "\xC3\x83"},
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                          // overlong '/'
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},              // a surrogate
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // beyond U+10FFFF
      // Never in XML: replaced.
      {std::string("\0\x01\x1f", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    append_xml_escaped(out, c.in);
    EXPECT_EQ(out, "[" + c.out) << c.in;
  }
}

TEST(XmlEscape, TrimsXmlSpaceOnly) {
  EXPECT_EQ(trim_xml_space(" \t\r\na b\n "), "a b");
  EXPECT_EQ(trim_xml_space("\v x \f"), "\v x \f");
  EXPECT_EQ(trim_xml_space("   "), "");
}

}  // namespace
}  // namespace qel
