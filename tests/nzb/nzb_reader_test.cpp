#include "nzb/nzb_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nzb/gzip_filter.h"
#include "nzb/nzb_parser.h"
#include "nzb_test_support.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using test::file;
using test::nzb;
using test::read_text;
using test::seg;
using test::segments_of;

TEST(NzbReader, ReadsAStandardDocument) {
  const std::string text = nzb(
      "<head>\n"
      " <meta type=\"title\">Holiday &amp; Co</meta>\n"
      " <meta type=\"password\"> secret </meta>\n"
      " <meta type=\"category\">TV</meta>\n"
      " <meta type=\"tag\">one</meta>\n"
      " <meta type=\"tag\">two</meta>\n"
      "</head>\n"
      "<file poster=\"Joe &lt;joe@example.com&gt;\" date=\"1071674882\" "
      "subject=\"Here&apos;s &quot;x&quot; &#233;t&#xE9; [1/2] - &quot;a.rar&quot; yEnc (1/3)\">\n"
      " <groups>\n  <group>alt.binaries.newzbin</group>\n  <group>alt.binaries.mojo</group>\n"
      " </groups>\n"
      " <segments>\n" +
      seg(1, "123456789abcdef@news.example.com", "102394") +
      seg(2, "123456789abcdeg@news.example.com", "4501") + " </segments>\n</file>\n");
  const auto r = read_text(text);
  ASSERT_EQ(r.result, 0) << r.status;
  EXPECT_EQ(r.status, "");
  EXPECT_EQ(test::describe(r.doc),
            "meta title=Holiday & Co\n"
            "meta password=secret\n"
            "meta category=TV\n"
            "meta tag=one\n"
            "meta tag=two\n"
            "file [Here's \"x\" \xC3\xA9t\xC3\xA9 [1/2] - \"a.rar\" yEnc (1/3)] "
            "[Joe <joe@example.com>] 1071674882\n"
            " group alt.binaries.newzbin\n"
            " group alt.binaries.mojo\n"
            " 1 102394 123456789abcdef@news.example.com\n"
            " 2 4501 123456789abcdeg@news.example.com\n");
  EXPECT_EQ(r.doc.meta_value("tag"), "one");
  EXPECT_EQ(r.doc.meta_value("password"), "secret");
  EXPECT_EQ(r.doc.meta_value("name"), std::nullopt);
}

// Documents that read, with the first file's segments, its completeness and what is said.
struct GoodCase {
  const char* name;
  std::string text;
  std::string segments;
  bool incomplete;
  std::string warning;  // a part of the status text; "" = no status text at all
};

