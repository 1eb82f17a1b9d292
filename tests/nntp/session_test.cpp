#include "nntp/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::ScriptedNntpServer;

const std::string kGreeting = "200 news.test ready (posting ok)\r\n";

std::vector<std::string> to_vector(const TextLines& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : session(NntpTimeouts{5s}) {
    session.host = "127.0.0.1";
    session.port = server.port_text();
  }
  // Opens the session; the script must greet.
  void open() {
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
    status.clear();
  }

  ScriptedNntpServer server;
  NntpSession session;
  BoundedText status{32768};
  BoundedText reply{32768};
};

// ----- open_news_server ---------------------------------------------------------------------

TEST_F(SessionTest, GreetingWithoutLogIn) {
  for (const char* greeting : {"200 ready (posting ok)\r\n", "201 ready (no posting)\r\n"}) {
    server.add_connection().greet(greeting).expect("QUIT", "205 bye\r\n");
    status.assign("old text");
    const SocketHandle socket = open_news_server(session, status);
    ASSERT_NE(socket, kNoSocket);
    EXPECT_EQ(socket, session.socket());
    EXPECT_EQ(status.str(), greeting);
    EXPECT_EQ(send_command(session, "QUIT\r\n", reply), 9);
    session.close();
  }
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"QUIT", "QUIT"}));
  EXPECT_TRUE(server.failures().empty());
}

TEST_F(SessionTest, GreetingInOneBytePiecesIsOneLine) {
  session.user_id = "user";
  session.password = "secret";
  server.add_connection()
      .chunk_size(1)
      .chunk_delay(1ms)
      .greet(kGreeting)
      .expect("AUTHINFO USER user", "381 more\r\n")
      .expect("AUTHINFO PASS secret", "281 ok\r\n");
  ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  EXPECT_EQ(status.str(), kGreeting + "381 more\r\n281 ok\r\n");
  EXPECT_TRUE(server.failures().empty());
}

TEST_F(SessionTest, RefusedGreetings) {
  const std::regex bad(
      "400 busy\r\nopen_news_server\\(\\d+\\): Bad status code  from server\\)\r\n");
  const std::regex none("open_news_server\\(\\d+\\):  No response from server\r\n");
  server.add_connection().greet("400 busy\r\n");
  EXPECT_EQ(open_news_server(session, status), kNoSocket);
  EXPECT_TRUE(std::regex_match(status.str(), bad)) << status.str();
  EXPECT_FALSE(session.connected());

  server.add_connection().close();
  EXPECT_EQ(open_news_server(session, status), kNoSocket);
  EXPECT_TRUE(std::regex_match(status.str(), none)) << status.str();
  EXPECT_FALSE(session.connected());
}

TEST_F(SessionTest, ServerThatNeverGreetsTimesOut) {
  session.set_timeouts({150ms});
  server.add_connection().hold();
  EXPECT_EQ(open_news_server(session, status), kNoSocket);
  EXPECT_EQ(status.str(), "799Select timed out after 1 second\r\n");
  EXPECT_FALSE(session.connected());
}

TEST_F(SessionTest, ConnectFailureLeavesTheTcpOpenText) {
  session.port = "no-such-svc";
  EXPECT_EQ(open_news_server(session, status), kNoSocket);
  EXPECT_TRUE(status.str().starts_with("497tcp_open:")) << status.str();
}

TEST_F(SessionTest, LogInSendsPasswordEvenAfterA281ToUser) {
  session.user_id = "user";
  session.password = "pw";
  server.add_connection()
      .greet(kGreeting)
      .expect("AUTHINFO USER user", "281 already\r\n")
      .expect("AUTHINFO PASS pw", "281 ok\r\n");
  ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  EXPECT_EQ(status.str(), kGreeting + "281 already\r\n281 ok\r\n");
}

TEST_F(SessionTest, RefusedPasswordNeverShowsThePassword) {
  session.user_id = "user";
  session.password = "hunter2";
  server.add_connection()
      .greet(kGreeting)
      .expect("AUTHINFO USER user", "381 more\r\n")
      .expect("AUTHINFO PASS hunter2", "481 Authentication failed\r\n");
  EXPECT_EQ(open_news_server(session, status), kNoSocket);
  EXPECT_EQ(status.str(), kGreeting + "381 more\r\n" +
                              "481 Authentication failed  (cmd: \"AUTHINFO PASS ********  \")\r\n");
  EXPECT_EQ(status.str().find("hunter2"), std::string::npos);
  EXPECT_FALSE(session.connected());
}

