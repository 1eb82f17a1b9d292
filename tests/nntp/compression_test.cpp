// Compression on a news connection against the scripted server: which one is chosen from the
// server's capabilities, COMPRESS DEFLATE under every command, and what a bad compressed
// stream does (corrupt, cut off, inflating beyond the reply limit).
#include "nntp/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "nntp/deflate_stream.h"
#include "nntp/session.h"
#include "nntp/socket_error_text.h"
#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::capability_list;
using test::ConnectionScript;
using test::ScriptedNntpServer;

// The greeting every scripted connection sends before it reads any command.
const std::string kGreeting = "200 news.test ready\r\n";

// Each test gets its own scripted server and a session pointed at it, with compression asked for
// unless the test turns it off.
class CompressionTest : public ::testing::Test {
 protected:
  CompressionTest() : session(NntpTimeouts{5s}) {
    session.host = server.host();
    session.port = server.port_text();
    // With compress set, opening sends CAPABILITIES and picks a compression from the answer.
    // NoCompressionAskedSendsNoCapabilities shows that with it off, no CAPABILITIES goes out at
    // all.
    session.compress = true;
  }
  SocketHandle open() {
    // The same status text is reused across opens, so it is emptied first. Otherwise the ends_with
    // checks would see the log of an earlier connection.
    status.clear();
    return open_news_server(session, status);
  }
  // A script that agrees to COMPRESS DEFLATE and is compressed from then on.
  ConnectionScript& compressed_connection() {
    // The order is greeting, CAPABILITIES, COMPRESS DEFLATE, then compress(): every later exchange
    // the caller appends to the returned script travels deflated.
    return server.add_connection()
        .greet(kGreeting)
        .expect("CAPABILITIES", capability_list({"COMPRESS DEFLATE"}))
        .expect("COMPRESS DEFLATE", "206 Compression active\r\n")
        .compress();
  }

  ScriptedNntpServer server;
  NntpSession session;
  BoundedText status{32768};
};

// Table-driven: each case gives the capabilities offered and the reply to any command the choice
// sends. The expected result is whether DEFLATE is active, the overview compression mode and the
// last status line logged.
TEST_F(CompressionTest, CapabilitiesChooseTheCompression) {
  using Mode = NntpSession::OverviewCompression;
  struct Case {
    std::vector<std::string> capabilities;
    std::string refusal;  // the reply to the command the choice sends, when it sends one
    bool deflate;
    Mode mode;
    // The text the status log must end with once the connection is open.
    std::string line;
  } cases[] = {
      {{}, "", false, Mode::none, "Compression: none, the server offers none\r\n"},
      {{"XFEATURE-COMPRESS GZIP TERMINATOR"},
       "290 feature enabled\r\n",
       false,
       Mode::gzip,
       "Compression: XFEATURE COMPRESS GZIP in use for overview data\r\n"},
      {{"XZVER"}, "", false, Mode::xzver, "Compression: XZVER in use for overview data\r\n"},
      {{"compress deflate", "XZVER"},
       "206 go\r\n",
       true,
       Mode::none,
       "Compression: COMPRESS DEFLATE in use\r\n"},
      // Refused: the next one offered is taken.
      {{"COMPRESS DEFLATE", "XZVER"},
       "403 Unable to activate compression\r\n",
       false,
       Mode::xzver,
       "Compression: XZVER in use for overview data\r\n"},
      {{"COMPRESS GZIP"}, "", false, Mode::none, "Compression: none, the server offers none\r\n"},
  };
  // Each case has a server of its own, which shadows the fixture's, and the session's port is
  // moved to it.
  for (const Case& c : cases) {
    ScriptedNntpServer server;
    session.port = server.port_text();
    ConnectionScript& script = server.add_connection().greet(kGreeting).expect(
        "CAPABILITIES", capability_list(c.capabilities));
    // expect_any answers whatever command the choice sends, so the case checks the outcome rather
    // than the exact command text. A case that offers nothing or sends nothing needs no further
    // reply.
    if (c.capabilities.size() > 0 && !c.refusal.empty()) script.expect_any(c.refusal);
    script.hold();
    ASSERT_NE(open(), kNoSocket) << status.str();
    EXPECT_EQ(session.deflate_active(), c.deflate) << c.line;
    EXPECT_EQ(session.overview_compression(), c.mode) << c.line;
    EXPECT_TRUE(status.view().ends_with(c.line)) << status.str();
    // gtest evaluates the streamed message only when the check fails, so front() is called only on
    // a non-empty list.
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
    // Closed before the next case, whose server replaces this one when the loop comes round.
    session.close();
  }
}