std::vector<GoodCase> good_cases() {
  const std::string two = seg(1, "a@x", "10") + seg(2, "b@x", "20");
  return {
      {"no namespace", "<nzb>" + file(two) + "</nzb>", "1:a@x 2:b@x", false, ""},
      {"prefixed namespace",
       "<n:nzb xmlns:n=\"http://www.newzbin.com/DTD/2003/nzb\"><n:file subject=\"s\"><n:segments>"
       "<n:segment bytes=\"1\" number=\"1\">a@x</n:segment></n:segments></n:file></n:nzb>",
       "1:a@x", false, ""},
      {"no XML declaration, no DOCTYPE",
       "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">" + file(two) + "</nzb>", "1:a@x 2:b@x",
       false, ""},
      {"another DTD is named but never fetched",
       "<!DOCTYPE nzb SYSTEM \"file:///etc/passwd\"><nzb>" + file(two) + "</nzb>", "1:a@x 2:b@x",
       false, ""},
      {"another namespace on the document element",
       "<nzb xmlns=\"urn:x-nzb\">" + file(two) + "</nzb>", "1:a@x 2:b@x", false, ""},
      {"CRLF line ends",
       "<?xml version=\"1.0\"?>\r\n<nzb>\r\n<file subject=\"s\">\r\n<segments>\r\n"
       "<segment bytes=\"1\" number=\"1\">\r\n  a@x\r\n</segment>\r\n</segments>\r\n</file>\r\n"
       "</nzb>\r\n",
       "1:a@x", false, ""},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + nzb(file(two)), "1:a@x 2:b@x", false, ""},
      {"ISO-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><nzb>" + file(two, "caf\xE9") + "</nzb>",
       "1:a@x 2:b@x", false, ""},
      {"message-ids in angle brackets and not",
       nzb(file(seg(1, "&lt;a@x&gt;") + seg(2, "b@x") + seg(3, " \n &lt;c@x&gt;\n "))),
       "1:a@x 2:b@x 3:c@x", false, ""},
      {"out of order", nzb(file(seg(3, "c@x") + seg(1, "a@x") + seg(2, "b@x"))),
       "1:a@x 2:b@x 3:c@x", false, ""},
      {"duplicated numbers keep the first, said once",
       nzb(file(seg(2, "b@x") + seg(1, "a@x") + seg(2, "b2@x") + seg(1, "a2@x") + seg(3, "c@x"))),
       "1:a@x 2:b@x 3:c@x", false, "2 segments with a number seen before ignored"},
      {"a gap makes the file incomplete", nzb(file(seg(1, "a@x") + seg(4, "d@x"))), "1:a@x 4:d@x",
       true, "incomplete: 2 of 4 segments missing"},
      {"a missing first segment too", nzb(file(seg(2, "b@x"))), "2:b@x", true,
       "incomplete: 1 of 2 segments missing"},
      {"elements not ours are passed over",
       nzb("<x:extra xmlns:x=\"urn:other\"><file subject=\"no\"/></x:extra>\n"
           "<file subject=\"s\"><x:file xmlns:x=\"urn:other\"/><note>hi</note><segments>"
           "<segment bytes=\"1\" number=\"1\">a@x<b>not</b></segment><x:segment "
           "xmlns:x=\"urn:other\" number=\"2\">b@x</x:segment></segments></file>"),
       "1:a@x", false, ""},
      {"comments and instructions", nzb("<!-- c -->" + file("<?pi x?>" + seg(1, "a<!--c-->@x"))),
       "1:a@x", false, ""},
      {"CDATA message-id", nzb(file(seg(1, "<![CDATA[<a@x>]]>"))), "1:a@x", false, ""},
      {"missing bytes reads as 0", nzb(file("<segment number=\"1\">a@x</segment>")), "1:a@x", false,
       ""},
      {"leading zeros and the largest number",
       nzb(file(seg(1, "a@x", "007") + "<segment bytes=\"2147483647\" number=\"2147483647\">z@x"
                                       "</segment>")),
       "1:a@x 2147483647:z@x", true, "incomplete"},
      {"248-byte id fits with its brackets", nzb(file(seg(1, std::string(246, 'i') + "@x"))),
       "1:" + std::string(246, 'i') + "@x", false, ""},
      {"a file without a segment is left out",
       nzb("<file subject=\"empty\"><segments/></file>" + file(two)), "1:a@x 2:b@x", false,
       "file \"empty\" ending on line 4: no segments, left out"},
      // Each refused segment: said with its place, never kept, the file marked incomplete.
      {"id with a space", nzb(file(seg(1, "a@x") + seg(2, "b c@x"))), "1:a@x", true,
       "line 8, column 38: segment refused: message-id contains white space"},
      {"id with a tab", nzb(file(seg(1, "a@x") + seg(2, "b&#9;c@x"))), "1:a@x", true,
       "message-id contains white space"},
      {"id with CR", nzb(file(seg(1, "a@x") + seg(2, "b&#13;c@x"))), "1:a@x", true,
       "message-id contains a line break"},
      {"id with LF", nzb(file(seg(1, "a@x") + seg(2, "b\nc@x"))), "1:a@x", true,
       "message-id contains a line break"},
      {"id with DEL", nzb(file(seg(1, "a@x") + seg(2, "b&#127;c@x"))), "1:a@x", true,
       "message-id contains a control character"},
      {"id with a less-than sign", nzb(file(seg(1, "a@x") + seg(2, "b&lt;c@x"))), "1:a@x", true,
       "message-id contains '<' or '>'"},
      {"id with a greater-than sign", nzb(file(seg(1, "a@x") + seg(2, "&lt;b@x&gt;&gt;"))), "1:a@x",
       true, "message-id contains '<' or '>'"},
      {"id not ASCII", nzb(file(seg(1, "a@x") + seg(2, "caf&#233;@x"))), "1:a@x", true,
       "message-id contains a byte that is not ASCII"},
      {"empty id", nzb(file(seg(1, "a@x") + seg(2, " &lt;&gt; "))), "1:a@x", true,
       "message-id is empty"},
      {"249-byte id", nzb(file(seg(1, "a@x") + seg(2, std::string(247, 'i') + "@x"))), "1:a@x",
       true, "message-id is longer than 250 bytes with its brackets"},
      {"huge id", nzb(file(seg(1, "a@x") + seg(2, std::string(100000, 'i')))), "1:a@x", true,
       "message-id is longer than 250 bytes"},
      {"number not a number",
       nzb(file(seg(1, "a@x") + "<segment bytes=\"1\" number=\"two\">"
                                "b@x</segment>")),
       "1:a@x", true, "segment refused: number \"two\" is not a whole number from 1 to 2147483647"},
      {"number negative",
       nzb(file(seg(1, "a@x") + "<segment bytes=\"1\" number=\"-2\">b@x</segment>")), "1:a@x", true,
       "number \"-2\""},
      {"number with a sign",
       nzb(file(seg(1, "a@x") + "<segment bytes=\"1\" number=\"+2\">b@x</segment>")), "1:a@x", true,
       "number \"+2\""},
      {"number with a blank",
       nzb(file(seg(1, "a@x") + "<segment bytes=\"1\" number=\" 2\">b@x</segment>")), "1:a@x", true,
       "number \" 2\""},
      {"number 0", nzb(file(seg(1, "a@x") + seg(0, "b@x"))), "1:a@x", true, "number \"0\""},
      {"number 2^31",
       nzb(file(seg(1, "a@x") + "<segment bytes=\"1\" number=\"2147483648\">b@x</segment>")),
       "1:a@x", true, "number \"2147483648\""},
      {"number far too large",
       nzb(file(seg(1, "a@x") + "<segment bytes=\"1\" number=\"99999999999999999999999\">b@x"
                                "</segment>")),
       "1:a@x", true, "number \"99999999999999999999...\""},
      {"number missing", nzb(file(seg(1, "a@x") + "<segment bytes=\"1\">b@x</segment>")), "1:a@x",
       true, "segment refused: it has no number"},
      {"bytes negative", nzb(file(seg(1, "a@x") + seg(2, "b@x", "-5"))), "1:a@x", true,
       "bytes \"-5\" is not a whole number from 0 to 2147483647"},
      {"bytes 2^31", nzb(file(seg(1, "a@x") + seg(2, "b@x", "2147483648"))), "1:a@x", true,
       "bytes \"2147483648\""},
      {"bytes a fraction", nzb(file(seg(1, "a@x") + seg(2, "b@x", "1.5"))), "1:a@x", true,
       "bytes \"1.5\""},
      {"group names that could not be sent are dropped",
       nzb("<file subject=\"s\"><groups><group>a.b c</group><group>ok.group</group>"
           "<group>x&#13;QUIT</group><group> ok.group </group><group/></groups><segments>" +
           seg(1, "a@x") + "</segments></file>"),
       "1:a@x", false, "group name \"a.b c\" refused: it contains white space"},
  };
}