TEST_F(SessionTest, RefusedUserEndsBeforeThePassword) {
  session.user_id = "nobody";
  session.password = "pw";
  server.add_connection().greet(kGreeting).expect("AUTHINFO USER nobody", "482 no\r\n").hold();
  EXPECT_EQ(open_news_server(session, status), kNoSocket);
  EXPECT_EQ(status.str(), kGreeting + "482 no  (cmd: \"AUTHINFO USER nobody  \")\r\n");
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"AUTHINFO USER nobody"}));
}

// ----- send_command -------------------------------------------------------------------------

TEST_F(SessionTest, RefusedCommandIsAnnotated) {
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.nothing", "411 No such group alt.nothing\r\n")
      .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n");
  open();
  EXPECT_EQ(send_command(session, "GROUP alt.nothing\r\n", reply), 31);
  EXPECT_EQ(reply.str(), "411 No such group alt.nothing  (cmd: \"GROUP alt.nothing  \")\r\n");
  reply.clear();
  EXPECT_EQ(send_command(session, "GROUP alt.test\r\n", reply), 20);
  EXPECT_EQ(reply.str(), "211 3 1 3 alt.test\r\n");
}

TEST_F(SessionTest, InputBeforeTheReplyIsDropped) {
  server.add_connection()
      .greet(kGreeting)
      .expect("DATE", "111 20260101000000\r\n999 stray line\r\n")
      .expect("GROUP a", "211 0 1 0 a\r\n");
  open();
  EXPECT_EQ(send_command(session, "DATE\r\n", reply), 20);
  reply.clear();
  std::this_thread::sleep_for(20ms);
  send_command(session, "GROUP a\r\n", reply);
  EXPECT_EQ(reply.str(), "211 0 1 0 a\r\n");
}

TEST_F(SessionTest, TransportFailuresBecome799Replies) {
  // The server closes instead of answering.
  server.add_connection().greet(kGreeting).expect("GROUP a");
  open();
  EXPECT_EQ(send_command(session, "GROUP a\r\n", reply), -1);
  EXPECT_EQ(reply.str(), "799  No response from server  (cmd: \"GROUP a  \")\r\n");
  session.close();

  // The server stays silent.
  session.set_timeouts({100ms});
  server.add_connection().greet(kGreeting).hold();
  reply.clear();
  open();
  EXPECT_EQ(send_command(session, "GROUP b\r\n", reply), -1);
  EXPECT_EQ(reply.str(), "799Select timed out after 1 second\r\n  (cmd: \"GROUP b  \")\r\n");
  session.close();

  // Writing on a closed socket.
  reply.clear();
  EXPECT_EQ(send_command(session, "GROUP c\r\n", reply), -1);
  EXPECT_EQ(reply.str(),
            "799 Error on socket write of 9 bytes, (Socket operation on non-socket. )\r\n");
}

TEST_F(SessionTest, StatusLineLongerThanItsBufferIsRefused) {
  // Neither half of an overlong line may pass for a status line: the rest would be read as
  // the next reply.
  server.add_connection().greet(kGreeting).expect("HELP", "100 " + std::string(100, 'h') + "\r\n");
  open();
  BoundedText reply64(64);
  EXPECT_EQ(send_command(session, "HELP\r\n", reply64), -1);
  EXPECT_TRUE(reply64.view().starts_with("799 Status line of more than 63 bytes refused"))
      << reply64.str();
  EXPECT_FALSE(session.connected());
}

// ----- read_text_response and read_header ---------------------------------------------------

