// One connection with several requests in flight: replies taken in order, a connection that
// drops or a refusal in the middle of the pipeline, and how many requests a line needs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nntp/session.h"
#include "run/read_ahead.h"
#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::ScriptedNntpServer;

const std::string kGreeting = "200 news.test ready\r\n";

std::vector<std::string> body_of(int number) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    lines.push_back("line " + std::to_string(i) + " of article " + std::to_string(number) +
                    std::string(100, static_cast<char>('a' + number)));
  }
  lines.push_back(".starts with a dot");
  return lines;
}

std::string body_reply(int number) {
  const std::string n = std::to_string(number);
  return ConnectionScript::multi_line("222 " + n + " <" + n + "@x> body\r\n", body_of(number));
}

std::string article_reply(int number) {
  const std::string n = std::to_string(number);
  std::vector<std::string> lines = {"Subject: x", ""};
  for (const std::string& line : body_of(number)) lines.push_back(line);
  return ConnectionScript::multi_line("220 " + n + " <" + n + "@x> article\r\n", lines);
}

std::vector<std::string> as_strings(const TextLines& lines) {
  return {lines.begin(), lines.end()};
}

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : session(NntpTimeouts{5s}) {
    session.host = server.host();
    session.port = std::to_string(server.port());
    config.connections = 1;
    config.depth = 3;
    config.reconnect_attempts = 2;
    config.reconnect_wait = 0ms;
    config.group = "alt.test";
  }

  // The read-ahead over the session, connected by the test's first script.
  void start(DownloadList files) {
    list = std::move(files);
    BoundedText status(32768);
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
    ahead = std::make_unique<ReadAhead>(config, list, session, std::vector<ExtraConnection*>{},
                                        gate, events);
    ahead->set_plan(plan_from(list, 0, 1));
  }
  // The article as the download takes it, waiting for it.
  FetchedArticle fetch(std::size_t entry, int part) {
    const ArticleKey key{entry, part};
    for (;;) {
      events.prepare_fetch();
      const ReadAhead::State state = ahead->state(key);
      if (state == ReadAhead::State::ready) return ahead->take(key);
      if (state == ReadAhead::State::lost) return {};
      events.wait_either();
    }
  }
  void finish() {
    ahead->finish();
    session.close();
    server.stop();
  }

  ScriptedNntpServer server;
  NntpSession session;
  ReadAheadConfig config;
  DownloadList list;
  RunGate gate;
  FetchEvents events;
  std::unique_ptr<ReadAhead> ahead;
};

// The server answers only once all three requests are in: a client that waited for each
// reply before the next request would never get one.
TEST_F(PipelineTest, RequestsGoOutTogetherAndRepliesComeBackInOrder) {
  server.add_connection()
      .greet(kGreeting)
      .expect("ARTICLE 1")
      .expect("BODY 2")
      .expect("BODY 3")
      .chunk_size(1000)  // replies cut across their boundaries
      .send(article_reply(1) + body_reply(2) + body_reply(3))
      .hold();
  start({DownloadEntry("   1 2 3 120 a.bin")});
  const FetchedArticle first = fetch(0, 1);
  const FetchedArticle second = fetch(0, 2);
  const FetchedArticle third = fetch(0, 3);
  finish();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  std::vector<std::string> expected = {"Subject: x", ""};
  for (const std::string& line : body_of(1)) expected.push_back(line);
  EXPECT_EQ(as_strings(first.lines), expected);
  EXPECT_EQ(as_strings(second.lines), body_of(2));
  EXPECT_EQ(as_strings(third.lines), body_of(3));
  EXPECT_EQ(second.first_status, "222 2 <2@x> body\r\n");
  EXPECT_FALSE(second.retried);
}