class GoodDocuments : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodDocuments, Read) {
  const GoodCase& c = GetParam();
  const auto r = read_text(c.text);
  ASSERT_EQ(r.result, 0) << r.status;
  ASSERT_FALSE(r.doc.files.empty());
  EXPECT_EQ(segments_of(r.doc), c.segments);
  EXPECT_EQ(r.doc.files[0].incomplete, c.incomplete);
  if (c.warning.empty()) {
    EXPECT_EQ(r.status, "");
  } else {
    EXPECT_NE(r.status.find(c.warning), std::string::npos) << r.status;
    EXPECT_EQ(r.status.rfind("NZB t.nzb: ", 0), 0u) << r.status;
    EXPECT_EQ(r.status.substr(r.status.size() - 2), "\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GoodDocuments, ::testing::ValuesIn(good_cases()),
                         [](const auto& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) {
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return n;
                         });

TEST(NzbReader, GroupsAndTextsAsWritten) {
  const auto r = read_text(
      "<nzb><file poster=\"p\" date=\"x\" subject=\"caf\xC3\xA9 &amp; &#x1F600;\"><groups>"
      "<group>a.b c</group><group>ok.group</group><group>x&#13;QUIT</group>"
      "<group> ok.group </group><group>two.group</group></groups><segments>" +
      seg(1, "a@x") + "</segments></file></nzb>");
  ASSERT_EQ(r.result, 0) << r.status;
  EXPECT_EQ(r.doc.files[0].groups, (std::vector<std::string>{"ok.group", "two.group"}));
  EXPECT_EQ(r.doc.files[0].subject, "caf\xC3\xA9 & \xF0\x9F\x98\x80");
  EXPECT_EQ(r.doc.files[0].date, 0);
  EXPECT_EQ(test::count_lines(r.status), 2) << r.status;
}

// Documents refused whole: the one line that says why, and nothing passed on as good.
struct BadCase {
  const char* name;
  std::string text;
  std::string error;  // the whole status text
};

std::vector<BadCase> bad_cases() {
  const std::string one = file(seg(1, "a@x"));
  const std::string lol =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n]>\n"
      "<nzb><file subject=\"&lol3;\"><segments>" +
      seg(1, "a@x") + "</segments></file></nzb>\n";
  return {
      {"empty input", "", "NZB t.nzb: line 1, column 1: no element found\r\n"},
      {"not XML", "hello world", "NZB t.nzb: line 1, column 1: syntax error\r\n"},
      {"binary", std::string("\x00\x01\x02\xff", 4),
       "NZB t.nzb: line 1, column 1: not well-formed (invalid token)\r\n"},
      {"cut short", nzb(one).substr(0, 200), "NZB t.nzb: line 4, column 1: unclosed token\r\n"},
      {"cut short after a tag", "<nzb>\n<file subject=\"s\">\n",
       "NZB t.nzb: line 3, column 1: no element found\r\n"},
      {"mismatched tag", "<nzb>\n<file>\n  <x></y>\n</file></nzb>",
       "NZB t.nzb: line 3, column 8: mismatched tag\r\n"},
      {"NUL by reference", nzb(file(seg(1, "a&#0;b@x"))),
       "NZB t.nzb: line 7, column 34: reference to invalid character number\r\n"},
      {"not an NZB", "<html><body/></html>",
       "NZB t.nzb: line 1, column 1: not an NZB (the document element is <html>, not <nzb>)\r\n"},
      {"no files", nzb("<head><meta type=\"title\">t</meta></head>"),
       "NZB t.nzb: no files in the NZB\r\n"},
      {"no file with a segment", nzb("<file subject=\"s\"><segments/></file>"),
       "NZB t.nzb: no file with a usable segment\r\n"},
      {"no usable segment", nzb(file(seg(1, "a b") + seg(0, "c@x"))),
       "NZB t.nzb: no file with a usable segment\r\n"},
      {"billion laughs", lol,
       "NZB t.nzb: line 2, column 15: DOCTYPE with an internal subset refused\r\n"},
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
       "<nzb><file subject=\"s\"><segments><segment number=\"1\">&x;</segment></segments></file>"
       "</nzb>",
       "NZB t.nzb: line 2, column 15: DOCTYPE with an internal subset refused\r\n"},
      {"parameter entity",
       "<!DOCTYPE nzb [<!ENTITY % p SYSTEM \"http://example.com/x.dtd\"> %p;]><nzb/>",
       "NZB t.nzb: line 1, column 15: DOCTYPE with an internal subset refused\r\n"},
      {"empty internal subset", "<!DOCTYPE nzb []>" + std::string("<nzb>") + one + "</nzb>",
       "NZB t.nzb: line 1, column 15: DOCTYPE with an internal subset refused\r\n"},
      {"undeclared entity behind an external DTD", nzb(file(seg(1, "a&ext;@x"))),
       "NZB t.nzb: line 7, column 34: reference to the undeclared entity \"ext\" refused\r\n"},
      {"undeclared entity without a DTD", "<nzb>" + file(seg(1, "a&ext;@x")) + "</nzb>",
       "NZB t.nzb: line 4, column 34: undefined entity\r\n"},
      {"a second document element", "<nzb>" + one + "</nzb><nzb/>",
       "NZB t.nzb: line 7, column 7: junk after document element\r\n"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?><nzb/>",
       "NZB t.nzb: line 1, column 31: unknown encoding\r\n"},
  };
}