// The same reply delivered whole and in pieces of every small size gives the same lines.
class MultiLineReply : public SessionTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MultiLineReply, LinesDotStuffingAndLongLines) {
  const std::string l5000(5000, 'a'), l4095(4095, 'b'), l4094(4094, 'c'), l8191(8191, 'd');
  const std::string raw_body =
      "..begin\r\n"     // stuffed dot
      ".x\r\n"          // single dot kept
      "\r\n"            // empty line
      "bare lf\n"       // bare line feed ends a line too
      "cr\rinside\r\n"  // a lone CR is text
      ".." +
      l5000 + "\r\n" +                    // stuffed and long
      l4095 + "\r\n" +                    // exactly one piece
      l4094 + "\r\n" +                    // CR LF just behind a piece
      l8191 + "\r\n" +                    // three pieces
      std::string(4095, 'e') + ".\r\n" +  // a piece that is a dot
      "..\r\n"                            // stuffed lone dot
      "last\r\n"
      ".\r\n";
  server.add_connection()
      .greet(kGreeting)
      .chunk_size(GetParam())
      .expect("BODY 42", "222 42 <a@b> body\r\n" + raw_body + "223 after\r\n")
      .hold();
  open();
  const TextLines lines = read_header(session, ArticleRequest::body, 42, "", reply);
  EXPECT_EQ(reply.str(), "222 42 <a@b> body\r\n");
  const std::vector<std::string> expected = {".begin",
                                             ".x",
                                             "",
                                             "bare lf",
                                             "cr\rinside",
                                             "." + l5000.substr(0, 4094),
                                             l5000.substr(4094),
                                             l4095,
                                             l4094,
                                             l8191.substr(0, 4095),
                                             l8191.substr(4095, 4095),
                                             "d",
                                             std::string(4095, 'e'),
                                             ".",
                                             ".",
                                             "last"};
  EXPECT_EQ(to_vector(lines), expected);
  // The "." line ended the reply: what follows is the next line read.
  std::string next;
  EXPECT_EQ(session.read_buffers().read_line(session.stream(), next, 512, reply), 11);
  EXPECT_EQ(next, "223 after\r\n");
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, MultiLineReply, ::testing::Values(0, 1, 2, 3, 7, 4096, 4097));

TEST_F(SessionTest, ReplyInOneByteReceives) {
  server.add_connection().greet(kGreeting).chunk_size(1).chunk_delay(1ms).expect(
      "ARTICLE <m@x>", "220 0 <m@x>\r\nSubject: s\r\n\r\n..body\r\n.\r\n");
  open();
  const TextLines lines = read_header(session, ArticleRequest::article, 0, "<m@x>", reply);
  EXPECT_EQ(to_vector(lines), (std::vector<std::string>{"Subject: s", "", ".body"}));
}

TEST_F(SessionTest, CommandLinesOfEachRequest) {
  server.add_connection()
      .greet(kGreeting)
      .expect("HEAD <id@host>", "221 0 <id@host>\r\nSubject: x\r\n.\r\n")
      .expect("STAT 7", "223 7 <s@t> status\r\n")
      .expect("ARTICLE", "423 No article selected\r\n")
      .expect("BODY 42", "423 No such article number 42\r\n")
      .expect("HEAD 3000000000", "430 no\r\n");
  open();
  EXPECT_EQ(to_vector(read_header(session, ArticleRequest::head, 0, "<id@host>", reply)),
            (std::vector<std::string>{"Subject: x"}));
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::stat, 7, "<ignored>", reply).empty());
  EXPECT_EQ(reply.str(), "223 7 <s@t> status\r\n");
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::article, 0, "", reply).empty());
  EXPECT_EQ(reply.str(), "423 No article selected  (cmd: \"ARTICLE  \")\r\n");
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::body, 42, "", reply).empty());
  EXPECT_EQ(reply.str(), "423 No such article number 42  (cmd: \"BODY 42  \")\r\n");
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::head, 3000000000, "", reply).empty());
  EXPECT_EQ(reply.str(), "430 no  (cmd: \"HEAD 3000000000  \")\r\n");
  session.close();
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  EXPECT_EQ(server.received(0),
            "HEAD <id@host>\r\nSTAT 7\r\nARTICLE\r\nBODY 42\r\nHEAD 3000000000\r\n");
  EXPECT_TRUE(server.failures().empty());
}

TEST_F(SessionTest, UnknownRequestKindSendsNothing) {
  server.add_connection().greet(kGreeting).hold();
  open();
  EXPECT_TRUE(read_header(session, static_cast<ArticleRequest>(4), 1, "", reply).empty());
  EXPECT_EQ(reply.str(), "490 Invalid status passed to read_header(4), internal error\r\n");
  session.close();
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  EXPECT_EQ(server.received(0), "");
}

