#include "nntp/list_active.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::ScriptedNntpServer;

class ListActiveTest : public ::testing::Test {
 protected:
  ListActiveTest() : session(NntpTimeouts{5s}) {
    session.host = "127.0.0.1";
    session.port = server.port_text();
  }
  void open() {
    BoundedText status(1024);
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const ActiveGroup& g : groups) out.push_back(g.name);
    return out;
  }

  ScriptedNntpServer server;
  NntpSession session;
  std::vector<ActiveGroup> groups{{"stale", 1, 1, "y"}};
  BoundedText reply{1024};
};

TEST_F(ListActiveTest, ParsesTheListAndSkipsUnusableLines) {
  server.add_connection()
      .greet()
      .expect("LIST ACTIVE alt.binaries.*",
              ConnectionScript::multi_line(
                  "215 list follows\r\n",
                  {"alt.binaries.test 0000001234 0000000017 y", "alt.binaries.mod\t9 3 m",
                   "alt.binaries.short 5 1", "alt.binaries.bad x 1 y", "alt.bin;aries 5 1 y",
                   std::string(300, 'a') + " 5 1 y", ""}))
      .expect("QUIT", "205 bye\r\n");
  open();
  ASSERT_TRUE(list_active(session, "alt.binaries.*", groups, reply)) << reply.str();
  EXPECT_EQ(reply.str(), "215 list follows\r\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"alt.binaries.test", "alt.binaries.mod"}));
  EXPECT_EQ(groups[0].last, 1234);
  EXPECT_EQ(groups[0].first, 17);
  EXPECT_EQ(groups[0].flag, "y");
  EXPECT_EQ(groups[1].flag, "m");
  // The session is still usable after the list.
  EXPECT_GT(send_command(session, "QUIT\r\n", reply), 0);
  EXPECT_TRUE(server.failures().empty());
}

TEST_F(ListActiveTest, EmptyPatternAndEmptyList) {
  server.add_connection().greet().expect("LIST ACTIVE", "215 none\r\n.\r\n");
  open();
  ASSERT_TRUE(list_active(session, "", groups, reply)) << reply.str();
  EXPECT_TRUE(groups.empty());
  EXPECT_TRUE(server.failures().empty());
}

TEST_F(ListActiveTest, FailuresSayWhy) {
  struct Case {
    const char* name;
    std::function<void(ConnectionScript&)> script;
    std::size_t max_reply_bytes;
    const char* reply_starts;
    bool closed;
  };
  const Case cases[] = {
      {"refused", [](ConnectionScript& s) { s.expect("LIST ACTIVE a.*", "502 no permission\r\n"); },
       1 << 20, "502 no permission", false},
      {"cut short",
       [](ConnectionScript& s) {
         s.expect("LIST ACTIVE a.*", "215 list\r\na.one 2 1 y\r\na.tw").close();
       },
       1 << 20, "799 EOF on socket", true},
      {"too long",
       [](ConnectionScript& s) {
         std::vector<std::string> lines(2000, "a.group 2 1 y");
         s.expect("LIST ACTIVE a.*", ConnectionScript::multi_line("215 list\r\n", lines)).hold();
       },
       4096, "799 Reply of more than 4096 bytes refused", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NntpSession s(NntpTimeouts{5s, c.max_reply_bytes});
    s.host = "127.0.0.1";
    s.port = server.port_text();
    c.script(server.add_connection().greet());
    BoundedText status(1024);
    ASSERT_NE(open_news_server(s, status), kNoSocket) << status.str();
    groups = {{"stale", 1, 1, "y"}};
    EXPECT_FALSE(list_active(s, "a.*", groups, reply));
    EXPECT_TRUE(reply.view().starts_with(c.reply_starts)) << reply.str();
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(s.connected(), !c.closed);
    s.close();
  }
}

TEST_F(ListActiveTest, PatternThatWouldChangeTheCommandIsNotSent) {
  server.add_connection().greet().hold();
  open();
  for (const char* pattern : {"a.* b.*", "a.*\r\nQUIT", "a.\t*"}) {
    EXPECT_FALSE(list_active(session, pattern, groups, reply));
    EXPECT_TRUE(reply.view().starts_with("501 ")) << reply.str();
  }
  session.close();
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  EXPECT_TRUE(server.commands().empty());
}

TEST_F(ListActiveTest, ShutdownFromAnotherThreadCancelsAWaitingList) {
  server.add_connection().greet().expect("LIST ACTIVE *", "215 list\r\na.one 2 1 y\r\n").hold();
  open();
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    session.shutdown();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(list_active(session, "*", groups, reply));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_TRUE(reply.view().starts_with("799")) << reply.str();
}

}  // namespace
}  // namespace qel
