// The fill servers against scripted servers: levels in order, turns within a level, and every
// way a server can fail to give the article it was asked for.
#include "run/fill_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using test::ConnectionScript;
using test::ScriptedNntpServer;

const std::string kId = "<part1@post.example>";
const std::string kBody =
    ConnectionScript::multi_line("222 0 " + kId + "\r\n", {"=ybegin x", "data"});

// A server that answers every BODY of kId with `reply` (on every connection), and closes the
// connection after it when `close`.
void serve(ScriptedNntpServer& server, std::string reply, bool close = false) {
  for (int i = 0; i < 2; ++i) {
    server.add_connection().greet().respond([reply, close](const std::string& command) {
      if (command == "QUIT") return ConnectionScript::Response{"205 bye\r\n", true};
      return ConnectionScript::Response{reply, close};
    });
  }
}

FillServer fill_at(const ScriptedNntpServer& server, int level) {
  FillServer f;
  f.host = server.host();
  f.port = server.port();
  f.level = level;
  return f;
}

struct Fixture {
  std::vector<std::string> log;
  std::unique_ptr<FillFetcher> fetcher;
  explicit Fixture(std::vector<FillServer> servers) {
    NntpTimeouts timeouts;
    timeouts.read_wait = std::chrono::seconds(5);
    fetcher = std::make_unique<FillFetcher>(
        std::move(servers),
        [timeouts](const FillServer& s) {
          auto session = std::make_unique<NntpSession>(timeouts);
          session->host = s.host;
          session->port = std::to_string(s.port);
          return session;
        },
        [this](std::string_view line) { log.emplace_back(line); });
  }
  int fetch(std::vector<std::string>* got = nullptr) {
    return fetcher->fetch(ArticleRequest::body, kId, [&](TextLines& lines) {
      if (got != nullptr) {
        for (const std::string_view line : lines) got->emplace_back(line);
      }
      return true;
    });
  }
};

TEST(FillFetcher, LevelsInOrderAndOnlyAGoodReplyCounts) {
  // Each server in front of the good one fails in its own way.
  struct Case {
    const char* name;
    std::string reply;
    bool close;
  } failures[] = {
      {"lacks it", "430 no such article\r\n", false},
      {"another article", ConnectionScript::multi_line("222 0 <other@x>\r\n", {"wrong"}), false},
      {"cut short", "222 0 " + kId + "\r\n=ybegin x\r\nda", true},
      {"refuses", "502 go away\r\n", true},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    ScriptedNntpServer bad, good;
    serve(bad, c.reply, c.close);
    serve(good, kBody);
    // The good server is on the higher level: asked only after the bad one.
    Fixture f({fill_at(good, 2), fill_at(bad, 1)});
    std::vector<std::string> got;
    ASSERT_EQ(f.fetch(&got), 1);
    EXPECT_EQ(f.fetcher->server(1).port, good.port());
    EXPECT_EQ(got, (std::vector<std::string>{"=ybegin x", "data"}));
    EXPECT_EQ(f.fetcher->articles_from(0), 0u);
    EXPECT_EQ(f.fetcher->articles_from(1), 1u);
  }
}

TEST(FillFetcher, NoServerHasItAndARefusedDecodeAsksTheNext) {
  ScriptedNntpServer a, b;
  serve(a, kBody);
  serve(b, "430 no\r\n");
  Fixture f({fill_at(a, 1), fill_at(b, 2)});
  // The caller's check turns down what a decodes: b lacks it too.
  EXPECT_EQ(f.fetcher->fetch(ArticleRequest::body, kId, [](TextLines&) { return false; }), -1);
  // A message-id that could break the command line is never sent.
  EXPECT_EQ(
      f.fetcher->fetch(ArticleRequest::body, "<a b>\r\nQUIT", [](TextLines&) { return true; }), -1);
}

TEST(FillFetcher, ServersOfOneLevelTakeTurns) {
  ScriptedNntpServer a, b;
  serve(a, kBody);
  serve(b, kBody);
  Fixture f({fill_at(a, 1), fill_at(b, 1)});
  for (int i = 0; i < 4; ++i) ASSERT_GE(f.fetch(), 0);
  EXPECT_EQ(f.fetcher->articles_from(0), 2u);
  EXPECT_EQ(f.fetcher->articles_from(1), 2u);
}