// The connection drops inside the second reply with the third asked for too: the cut reply is
// no article, both are asked for again on a new connection, and the first stays as it came.
TEST_F(PipelineTest, DropInsideTheSecondReplyAsksForItAndTheNextAgain) {
  const std::string second = body_reply(2);
  server.add_connection()
      .greet(kGreeting)
      .expect("ARTICLE 1")
      .expect("BODY 2")
      .expect("BODY 3")
      .send(article_reply(1) + second.substr(0, second.size() / 2))
      .close();
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n")
      .expect("BODY 2", second)
      .expect("BODY 3", body_reply(3))
      .hold();
  start({DownloadEntry("   1 2 3 120 a.bin")});
  const FetchedArticle first = fetch(0, 1);
  const FetchedArticle again = fetch(0, 2);
  const FetchedArticle third = fetch(0, 3);
  const std::vector<std::string> notices = ahead->take_notices();
  finish();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(first.lines.size(), body_of(1).size() + 2);
  EXPECT_EQ(as_strings(again.lines), body_of(2));
  EXPECT_TRUE(again.retried);
  EXPECT_TRUE(again.first_status.starts_with("799")) << again.first_status;
  // Only in flight when the connection went: asked again, not counted as a failed try.
  EXPECT_EQ(as_strings(third.lines), body_of(3));
  EXPECT_FALSE(third.retried);
}

// A refusal between good replies: the connection stays in step (the replies to the parts asked
// for behind the refused one are read and let go), the refused article is not asked again, and
// its file's parts not yet asked for are not asked for at all.
TEST_F(PipelineTest, RefusalInTheMiddleKeepsTheRepliesInStep) {
  server.add_connection()
      .greet(kGreeting)
      .expect("ARTICLE 1")
      .expect("BODY 2")
      .expect("BODY 3")
      .send(article_reply(1) + "423 no such article\r\n" + body_reply(3))
      // Asked for once the first reply was in, before the refusal was read.
      .expect("BODY 4", body_reply(4))
      .expect("ARTICLE 6", article_reply(6))
      .hold();
  start({DownloadEntry("   1 2 3 4 5 120 a.bin"), DownloadEntry("   6 40 b.bin")});
  const FetchedArticle first = fetch(0, 1);
  const FetchedArticle refused = fetch(0, 2);
  // The download gives a.bin up here and goes on with b.bin.
  const FetchedArticle next = fetch(1, 1);
  finish();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  EXPECT_EQ(first.lines.size(), body_of(1).size() + 2);
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_TRUE(refused.first_status.starts_with("423 no such article")) << refused.first_status;
  EXPECT_FALSE(refused.retried);
  std::vector<std::string> expected = {"Subject: x", ""};
  for (const std::string& line : body_of(6)) expected.push_back(line);
  EXPECT_EQ(as_strings(next.lines), expected);
  EXPECT_EQ(server.commands(0),
            (std::vector<std::string>{"ARTICLE 1", "BODY 2", "BODY 3", "BODY 4", "ARTICLE 6"}));
}

// Requests in flight for a line: its round trip at its speed in replies, rounded up, and two
// more; never below the least or above the most, nor beyond the bytes a connection may ask for.
TEST(PipelineDepthTest, CoversTheRoundTripAtTheLinesSpeed) {
  struct Case {
    const char* line;
    std::chrono::microseconds round_trip;
    double bytes_per_second;
    std::uint64_t reply_bytes;
    std::uint64_t bytes_bound;
    int depth;
  };
  const std::uint64_t bound = std::uint64_t{16} << 20;
  const Case cases[] = {
      {"60 ms at 10 MB/s", 60ms, 10e6, 714000, bound, 3},
      {"loopback", 200us, 1e9, 714000, bound, 3},
      {"100 ms at 125 MB/s", 100ms, 125e6, 714000, bound, 20},
      {"bounded by bytes", 100ms, 125e6, 714000, 4u << 20, 5},
      {"bounded by the most", 1000ms, 1e9, 714000, bound * 100, 32},
      {"small replies", 60ms, 10e6, 10000, bound, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PipelineDepth depth(1, kMaxPipelineDepth, c.bytes_bound);
    EXPECT_EQ(depth.depth(), 1);  // nothing known yet
    depth.round_trip(c.round_trip);
    const auto transfer = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(c.reply_bytes) / c.bytes_per_second));
    depth.reply(c.reply_bytes, transfer);
    EXPECT_EQ(depth.depth(), c.depth);
  }
  // Replies too short to time leave the least in force.
  PipelineDepth quick(3, kMaxPipelineDepth, bound);
  quick.round_trip(60ms);
  quick.reply(500, 10us);
  EXPECT_EQ(quick.depth(), 3);
}

}  // namespace
}  // namespace qel