class BadDocuments : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDocuments, Refused) {
  const BadCase& c = GetParam();
  const auto r = read_text(c.text);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.status, c.error);
  EXPECT_TRUE(r.doc.files.empty());
  EXPECT_TRUE(r.doc.meta.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BadDocuments, ::testing::ValuesIn(bad_cases()),
                         [](const auto& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) {
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return n;
                         });

TEST(NzbReader, AFailedReadReplacesAnEarlierDocument) {
  auto r = read_text(nzb(file(seg(1, "a@x"))));
  ASSERT_EQ(r.result, 0);
  r.status = "earlier\r\n";
  EXPECT_EQ(read_nzb_bytes("<nzb>", "t.nzb", r.doc, r.status), -1);
  EXPECT_TRUE(r.doc.files.empty());
  EXPECT_EQ(r.status, "earlier\r\nNZB t.nzb: line 1, column 6: no element found\r\n");
}

// ---- compressed input ----

TEST(NzbReader, GzipIsToldByContent) {
  const std::string text = nzb(file(seg(2, "b@x") + seg(1, "a@x")));
  const auto plain = read_text(text);
  ASSERT_EQ(plain.result, 0) << plain.status;
  for (const int level : {0, 1, 9}) {
    const auto packed = read_text(test::gzip(text, level));
    ASSERT_EQ(packed.result, 0) << packed.status;
    EXPECT_EQ(test::describe(packed.doc), test::describe(plain.doc));
  }
  // Members one after another read as one stream, as gzip reads them.
  const auto members = read_text(test::gzip(text.substr(0, 100)) + test::gzip(text.substr(100)));
  ASSERT_EQ(members.result, 0) << members.status;
  EXPECT_EQ(test::describe(members.doc), test::describe(plain.doc));
}