// A 500 to CAPABILITIES still counts as capabilities read, just with none listed. The session then
// goes on uncompressed and GROUP is answered in plain text.
TEST_F(CompressionTest, ServerWithoutCapabilitiesStaysPlain) {
  server.add_connection()
      .greet(kGreeting)
      .expect("CAPABILITIES", "500 What?\r\n")
      .expect("GROUP alt.test", "211 1 1 1 alt.test\r\n");
  ASSERT_NE(open(), kNoSocket) << status.str();
  EXPECT_TRUE(session.capabilities_read());
  EXPECT_TRUE(session.capabilities().empty());
  BoundedText reply(512);
  send_command(session, "GROUP alt.test\r\n", reply);
  EXPECT_EQ(reply.str(), "211 1 1 1 alt.test\r\n");
}

TEST_F(CompressionTest, NoCompressionAskedSendsNoCapabilities) {
  session.compress = false;
  server.add_connection().greet(kGreeting).expect("GROUP alt.test", "211 1 1 1 alt.test\r\n");
  ASSERT_NE(open(), kNoSocket) << status.str();
  BoundedText reply(512);
  send_command(session, "GROUP alt.test\r\n", reply);
  EXPECT_EQ(reply.str(), "211 1 1 1 alt.test\r\n");
  EXPECT_FALSE(session.capabilities_read());
  // The first connection's command list proves GROUP was the only command sent.
  EXPECT_EQ(server.commands(0), (std::vector<std::string>{"GROUP alt.test"}));
}

// The script puts AUTHINFO USER and PASS before CAPABILITIES, so capabilities are asked only after
// the log-in, and only what follows COMPRESS is deflated.
TEST_F(CompressionTest, DeflateCarriesEveryCommandAndReplyAfterTheLogIn) {
  session.user_id = "joe";
  session.password = "secret";
  // Larger than the inflated blocks kept ahead of the reads, many times over.
  std::vector<std::string> body;
  for (int i = 0; i < 60000; ++i) body.push_back("line " + std::to_string(i) + " of a long body");
  // A last line beginning with a dot checks that such a line comes back from the read exactly as
  // it was.
  body.push_back(".starts with a dot");
  server.add_connection()
      .greet(kGreeting)
      .expect("AUTHINFO USER joe", "381 more\r\n")
      .expect("AUTHINFO PASS secret", "281 ok\r\n")
      .expect("CAPABILITIES", capability_list({"COMPRESS DEFLATE"}))
      .expect("COMPRESS DEFLATE", "206 Compression active\r\n")
      .compress()
      .chunk_size(333)
      .expect("GROUP alt.test", "211 5 1 5 alt.test\r\n")
      .expect("BODY 3", ConnectionScript::multi_line("222 3 <a@b> body\r\n", body))
      .expect("STAT 9", "423 no such article\r\n");
  ASSERT_NE(open(), kNoSocket) << status.str();
  EXPECT_TRUE(session.deflate_active());
  EXPECT_TRUE(status.view().ends_with("Compression: COMPRESS DEFLATE in use\r\n"));

  BoundedText reply(512);
  send_command(session, "GROUP alt.test\r\n", reply);
  EXPECT_EQ(reply.str(), "211 5 1 5 alt.test\r\n");
  reply.clear();
  const TextLines lines = read_header(session, ArticleRequest::body, 3, "", reply);
  ASSERT_EQ(lines.size(), body.size()) << reply.str();
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(lines[i], body[i]) << i;
  reply.clear();
  read_header(session, ArticleRequest::stat, 9, "", reply);
  EXPECT_TRUE(reply.view().starts_with("423 no such article")) << reply.str();

  const CompressionCounts& counts = session.compression_counts();
  // The repetitive body shrinks more than three to one, so the inflated count must exceed three
  // times the bytes received from the wire.
  EXPECT_GT(counts.inflated, 3 * counts.received);
  server.stop();
  EXPECT_TRUE(server.failures().empty()) << server.failures().front();
  // What went out after the go-ahead was deflated: the wire never shows the commands.
  EXPECT_EQ(server.received(0).find("GROUP"), std::string::npos);
}