TEST(FillFetcher, AnUnreachableServerIsLeftOutWithOneLine) {
  ScriptedNntpServer good;
  serve(good, kBody);
  FillServer gone;
  gone.host = "127.0.0.1";
  gone.port = 1;  // nothing listens there
  gone.level = 1;
  Fixture f({gone, fill_at(good, 2)});
  EXPECT_EQ(f.fetch(), 1);
  EXPECT_EQ(f.fetch(), 1);
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_TRUE(f.log[0].starts_with("Fill server 127.0.0.1:1 left out for the rest of the run"))
      << f.log[0];
}

TEST(FillFetcher, ArticleHeadMustNameTheMessageId) {
  ScriptedNntpServer liar, good;
  const auto article = [](const std::string& head_id) {
    return ConnectionScript::multi_line("220 0 " + kId + "\r\n",
                                        {"Subject: x", "Message-ID: " + head_id, "", "body"});
  };
  serve(liar, article("<someone.else@x>"));
  serve(good, article(kId));
  Fixture f({fill_at(liar, 1), fill_at(good, 2)});
  EXPECT_EQ(f.fetcher->fetch(ArticleRequest::article, kId, [](TextLines&) { return true; }), 1);
}

TEST(FillFetcher, AskedForAheadOnTheServersOwnConnections) {
  ScriptedNntpServer lacking, good;
  serve(lacking, "430 no\r\n");
  serve(good, kBody);
  Fixture f({fill_at(lacking, 1), fill_at(good, 2)});
  f.fetcher->prefetch(ArticleRequest::body, kId);
  int server = -1;
  std::optional<TextLines> lines = f.fetcher->take_prefetched(kId, server);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(server, 1);
  EXPECT_EQ(lines->size(), 2u);
  // Taken once; an article never asked for ahead, or forgotten, is not there.
  EXPECT_FALSE(f.fetcher->take_prefetched(kId, server).has_value());
  f.fetcher->prefetch(ArticleRequest::body, "<other@x>");
  f.fetcher->forget_prefetched();
  EXPECT_FALSE(f.fetcher->take_prefetched("<other@x>", server).has_value());
  // Counted only once the decoder keeps it.
  EXPECT_EQ(f.fetcher->articles_from(1), 0u);
  f.fetcher->count_article(1);
  EXPECT_EQ(f.fetcher->articles_from(1), 1u);
}

TEST(FillFetcher, NoServerHasWhatWasAskedForAhead) {
  ScriptedNntpServer lacking;
  serve(lacking, "430 no\r\n");
  FillServer gone;
  gone.host = "127.0.0.1";
  gone.port = 1;
  gone.level = 2;
  Fixture f({fill_at(lacking, 1), gone});
  f.fetcher->prefetch(ArticleRequest::body, kId);
  int server = -1;
  EXPECT_FALSE(f.fetcher->take_prefetched(kId, server).has_value());
  f.fetcher->flush_notices();
  EXPECT_EQ(f.log.size(), 1u);
}

TEST(FillFetcher, ClosingDoesNotWaitForASilentServer) {
  ScriptedNntpServer silent;
  silent.add_connection().greet().hold();  // takes the request, never answers
  auto fixture = std::make_unique<Fixture>(std::vector<FillServer>{fill_at(silent, 1)});
  fixture->fetcher->prefetch(ArticleRequest::body, kId);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fixture->fetcher->forget_prefetched();
  const auto start = std::chrono::steady_clock::now();
  fixture->fetcher->close_all();
  // Far below the five seconds the fixture's connections wait for an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(FillFetcher, MessageIdHelpers) {
  EXPECT_EQ(status_message_id("222 0 <a@b> body"), "<a@b>");
  EXPECT_EQ(status_message_id("222 body follows"), "");
  EXPECT_EQ(head_message_id(TextLines{"From: x", "MESSAGE-ID:  <m@n>", ""}), "<m@n>");
  EXPECT_EQ(head_message_id(TextLines{"From: x", "", "Message-ID: <in@body>"}), "");
}

}  // namespace
}  // namespace qel
