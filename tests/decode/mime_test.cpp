/*
 * Tests the MIME decoder in stages: readHeaderValue on one value, mimeHeaderLine filling a
 * MimeState from header lines and folded continuation lines, and mimeBoundaryLine. Whole decodes
 * come next. A state from mimeCreate gets its headers, then base64 lines through mimeDecodeLine.
 * The first data line creates the file in the working directory and sets the message, and
 * mimeDestroy ends the decode before the file is read back.
 */
#include "decode/mime.h"

#include <gtest/gtest.h>

#include "decode_test_support.h"

namespace qel {
namespace {

using test::CwdGuard;
using test::TempDir;

TEST(MimeHeader, ReadHeaderValue) {
  struct Case {
    std::string_view text;
    std::string_view value;
    std::string_view rest;
    bool continuation;
  } cases[] = {
      {"  application/zip; name=\"a.zip\"", "application/zip", "name=\"a.zip\"", true},
      {"\"a b.zip\"  ; x", "a b.zip", "x", true},
      {"'q.zip'", "q.zip", "", false},
      {"\"open", "open", "", false},  // no closing quote
      {"base64\r\n", "base64", "\r\n", false},
      {"plain", "plain", "", false},
  };
  for (const auto& c : cases) {
    MimeState state;
    // The flag starts opposite to the expected result, so each case shows readHeaderValue setting
    // it either way. It comes out true only when a ';' follows the value, and the rest then starts
    // after the ';' and its blanks.
    state.continuation = !c.continuation;
    std::string field;
    const std::string_view rest = readHeaderValue(c.text, field, state);
    EXPECT_EQ(field, c.value) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
    EXPECT_EQ(state.continuation, c.continuation) << c.text;
  }
  MimeState state;
  std::string field;
  // A 300-character value is cut to 255 characters.
  readHeaderValue(std::string(300, 'x'), field, state);
  EXPECT_EQ(field.size(), 255u);
}

TEST(MimeHeader, HeaderLinesSetTheFields) {
  MimeState s;
  EXPECT_EQ(mimeHeaderLine(s, "Content-Type: multipart/mixed; boundary=\"xyz\""), 1);
  EXPECT_EQ(s.contentType, "multipart/mixed");
  // The boundary is stored with two leading dashes, ready to compare against body lines.
  EXPECT_EQ(s.boundary, "--xyz");
  EXPECT_EQ(mimeHeaderLine(s, "Content-Type: application/octet-stream; name=\"a.zip\""), 1);
  EXPECT_EQ(s.name, "a.zip");
  // A name alone does not activate decoding. base64 does, and any other encoding turns it off
  // again.
  EXPECT_FALSE(mimeIsActive(s));
  EXPECT_EQ(mimeHeaderLine(s, "Content-Transfer-Encoding: base64"), 1);
  EXPECT_TRUE(mimeIsActive(s));
  EXPECT_EQ(mimeHeaderLine(s, "Content-Transfer-Encoding: quoted-printable"), 1);
  EXPECT_FALSE(mimeIsActive(s));
  // Values are not case sensitive (uuenview writes "Base64").
  EXPECT_EQ(mimeHeaderLine(s, "Content-Transfer-Encoding: Base64"), 1);
  EXPECT_TRUE(mimeIsActive(s));
  EXPECT_EQ(mimeHeaderLine(s, "Content-MD5: abc=="), 1);  // another header
  EXPECT_EQ(mimeHeaderLine(s, "Content-Foo bar"), 0);     // no colon
  EXPECT_EQ(mimeHeaderLine(s, "Subject: x"), 0);
  EXPECT_EQ(mimeHeaderLine(s, ""), 0);
  // A second boundary is not read; its line counts as a continuation line.
  s.continuation = true;
  EXPECT_EQ(mimeHeaderLine(s, "boundary=\"other\""), 1);
  EXPECT_EQ(s.boundary, "--xyz");
}

TEST(MimeHeader, FoldedDisposition) {
  MimeState s;
  // A trailing ';' sets continuation, so the next indented line is read as a parameter of the same
  // header.
  EXPECT_EQ(mimeHeaderLine(s, "Content-Disposition: attachment;"), 1);
  EXPECT_EQ(s.disposition, "attachment");
  EXPECT_TRUE(s.continuation);
  EXPECT_EQ(mimeHeaderLine(s, "\tfilename=\"b.zip\""), 1);
  EXPECT_EQ(s.filename, "b.zip");
  EXPECT_FALSE(s.continuation);
  // Without a pending ";" a parameter line is not a header line.
  EXPECT_EQ(mimeHeaderLine(s, "\tfilename=\"c.zip\""), 0);
  EXPECT_EQ(s.filename, "b.zip");
  // A continuation line that is not a known parameter keeps the flag by its last character.
  s.continuation = true;
  EXPECT_EQ(mimeHeaderLine(s, "  id=\"abc\";  "), 1);
  EXPECT_TRUE(s.continuation);
}

TEST(MimeBoundary, MarkerAndClosingMarker) {
  MimeState s;
  EXPECT_EQ(mimeBoundaryLine(s, "--xyz"), 0);  // no boundary known yet
  mimeHeaderLine(s, "Content-Type: multipart/mixed; boundary=xyz");
  s.active = true;
  // A prefix of the marker is not a match.
  EXPECT_EQ(mimeBoundaryLine(s, "--xy"), 0);
  // The closing marker ends the active part; the plain marker matches too.
  EXPECT_EQ(mimeBoundaryLine(s, "--xyz--"), 1);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(mimeBoundaryLine(s, "--xyz"), 1);
}

class MimeDecode : public ::testing::Test {
 protected:
  // Decoded files go to the working directory, so the fixture moves into its temp directory.
  // guard_ puts the old one back afterwards.
  MimeDecode() { std::filesystem::current_path(dir_.path()); }
  CwdGuard guard_;
  TempDir dir_;
  std::string message_;
};

// Only the part after the last slash or backslash names the file, and control characters become
// underscores. A filename from Content-Disposition works as well. The base64 line holds "abc".
TEST_F(MimeDecode, NameFilenameAndPaths) {
  struct Case {
    std::string_view header;
    std::string_view file;
  } cases[] = {
      {"Content-Type: x; name=\"dir\\n1.zip\"", "n1.zip"},
      {"Content-Type: x; name=\"dir/n2.zip\"", "n2.zip"},
      // Whichever separator comes last counts, so no separator is left in the name.
      {"Content-Type: x; name=\"a\\b/../../n3.zip\"", "n3.zip"},
      {"Content-Disposition: inline; filename=\"f4.zip\"", "f4.zip"},
      {"Content-Type: x; name=\"c\x1b[5.zip\"", "c_[5.zip"},  // control characters
  };
  for (const auto& c : cases) {
    auto s = mimeCreate();
    mimeHeaderLine(*s, c.header);
    mimeHeaderLine(*s, "Content-Transfer-Encoding: base64");
    mimeDecodeLine(*s, "YWJj", message_);
    EXPECT_EQ(message_, "Creating(m) " + std::string(c.file));
    mimeDestroy(s);
    EXPECT_EQ(test::read_file(dir_ / std::string(c.file)), "abc") << c.header;
  }
  // Exactly five files result, so the path parts of the names made no directories.
  EXPECT_EQ(test::listDir(dir_.path()).size(), 5u);
}

TEST_F(MimeDecode, PaddingEndsTheData) {
  auto s = mimeCreate();
  mimeHeaderLine(*s, "Content-Type: application/octet-stream; name=\"a.zip\"");
  mimeHeaderLine(*s, "Content-Transfer-Encoding: base64");
  mimeDecodeLine(*s, "YW Jj\tZA==", message_);  // blanks are skipped, "==" ends the data
  // The padding made the state inactive, so the next line writes and logs nothing.
  EXPECT_FALSE(mimeIsActive(*s));
  mimeDecodeLine(*s, "YWJj", message_);
  EXPECT_EQ(message_, "");
  mimeDestroy(s);
  EXPECT_EQ(test::read_file(dir_ / "a.zip"), "abcd");
}

TEST_F(MimeDecode, PendingCharactersCarryAcrossLines) {
  auto s = mimeCreate();
  mimeHeaderLine(*s, "Content-Type: x; name=p.bin");
  mimeHeaderLine(*s, "Content-Transfer-Encoding: base64");
  // Two, three and three characters: characters are held across calls until a group of four is
  // complete, so 8 characters give 6 bytes.
  mimeDecodeLine(*s, "YW", message_);
  mimeDecodeLine(*s, "JjZ", message_);
  mimeDecodeLine(*s, "GVm", message_);
  mimeDestroy(s);
  EXPECT_EQ(test::read_file(dir_ / "p.bin"), "abcdef");
}

TEST_F(MimeDecode, Refusals) {
  test::write_file(dir_ / "old.zip", "keep");
  struct Case {
    std::string_view header;
    std::string_view message;
  } cases[] = {
      {"Content-Type: application/octet-stream", "No filename found in mime headers)"},
      {"Content-Type: x; name=\"old.zip\"", "File old.zip already exists"},
  };
  // With no name at all, or with a file already on disk, the first data line sets the message and
  // the state goes inactive. The old file keeps its content.
  for (const auto& c : cases) {
    auto s = mimeCreate();
    mimeHeaderLine(*s, c.header);
    mimeHeaderLine(*s, "Content-Transfer-Encoding: base64");
    mimeDecodeLine(*s, "YWJj", message_);
    EXPECT_EQ(message_, c.message);
    EXPECT_FALSE(mimeIsActive(*s));
    mimeDestroy(s);
  }
  EXPECT_EQ(test::read_file(dir_ / "old.zip"), "keep");
}

TEST_F(MimeDecode, PlantedLinkIsNotWrittenThrough) {
  TempDir outside;
  std::filesystem::create_symlink(outside / "victim", dir_ / "l.zip");
  auto s = mimeCreate();
  mimeHeaderLine(*s, "Content-Type: x; name=\"l.zip\"");
  mimeHeaderLine(*s, "Content-Transfer-Encoding: base64");
  mimeDecodeLine(*s, "YWJj", message_);
  // A symlink under the name counts as an existing file, and its target is never created.
  EXPECT_EQ(message_, "File l.zip already exists");
  mimeDestroy(s);
  EXPECT_FALSE(std::filesystem::exists(outside / "victim"));
}

TEST_F(MimeDecode, ADifferentNameStartsANewFile) {
  auto s = mimeCreate();
  mimeHeaderLine(*s, "Content-Type: x; name=\"one.bin\"");
  mimeHeaderLine(*s, "Content-Transfer-Encoding: base64");
  mimeDecodeLine(*s, "YWJj", message_);
  // The same name again (spaces do not count): the file goes on.
  mimeHeaderLine(*s, "Content-Type: x; name=\"one .bin\"");
  mimeDecodeLine(*s, "ZGVm", message_);
  EXPECT_EQ(message_, "");
  mimeHeaderLine(*s, "Content-Type: x; name=\"two.bin\"");
  mimeDecodeLine(*s, "Z2hp", message_);
  EXPECT_EQ(message_, "Creating(m) two.bin");
  mimeDestroy(s);
  EXPECT_EQ(test::read_file(dir_ / "one.bin"), "abcdef");
  EXPECT_EQ(test::read_file(dir_ / "two.bin"), "ghi");
}

}  // namespace
}  // namespace qel
