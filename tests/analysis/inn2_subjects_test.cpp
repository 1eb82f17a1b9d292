// The header parsers against the real test news server: XOVER, XHDR and pipelined HEAD
// replies as INN sends them, over the fixtures posted by real encoders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "analysis/header_records.h"
#include "support/test_config.h"

namespace qel {
namespace {

// A TCP connection to the local test server on `kInn2Port`. `ok()` is true only if connecting
// succeeded and the greeting starts with "20".
class Connection {
 public:
  Connection() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(test::kInn2Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok_) ok_ = read_line().starts_with("20");
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  void send(const std::string& command) {
    // The test fails unless the whole command goes out in one send.
    ASSERT_EQ(::send(fd_, command.data(), command.size(), 0), static_cast<ssize_t>(command.size()));
  }
  // One status line, read byte by byte (only for the short replies before a listing).
  std::string read_line() {
    std::string line;
    char c = 0;
    // Reading stops at LF or when recv does not return one byte. Each CR is dropped.
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }
  // Up to 4096 bytes, as the header scan receives them.
  std::string receive() {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A closed connection or an error gives an empty string, which callers treat as the connection
    // closing.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct Group {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// Reads "211 count first last" and keeps the first and last article numbers.
Group select_group(Connection& c) {
  c.send("GROUP alt.binaries.test\r\n");
  const std::string status = c.read_line();
  Group g;
  int code = 0, count = 0;
  EXPECT_EQ(std::sscanf(status.c_str(), "%d %d %d %d", &code, &count, &g.first, &g.last), 4)
      << status;
  EXPECT_EQ(code, 211);
  return g;
}

// The same settings as the listing tests, with logging left off.
AnalysisOptions fixture_options() {
  AnalysisOptions o;
  o.type_mask = 0xfff;
  o.join_binary_split = true;
  o.user_suf_1 = ".pdf";
  return o;
}

std::map<std::string, std::string> entries_by_name(const DownloadList& list) {
  std::map<std::string, std::string> out;
  // Entries are keyed by name, and a later entry with the same name replaces an earlier one.
  for (const DownloadEntry& e : list) out[std::string(e.name())] = e.text();
  return out;
}

class Inn2Subjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole fixture is skipped when no server answers.
    if (!conn.ok()) GTEST_SKIP() << "no test news server on port " << test::kInn2Port;
    group = select_group(conn);
  }
  // Runs one listing command through the parser, chunk by chunk.
  void listing(const std::string& command, bool xover) {
    conn.send(command);
    bool first_line = true;
    // The article number starts just before the group's first article and must end on its last.
    std::int32_t article = group.first - 1;
    int ended = 0;
    // Chunks are read until the parser reports the reply's end. An empty read fails the test
    // instead of looping forever.
    while (ended == 0) {
      const std::string chunk = conn.receive();
      ASSERT_FALSE(chunk.empty()) << "connection closed";
      ended = xover
                  ? analysis.parse_xover_lines(chunk, first_line, status, article, options, nullptr)
                  : analysis.parse_xhdr_lines(chunk, first_line, status, article, options, nullptr);
      EXPECT_TRUE(status.empty()) << status.str();
    }
    EXPECT_EQ(article, group.last);
  }

  Connection conn;
  Group group;
  HeaderAnalysis analysis;
  BoundedText status{256};
  AnalysisOptions options = fixture_options();
};

TEST_F(Inn2Subjects, XoverFindsEveryFixtureFile) {
  listing("XOVER " + std::to_string(group.first) + "-" + std::to_string(group.last) + "\r\n", true);
  BoundedText summary(32768);
  // The arguments, in order, are 0, false, the summary buffer, its size 32768, true, true and no
  // sink.
  const auto entries =
      entries_by_name(analysis.list_complete_files(0, false, summary, 32768, true, true, nullptr));
  // Beach.jpg is 3 parts, song.mp3 2, notes.pdf 2 (".pdf" as a user suffix), the rest 1.
  ASSERT_EQ(entries.size(), 6u) << summary.str();
  for (const char* name : {"My_Holiday_-_Beach.jpg", "song.mp3", "photos.zip", "[_notes.pdf",
                           "\"big.avi.001\"", "\"big.avi.002\""}) {
    EXPECT_EQ(entries.count(name), 1u) << name << "\n" << summary.str();
  }
  EXPECT_EQ(DownloadEntry(entries.at("My_Holiday_-_Beach.jpg")).token_count(), 3u);
  EXPECT_EQ(DownloadEntry(entries.at("song.mp3")).token_count(), 2u);
  EXPECT_EQ(DownloadEntry(entries.at("[_notes.pdf")).token_count(), 2u);
  EXPECT_GT(DownloadEntry(entries.at("song.mp3")).line_total(), 2000);
}

TEST_F(Inn2Subjects, XhdrFindsTheSameFiles) {
  listing("XHDR subject " + std::to_string(group.first) + "-" + std::to_string(group.last) + "\r\n",
          false);
  BoundedText summary(32768);
  const DownloadList list =
      analysis.list_complete_files(0, false, summary, 32768, true, true, nullptr);
  EXPECT_EQ(list.size(), 6u) << summary.str();
}

TEST_F(Inn2Subjects, PipelinedHeadRepliesAreSplitCorrectly) {
  std::string requests;
  // The HEAD requests run one past the last article, so exactly one reply must be refused. All of
  // them go out in a single send.
  for (std::int32_t n = group.first; n <= group.last + 1; ++n)
    requests += "HEAD " + std::to_string(n) + "\r\n";
  conn.send(requests);
  std::int32_t completed = group.first - 1;
  int complete = 0, refused = 0;
  // `completed` follows the article of each collected reply, refused ones included, so the loop
  // stops after the reply for last + 1.
  while (completed < group.last + 1) {
    const std::string chunk = conn.receive();
    ASSERT_FALSE(chunk.empty()) << "connection closed";
    std::string_view data = chunk;
    for (;;) {
      TextLines lines;
      const HeadOutcome outcome = analysis.collect_head_response(data, status, completed, lines);
      data = {};
      if (outcome == HeadOutcome::pending) break;
      if (outcome == HeadOutcome::refused) {
        ++refused;
        EXPECT_TRUE(status.str().starts_with("423")) << status.str();
      } else {
        ++complete;
        EXPECT_TRUE(status.str().starts_with("221 " + std::to_string(completed))) << status.str();
        // Status is cleared before parsing, so parsing starts from an empty buffer.
        status.clear();
        analysis.parse_head_response(lines, completed, options, status, nullptr);
      }
      status.clear();
    }
  }
  EXPECT_EQ(complete, group.last - group.first + 1);
  EXPECT_EQ(refused, 1);  // the article behind the last one
  // HEAD replies carry no "Lines:" header here, so single-part posts read as too small:
  // only the files posted in several parts remain.
  BoundedText summary(32768);
  const auto entries =
      entries_by_name(analysis.list_complete_files(0, false, summary, 32768, true, true, nullptr));
  EXPECT_EQ(entries.size(), 3u) << summary.str();
  EXPECT_EQ(entries.count("My_Holiday_-_Beach.jpg"), 1u) << summary.str();
  EXPECT_EQ(entries.count("song.mp3"), 1u) << summary.str();
  EXPECT_EQ(entries.count("[_notes.pdf"), 1u) << summary.str();
}

}  // namespace
}  // namespace qel