TEST(NzbReader, DamagedGzipIsRefused) {
  const std::string packed = test::gzip(nzb(file(seg(1, "a@x"))), 9);
  EXPECT_EQ(read_text(packed.substr(0, packed.size() - 4)).status,
            "NZB t.nzb: compressed data cut short\r\n");
  EXPECT_EQ(read_text(packed.substr(0, 2)).status, "NZB t.nzb: compressed data cut short\r\n");
  std::string broken = packed;
  broken[broken.size() - 6] ^= 0x55;  // the CRC
  EXPECT_EQ(read_text(broken).status,
            "NZB t.nzb: compressed data damaged (incorrect data check)\r\n");
  EXPECT_EQ(read_text(packed + "junk").status,
            "NZB t.nzb: compressed data damaged (incorrect header check)\r\n");
  // One byte: too short for the magic, read as plain text.
  EXPECT_EQ(read_text("\x1f").status,
            "NZB t.nzb: line 1, column 1: not well-formed (invalid token)\r\n");
}

TEST(NzbReader, AGzipBombCostsTimeNotMemory) {
  // 16 MiB of white space inside a message-id, and inside a comment, in a few KiB of gzip.
  const std::string blanks(16 << 20, ' ');
  const auto spaces = read_text(test::gzip(
      nzb(file(seg(1, "a@x") + "<segment bytes=\"1\" number=\"2\">b@x" + blanks + "c</segment>")),
      9));
  ASSERT_EQ(spaces.result, 0) << spaces.status;
  EXPECT_EQ(segments_of(spaces.doc), "1:a@x");
  EXPECT_NE(spaces.status.find("message-id is longer than 250 bytes"), std::string::npos);
  const auto comment = read_text(test::gzip(nzb("<!--" + blanks + "-->" + file(seg(1, "a@x"))), 9));
  EXPECT_EQ(comment.status, "NZB t.nzb: a single tag or comment longer than 4 MiB\r\n");
}

// ---- bounds ----

TEST(NzbReader, BoundsEndTheReadWithAClearError) {
  NzbLimits limits;
  limits.max_segments = 3;
  EXPECT_EQ(
      read_text(nzb(file(seg(1, "a@x") + seg(2, "b@x")) + file(seg(1, "c@x") + seg(2, "d@x"))),
                limits)
          .status,
      "NZB t.nzb: line 15, column 36: more than 3 segments\r\n");
  limits = {};
  limits.max_kept_bytes = 1000;
  EXPECT_NE(read_text(nzb(file(seg(1, std::string(200, 'a')) + seg(2, std::string(200, 'b')) +
                               seg(3, std::string(200, 'c')) + seg(4, std::string(200, 'd')) +
                               seg(5, std::string(200, 'e')))),
                      limits)
                .status.find("too large: more than 0 MiB to keep in memory"),
            std::string::npos);
  limits = {};
  limits.max_subject = 10;
  EXPECT_EQ(read_text(nzb(file(seg(1, "a@x"), "01234567890")), limits).status,
            "NZB t.nzb: line 4, column 1: subject longer than 10 bytes\r\n");
  EXPECT_EQ(read_text(nzb(file(seg(1, "a@x"), "0123456789")), limits).result, 0);
  limits = {};
  limits.max_groups_per_file = 1;
  EXPECT_EQ(read_text(nzb("<file subject=\"s\"><groups><group>a.b</group><group>a.b</group>"
                          "<group>c.d</group></groups><segments>" +
                          seg(1, "a@x") + "</segments></file>"),
                      limits)
                .status,
            "NZB t.nzb: line 4, column 73: more than 1 groups in a file\r\n");
  limits = {};
  limits.max_meta = 1;
  EXPECT_EQ(read_text(nzb("<head><meta type=\"a\">1</meta><meta type=\"b\">2</meta></head>" +
                          file(seg(1, "a@x"))),
                      limits)
                .status,
            "NZB t.nzb: line 4, column 46: more than 1 meta elements\r\n");
  limits = {};
  limits.max_markup = 1 << 20;
  EXPECT_EQ(read_text(nzb("<file subject=\"" + std::string(3 << 20, 's') + "\"/>"), limits).status,
            "NZB t.nzb: a single tag or comment longer than 1 MiB\r\n");
}