TEST_F(CompressionTest, CorruptStreamIsRefusedAndTheServerNotAskedAgain) {
  compressed_connection()
      .expect("GROUP alt.test", "211 5 1 5 alt.test\r\n")
      .expect("BODY 1")
      .send_raw(std::string("\xff\xfe\xfd garbage that is no deflate"));
  ASSERT_NE(open(), kNoSocket) << status.str();
  BoundedText reply(512);
  send_command(session, "GROUP alt.test\r\n", reply);
  ASSERT_EQ(reply.str(), "211 5 1 5 alt.test\r\n");
  reply.clear();
  // The server answers BODY 1 with bytes that are not deflate. The read gives no lines and a 799
  // reply carrying the corrupt-data socket error text.
  const TextLines lines = read_header(session, ArticleRequest::body, 1, "", reply);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(reply.view().starts_with("799")) << reply.str();
  EXPECT_NE(reply.view().find(socket_error_text_for(kCompressedDataCorrupt)), std::string::npos)
      << reply.str();

  // The next connection of the session stays plain.
  server.add_connection()
      .greet(kGreeting)
      .capabilities(capability_list({"COMPRESS DEFLATE"}))
      .expect("GROUP alt.test", "211 5 1 5 alt.test\r\n");
  // On the next open the session remembers the refusal: it neither sends COMPRESS DEFLATE nor
  // turns it on, though DEFLATE is still offered, and GROUP goes through plain.
  ASSERT_NE(open(), kNoSocket) << status.str();
  EXPECT_TRUE(session.deflate_refused());
  EXPECT_FALSE(session.deflate_active());
  reply.clear();
  send_command(session, "GROUP alt.test\r\n", reply);
  EXPECT_EQ(reply.str(), "211 5 1 5 alt.test\r\n");
}

TEST_F(CompressionTest, StreamCutOffMidReplyIsNoReply) {
  // Half of a valid compressed reply, then the server closes. The inflater never sees the reply
  // end, so the read meets EOF and reports 799 with no lines.
  const std::string whole = test::raw_deflate(ConnectionScript::multi_line(
      "222 1 <a@b> body\r\n", std::vector<std::string>(500, "some body line")));
  // The compressed reply is cut in the middle: no raw deflate of its own.
  server.add_connection()
      .greet(kGreeting)
      .expect("CAPABILITIES", capability_list({"COMPRESS DEFLATE"}))
      .expect("COMPRESS DEFLATE", "206 go\r\n")
      .compress()
      .expect("BODY 1")
      .send_raw(whole.substr(0, whole.size() / 2))
      .close();
  ASSERT_NE(open(), kNoSocket) << status.str();
  BoundedText reply(512);
  const TextLines lines = read_header(session, ArticleRequest::body, 1, "", reply);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(reply.view().starts_with("799 EOF on socket")) << reply.str();
}

