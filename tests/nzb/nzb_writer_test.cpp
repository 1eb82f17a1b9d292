#include "nzb/nzb_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>

#include "nzb/nzb_reader.h"
#include "nzb_test_support.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

NzbFile make_file(NzbDocument& doc, std::string subject, std::initializer_list<const char*> ids) {
  NzbFile f;
  f.subject = std::move(subject);
  f.poster = "Poster <p@example.invalid>";
  f.date = 1700000000;
  f.groups = {"alt.binaries.test", "alt.binaries.misc"};
  std::uint32_t number = 0;
  for (const char* id : ids) {
    f.segments.push_back(NzbSegment{++number, 1000 + number, doc.arena.store(id)});
  }
  return f;
}

NzbDocument sample() {
  NzbDocument doc;
  doc.meta = {{"title", "A & B <c>"}, {"password", "p\"w'd"}, {"tag", "x"}, {"tag", "y"}};
  doc.files.push_back(make_file(
      doc, "Caf\xC3\xA9 \"a&b\" <x> 'q'\ttab\r\nline \xF0\x9F\x98\x80 (1/2)", {"a1@x", "a&2@x"}));
  doc.files.push_back(make_file(doc, "", {"b1@x"}));
  doc.files.back().poster = "";
  doc.files.back().date = -5;
  doc.files.back().groups.clear();
  return doc;
}

TEST(NzbWriter, RoundTripGivesTheSameFiles) {
  const NzbDocument doc = sample();
  const std::string text = nzb_text(doc);
  NzbDocument back;
  std::string status;
  ASSERT_EQ(read_nzb_bytes(text, "w.nzb", back, status), 0) << status << text;
  EXPECT_EQ(status, "");
  EXPECT_EQ(test::describe(back), test::describe(doc));
}

TEST(NzbWriter, WritesTheStandardForm) {
  NzbDocument doc;
  doc.files.push_back(make_file(doc, "s", {"<a@x>", "b@x"}));
  doc.files[0].groups = {"alt.test"};
  EXPECT_EQ(
      nzb_text(doc),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
      "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
      " <file poster=\"Poster &lt;p@example.invalid&gt;\" date=\"1700000000\" subject=\"s\">\n"
      "  <groups>\n"
      "   <group>alt.test</group>\n"
      "  </groups>\n"
      "  <segments>\n"
      "   <segment bytes=\"1001\" number=\"1\">a@x</segment>\n"
      "   <segment bytes=\"1002\" number=\"2\">b@x</segment>\n"
      "  </segments>\n"
      " </file>\n"
      "</nzb>\n");
}

TEST(NzbWriter, TextXmlCannotCarryStillReads) {
  NzbDocument doc;
  doc.files.push_back(make_file(doc, "bad \xFF\xC3 utf8, \x01 control \xEF\xBF\xBF", {"a@x"}));
  doc.files[0].poster = std::string("nul\0here", 8);
  NzbDocument back;
  std::string status;
  ASSERT_EQ(read_nzb_bytes(nzb_text(doc), "w.nzb", back, status), 0) << status;
  EXPECT_EQ(back.files[0].subject, "bad \xC3\xBF\xC3\x83 utf8, \xEF\xBF\xBD control \xEF\xBF\xBD");
  EXPECT_EQ(back.files[0].poster, "nul\xEF\xBF\xBDhere");
}

TEST(NzbWriter, LeavesOutWhatNoServerWouldTake) {
  NzbDocument doc;
  doc.files.push_back(make_file(doc, "s", {"a@x", "b c@x", "", "d@x"}));
  doc.files[0].groups = {"ok.group", "bad group"};
  doc.files.push_back(make_file(doc, "none", {"x\r\ny"}));
  test::TempDir dir;
  const std::string path = (dir / "out.nzb").string();
  std::string status;
  ASSERT_EQ(write_nzb_file(path, doc, status), 0) << status;
  EXPECT_EQ(
      status,
      "NZB " + path + ": 3 segments and 1 group names left out (not fit to send to a server)\r\n");
  NzbDocument back;
  status.clear();
  ASSERT_EQ(read_nzb_file(path, back, status), 0) << status;
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_EQ(test::segments_of(back), "1:a@x 4:d@x");
  EXPECT_EQ(back.files[0].groups, std::vector<std::string>{"ok.group"});
}

TEST(NzbWriter, WritesThroughATemporaryFile) {
  test::TempDir dir;
  const std::string path = (dir / "set.nzb").string();
  NzbDocument doc;
  doc.files.push_back(make_file(doc, "s", {}));
  std::string segments;
  for (std::uint32_t i = 1; i <= 100000; ++i) {
    doc.files[0].segments.push_back(
        NzbSegment{i, 750000, doc.arena.store("part" + std::to_string(i) + ".abcdef@news.x")});
  }
  std::string status;
  ASSERT_EQ(write_nzb_file(path, doc, status), 0) << status;
  EXPECT_EQ(status, "");
  // Only the NZB itself is left, with the permissions the umask gives a new file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  NzbDocument back;
  ASSERT_EQ(read_nzb_file(path, back, status), 0) << status;
  EXPECT_EQ(test::describe(back), test::describe(doc));

  // A refused write leaves the earlier file as it was, and nothing beside it.
  const std::string before = test::read_file(path);
  NzbDocument empty;
  status.clear();
  EXPECT_EQ(write_nzb_file(path, empty, status), -1);
  EXPECT_EQ(status, "NZB " + path + ": nothing to write: no file with a usable segment\r\n");
  EXPECT_EQ(test::read_file(path), before);
  entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(NzbWriter, FailuresLeaveNothing) {
  test::TempDir dir;
  const NzbDocument doc = sample();
  std::string status;
  const std::string nowhere = (dir / "no-such-dir" / "x.nzb").string();
  EXPECT_EQ(write_nzb_file(nowhere, doc, status), -1);
  EXPECT_EQ(status,
            "NZB " + nowhere +
                ": cannot create a temporary file beside it (No such file or directory)\r\n");
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  // Anything but a regular file in the way is left alone.
  std::filesystem::create_directory(dir / "taken.nzb");
  std::filesystem::create_symlink(dir / "elsewhere.nzb", dir / "link.nzb");
  for (const char* name : {"taken.nzb", "link.nzb"}) {
    status.clear();
    const std::string path = (dir / name).string();
    EXPECT_EQ(write_nzb_file(path, doc, status), -1);
    EXPECT_EQ(status, "NZB " + path + ": not a regular file, not replaced\r\n");
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.nzb"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.nzb"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.nzb"));
}

// A write that fails half way (here the file size limit, as a full disk would) leaves
// neither the NZB nor its temporary file.
TEST(NzbWriter, AFailedWriteLeavesNothing) {
  test::TempDir dir;
  NzbDocument doc;
  doc.files.push_back(make_file(doc, "s", {}));
  for (std::uint32_t i = 1; i <= 10000; ++i) {
    doc.files[0].segments.push_back(NzbSegment{i, 1, doc.arena.store("id" + std::to_string(i))});
  }
  const std::string path = (dir / "big.nzb").string();
  std::string status;
  {
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int r = write_nzb_file(path, doc, status);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r, -1);
  }
  EXPECT_EQ(status, "NZB " + path + ": cannot write (File too large)\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace qel