TEST(NzbReader, WarningsAreBounded) {
  std::string segments = seg(1, "a@x");
  for (int i = 0; i < 500; ++i) segments += seg(i + 2, "bad id");
  NzbLimits limits;
  limits.max_warnings = 10;
  const auto r = read_text(nzb(file(segments)), limits);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(test::count_lines(r.status), 11);
  EXPECT_NE(r.status.find("NZB t.nzb: 490 more warnings not shown\r\n"), std::string::npos);
}

// ---- streaming ----

TEST(NzbReader, PiecesOfAnySizeReadTheSame) {
  std::string segments;
  for (int i = 3000; i >= 1; --i) segments += seg(i, "part" + std::to_string(i) + "@x");
  const std::string text = nzb(file(segments, "&amp;&#233;") + file(seg(1, "z@x")));
  const auto whole = read_text(text);
  ASSERT_EQ(whole.result, 0) << whole.status;
  ASSERT_EQ(whole.doc.files[0].segments.size(), 3000u);
  const std::string packed = test::gzip(text);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    for (const std::string* input : {&text, &packed}) {
      NzbDocument doc;
      NzbParser parser("t.nzb", doc);
      GzipFilter gzip;
      const GzipFilter::Sink sink = [&](std::string_view b) { return parser.feed(b); };
      for (std::size_t at = 0; at < input->size(); at += piece) {
        ASSERT_TRUE(gzip.push(std::string_view(*input).substr(at, piece), sink));
      }
      ASSERT_TRUE(gzip.finish(sink));
      EXPECT_EQ(gzip.compressed(), input == &packed);
      ASSERT_TRUE(parser.finish()) << parser.error();
      EXPECT_EQ(test::describe(doc), test::describe(whole.doc)) << piece;
    }
  }
}

// ---- files ----

TEST(NzbReader, ReadsFilesPlainOrCompressedWhateverTheirName) {
  test::TempDir dir;
  const std::string text = nzb(file(seg(1, "a@x") + seg(2, "b@x")));
  test::write_file(dir / "plain.nzb.gz", text);
  test::write_file(dir / "packed.nzb", test::gzip(text));
  for (const char* name : {"plain.nzb.gz", "packed.nzb"}) {
    NzbDocument doc;
    std::string status;
    ASSERT_EQ(read_nzb_file((dir / name).string(), doc, status), 0) << status;
    EXPECT_EQ(segments_of(doc), "1:a@x 2:b@x");
  }
  // A fixture made by the gzip program.
  NzbDocument doc;
  std::string status;
  ASSERT_EQ(read_nzb_file(std::string(QEL_NZB_FIXTURES) + "/sample.nzb.gz", doc, status), 0)
      << status;
  EXPECT_EQ(doc.meta_value("title"), "Sample");
  ASSERT_EQ(doc.files.size(), 2u);
  EXPECT_EQ(segments_of(doc, 1), "1:sample.part1@example.invalid 2:sample.part2@example.invalid");
}

TEST(NzbReader, FileErrorsNameTheFile) {
  test::TempDir dir;
  NzbDocument doc;
  std::string status;
  const std::string missing = (dir / "missing.nzb").string();
  EXPECT_EQ(read_nzb_file(missing, doc, status), -1);
  EXPECT_EQ(status, "NZB " + missing + ": cannot open (No such file or directory)\r\n");
  status.clear();
  EXPECT_EQ(read_nzb_file(dir.path().string(), doc, status), -1);
  EXPECT_EQ(status, "NZB " + dir.path().string() + ": not a regular file\r\n");
  status.clear();
  test::write_file(dir / "cut.nzb", "<nzb>\n<file>");
  EXPECT_EQ(read_nzb_file((dir / "cut.nzb").string(), doc, status), -1);
  EXPECT_EQ(status,
            "NZB " + (dir / "cut.nzb").string() + ": line 2, column 7: no element found\r\n");
}

}  // namespace
}  // namespace qel