TEST_F(SessionTest, EndsOfAMultiLineReply) {
  server.add_connection()
      .greet(kGreeting)
      .expect("BODY 1", "222 1 <a@b> body\r\n.\r\n")       // empty body: none, reply kept
      .expect("BODY 2", "222 2 <c@d> body\r\none\r\ntwo")  // closed inside: a failed read
      .close();
  open();
  EXPECT_TRUE(read_header(session, ArticleRequest::body, 1, "", reply).empty());
  EXPECT_EQ(reply.str(), "222 1 <a@b> body\r\n");
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::body, 2, "", reply).empty());
  EXPECT_EQ(reply.str(), "799 EOF on socket, (Connection closed by the server. )\r\n");

  server.add_connection().greet(kGreeting).expect("BODY 3", "222 3 <e@f> body\r\n").close();
  session.close();
  open();
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::body, 3, "", reply).empty());
  EXPECT_EQ(reply.str(), "799 EOF on socket, (Connection closed by the server. )\r\n");
}

TEST_F(SessionTest, ReplyBeyondItsCapIsRefusedAndTheConnectionDropped) {
  // A reply may end right at the cap; a longer one is refused without reading it to its end.
  const std::vector<std::string> lines(64, std::string(62, 'x'));  // 64 lines of 64 bytes
  session.set_timeouts({5s, 64 * 64});
  server.add_connection()
      .greet(kGreeting)
      .expect("BODY 1", ConnectionScript::multi_line("222 1 <a@b> body\r\n", lines))
      .expect("BODY 2", ConnectionScript::multi_line("222 2 <c@d> body\r\n",
                                                     std::vector<std::string>(1000, lines[0])))
      .hold();
  open();
  EXPECT_EQ(read_header(session, ArticleRequest::body, 1, "", reply).size(), 64u);
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::body, 2, "", reply).empty());
  EXPECT_EQ(reply.str(),
            "799 Reply of more than 4096 bytes refused (Reply too long, connection dropped. )\r\n");
  EXPECT_FALSE(session.connected());
}

TEST_F(SessionTest, SilenceInsideAReplyGivesNone) {
  session.set_timeouts({150ms});
  server.add_connection().greet(kGreeting).expect("BODY 9", "222 9 <a@b> body\r\nline\r\n").hold();
  open();
  EXPECT_TRUE(read_header(session, ArticleRequest::body, 9, "", reply).empty());
  EXPECT_EQ(reply.str(), "799Select timed out after 1 second\r\n");
}