TEST_F(CompressionTest, StopWakesAReadOfACompressedConnection) {
  compressed_connection().expect("BODY 1").hold();
  ASSERT_NE(open(), kNoSocket) << status.str();
  // After 100 ms another thread calls shutdown on the session while the read waits on a held
  // connection.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    session.shutdown();
  });
  BoundedText reply(512);
  const auto start = std::chrono::steady_clock::now();
  const TextLines lines = read_header(session, ArticleRequest::body, 1, "", reply);
  stopper.join();
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(reply.view().starts_with("799")) << reply.str();
  // The session timeout is 5 s, so returning in under 3 s shows that shutdown woke the read, not
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// A deflate bomb: a few kilobytes on the wire that would inflate to gigabytes.
std::string bomb_segment(z_stream& s, std::size_t bytes) {
  const std::string zeros(bytes, 'a');
  std::string out(bytes / 100 + 1024, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  s.avail_in = static_cast<uInt>(zeros.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  // The sync flush ends the segment on a byte boundary, so segments can be sent back to back as
  // one stream.
  deflate(&s, Z_SYNC_FLUSH);
  out.resize(out.size() - s.avail_out);
  return out;
}

TEST_F(CompressionTest, DeflateBombMeetsTheReplyLimitAndLeavesTheConnection) {
  // The second field caps a reply at 4 << 20 = 4,194,304 bytes, the figure in the expected 799
  // text.
  session.set_timeouts(NntpTimeouts{5s, std::size_t{4} << 20});
  // One stream: the status line, then "aaaa..." without end. Its middle segments repeat byte
  // for byte, so 10 GB of it cost 10 MB to send and nothing to make.
  z_stream s{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, the form used on the wire
  // here.
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string status_line = "222 1 <bomb@x> body\r\n";
  s.next_in = reinterpret_cast<Bytef*>(status_line.data());
  s.avail_in = static_cast<uInt>(status_line.size());
  std::string first(1024, '\0');
  s.next_out = reinterpret_cast<Bytef*>(first.data());
  s.avail_out = static_cast<uInt>(first.size());
  deflate(&s, Z_SYNC_FLUSH);
  first.resize(first.size() - s.avail_out);
  // The first 1 MiB segment differs from the rest while the stream settles. After it, each segment
  // repeats byte for byte, as checked next, so one string can be sent over and over.
  const std::string warm = bomb_segment(s, 1 << 20);
  const std::string segment = bomb_segment(s, 1 << 20);
  ASSERT_EQ(bomb_segment(s, 1 << 20), segment);
  deflateEnd(&s);
  // (10 << 30) >> 20 = 10,240 segments of 1 MiB each.
  const std::size_t segments = (std::size_t{10} << 30) >> 20;  // 10 GB
  std::size_t sent = 0;
  server.add_connection()
      .greet(kGreeting)
      .expect("CAPABILITIES", capability_list({"COMPRESS DEFLATE"}))
      .expect("COMPRESS DEFLATE", "206 go\r\n")
      .compress()
      .expect("BODY 1")
      .send_raw(first + warm)
      .send_generated(
          [&]() -> std::string {
            // An empty string once all segments are out.
            if (sent == segments) return {};
            ++sent;
            return segment;
          },
          true);
  ASSERT_NE(open(), kNoSocket) << status.str();
  BoundedText reply(512);
  const auto start = std::chrono::steady_clock::now();
  const TextLines lines = read_header(session, ArticleRequest::body, 1, "", reply);
  EXPECT_TRUE(lines.empty());
  // The reply is refused on reaching the 4 MiB limit, and the session drops the connection.
  EXPECT_TRUE(reply.view().starts_with("799 Reply of more than 4194304 bytes refused"))
      << reply.str();
  EXPECT_FALSE(session.connected());
  // Refused at the limit, not after inflating the lot.
  EXPECT_LT(session.compression_counts().inflated, std::uint64_t{8} << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  server.stop();
  // The server had not managed to send every segment when stopped, because the client had already
  // left.
  EXPECT_LT(sent, segments);
}

}  // namespace
}  // namespace qel