TEST_F(SessionTest, DropAfterSomeBytesReconnectsCleanly) {
  const std::string body =
      ConnectionScript::multi_line("222 5 <a@b> body\r\n", {"l1", "l2", "l3", "l4"});
  server.add_connection().greet(kGreeting).drop_after(26).expect("BODY 5", body);
  server.add_connection().greet(kGreeting).expect("BODY 5", body);
  open();
  // The lines before the drop are no article.
  EXPECT_TRUE(read_header(session, ArticleRequest::body, 5, "", reply).empty());
  EXPECT_EQ(reply.str(), "799 EOF on socket, (Connection closed by the server. )\r\n");
  EXPECT_FALSE(session.connected());
  session.close();
  session.read_buffers().free_read_buffers();
  open();
  reply.clear();
  EXPECT_EQ(to_vector(read_header(session, ArticleRequest::body, 5, "", reply)),
            (std::vector<std::string>{"l1", "l2", "l3", "l4"}));
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(SessionTest, HelpText) {
  server.add_connection()
      .greet(kGreeting)
      .expect("HELP", "100 Legal commands\r\n  article\r\n  body\r\n.\r\n")
      .expect("HELP", "500 What?\r\n");
  open();
  EXPECT_EQ(to_vector(send_help(session, reply)),
            (std::vector<std::string>{"  article", "  body"}));
  reply.clear();
  EXPECT_TRUE(send_help(session, reply).empty());
  EXPECT_EQ(reply.str(), "500 What?  (cmd: \"HELP  \")\r\n");
}

TEST_F(SessionTest, KeptListIsEmptiedAndRefilled) {
  server.add_connection()
      .greet(kGreeting)
      .expect("BODY 1", "222 1 <a@b> body\r\nfirst\r\nsecond\r\n.\r\n")
      .expect("BODY 2", "423 No such article\r\n")
      .expect("BODY 3", "222 3 <c@d> body\r\nthird\r\n.\r\n");
  open();
  TextLines kept{"left over"};
  read_header(session, ArticleRequest::body, 1, "", reply, kept);
  EXPECT_EQ(to_vector(kept), (std::vector<std::string>{"first", "second"}));
  reply.clear();
  read_header(session, ArticleRequest::body, 2, "", reply, kept);
  EXPECT_TRUE(kept.empty());
  reply.clear();
  read_header(session, ArticleRequest::body, 3, "", reply, kept);
  EXPECT_EQ(to_vector(kept), (std::vector<std::string>{"third"}));
}

TEST_F(SessionTest, ReplyThatFitsItsReservedStorageStaysInIt) {
  // Receives grow to large sizes with the reply; near the end of the storage they must take the
  // room left rather than move the whole reply into a larger block.
  constexpr std::size_t kReserved = std::size_t{1} << 20;
  std::string body;
  const std::string line(126, 'y');
  while (body.size() < kReserved - 80 * 1024) body += line + "\r\n";
  server.add_connection().greet(kGreeting).chunk_size(64 * 1024).expect(
      "BODY 1", "222 1 <a@b> body\r\n" + body + ".\r\n");
  open();
  TextLines kept;
  kept.reserve(kReserved / 64, kReserved);
  read_header(session, ArticleRequest::body, 1, "", reply, kept);
  EXPECT_EQ(kept.size(), body.size() / (line.size() + 2));
  EXPECT_EQ(kept.back(), line);
  EXPECT_EQ(kept.raw_capacity(), kReserved);
}

TEST_F(SessionTest, CountersFollowEveryReceiveAndLine) {
  ByteCounter bytes{0};
  LineCounter lines{0};
  session.read_buffers().set_byte_counter(&bytes);
  session.read_buffers().set_line_counter(&lines);
  const std::string reply_text = "222 1 <a@b> body\r\nl1\r\nl2\r\n.\r\n";
  server.add_connection().greet(kGreeting).chunk_size(5).chunk_delay(1ms).expect("BODY 1",
                                                                                 reply_text);
  open();
  EXPECT_EQ(read_header(session, ArticleRequest::body, 1, "", reply).size(), 2u);
  EXPECT_EQ(bytes, kGreeting.size() + reply_text.size());
  EXPECT_EQ(lines, 4);  // the status line, two lines and the "." line
}

// ----- the scripted server itself ---------------------------------------------------------

TEST(ScriptedServer, MatchesRecordsAndReportsMismatches) {
  ScriptedNntpServer server;
  server.add_connection()
      .greet()
      .expect_regex("XOVER [0-9]+-[0-9]+", "224 ok\r\n.\r\n")
      .expect_prefix("GROUP ", "211 0 1 0 a\r\n")
      .expect_any("100 help\r\n.\r\n")
      .expect("QUIT", "205 bye\r\n");
  NntpSession session(NntpTimeouts{5s});
  session.host = server.host();
  session.port = server.port_text();
  BoundedText status(512), reply(512);
  ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  EXPECT_GT(send_command(session, "XOVER 1-20\r\n", reply), 0);
  EXPECT_GT(send_command(session, "GROUP a\r\n", reply), 0);
  EXPECT_GT(send_command(session, "HELP\r\n", reply), 0);
  EXPECT_EQ(send_command(session, "LIST\r\n", reply), -1);  // not the QUIT the script wants
  session.close();
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  EXPECT_EQ(server.commands(0),
            (std::vector<std::string>{"XOVER 1-20", "GROUP a", "HELP", "LIST"}));
  EXPECT_EQ(server.failures(),
            (std::vector<std::string>{"connection 0: expected \"QUIT\", got \"LIST\""}));
}

TEST(ScriptedServer, ConnectionsBeyondTheScriptsAreClosedAndStopEndsSilence) {
  ScriptedNntpServer server;
  server.add_connection().hold();
  NntpSession first(NntpTimeouts{30s}), second(NntpTimeouts{5s});
  for (NntpSession* s : {&first, &second}) {
    s->host = server.host();
    s->port = server.port_text();
  }
  BoundedText status(512);
  ASSERT_NE(tcp_open(first.stream(), first.host, first.port, status), kNoSocket);
  EXPECT_EQ(open_news_server(second, status), kNoSocket);  // unscripted: closed at once
  EXPECT_TRUE(status.str().ends_with("No response from server\r\n")) << status.str();
  EXPECT_EQ(server.connections(), 2u);
  const auto start = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace qel
