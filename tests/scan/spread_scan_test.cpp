// The overview spread over several connections: where a reply ends, slices in a compressed
// form, and a slice too large to hold read as a stream over the scan's own connection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scan/header_scan.h"
#include "scan/listing_request.h"
#include "scan/recording_scan_host.h"
#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::ScriptedNntpServer;
using test::xover_line;

TEST(ListingReplyEnd, FindsTheEndWhereverTheBytesAreCut) {
  struct Case {
    const char* name;
    std::string reply;
    std::string after;  // bytes behind the reply, not part of it
  };
  const std::vector<Case> cases = {
      {"lines", "224 follows\r\n1\ta\r\n2\tb\r\n.\r\n", ""},
      {"no lines", "224 follows\r\n.\r\n", ""},
      {"a refusal is its status line", "423 no articles in that range\r\n", "224 x\r\n.\r\n"},
      {"dot-stuffed lines do not end it", "224 follows\r\n..\r\n.x\r\n..\r\n.\r\n", ""},
      {"bare line feeds", "224 follows\n1\ta\n.\n", "2\tb\n.\n"},
      {"bytes behind the end", "224 follows\r\n1\ta\r\n.\r\n", "3\tc\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string all = c.reply + c.after;
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      ListingReplyEnd end;
      const std::size_t early = end.find(std::string_view(all).substr(0, cut));
      const std::size_t found = early != 0 ? early : end.find(all);
      EXPECT_EQ(found, c.reply.size()) << "cut at " << cut;
      EXPECT_TRUE(early == 0 || cut >= c.reply.size()) << "cut at " << cut;
    }
  }
}

std::string subject_of(int n) {
  return "picture " + std::to_string((n - 1) / 2) + ".jpg (" + std::to_string((n - 1) % 2 + 1) +
         "/2)";
}

std::vector<std::string> overview_lines(long long from, long long to, std::size_t pad = 0) {
  std::vector<std::string> lines;
  for (long long n = from; n <= to; ++n) {
    lines.push_back(
        xover_line(static_cast<int>(n), subject_of(static_cast<int>(n)) + std::string(pad, ' ')));
  }
  return lines;
}

// A server whose every connection answers GROUP and overview ranges of articles 1 to 30.
// `xzver`: ranges asked for with XZVER come in that form. Articles 21 to 30 have long lines.
class SpreadScanTest : public ::testing::Test {
 protected:
  SpreadScanTest() : own(NntpTimeouts{5s}), host(own) {
    options.type_mask = kSuffixJpg;
    for (int i = 0; i < 8; ++i) {
      server.add_connection().greet().respond([this](const std::string& command) {
        if (command == "GROUP alt.test")
          return ConnectionScript::Response{"211 30 1 30 alt.test\r\n"};
        if (joined_replies && command == "xover 11-20") return ConnectionScript::Response{""};
        if (joined_replies && command == "xover 21-30" && !joined_sent.exchange(true)) {
          return ConnectionScript::Response{test::overview(overview_lines(11, 20)) +
                                            test::overview(overview_lines(21, 30, 200))};
        }
        long long from = 0, to = 0;
        if (std::sscanf(command.c_str(), "XZVER %lld-%lld", &from, &to) == 2) {
          return ConnectionScript::Response{test::xzver_overview(overview_lines(from, to))};
        }
        if (std::sscanf(command.c_str(), "xover %lld-%lld", &from, &to) == 2) {
          return ConnectionScript::Response{
              test::overview(overview_lines(from, to, from > 20 ? 200 : 0))};
        }
        return ConnectionScript::Response{"500 what?\r\n"};
      });
    }
    for (NntpSession* s : {&own, &extra[0], &extra[1]}) {
      s->host = server.host();
      s->port = server.port_text();
    }
  }
  bool open(NntpSession& session) {
    session.close();
    BoundedText status(32768);
    if (open_news_server(session, status) == kNoSocket) return false;
    status.clear();
    send_command(session, "GROUP alt.test\r\n", status);
    if (xzver) session.set_overview_compression(NntpSession::OverviewCompression::xzver);
    return status.view().starts_with("2");
  }
  int scan(std::uint64_t slice_reply_limit = 0) {
    if (!open(own)) return -2;
    HeaderScan scan(own, analysis, nullptr, host, options);
    HeaderScan::ListingConnections spread;
    spread.sessions = {&extra[0], &extra[1]};
    spread.slice_articles = 10;
    spread.slice_reply_limit = slice_reply_limit;
    spread.connect = [this](std::size_t index, bool, const ParallelListing::ConnectHooks&) {
      if (index > 0 && only_own) return false;
      return open(index == 0 ? own : extra[index - 1]);
    };
    scan.spread_listings(std::move(spread));
    return scan.scan_headers("alt.test", 1, 30, -1);
  }
  std::size_t complete_sets() const {
    std::size_t count = 0;
    for (const auto& set : analysis.file_sets().m_list()) count += set.parts.size() == 2;
    return count;
  }
  std::vector<std::string> listings() const {
    std::vector<std::string> sent;
    for (const std::string& c : server.commands()) {
      if (!c.starts_with("GROUP")) sent.push_back(c);
    }
    std::sort(sent.begin(), sent.end());
    return sent;
  }

  ScriptedNntpServer server;
  NntpSession own;
  NntpSession extra[2] = {NntpSession(NntpTimeouts{5s}), NntpSession(NntpTimeouts{5s})};
  test::RecordingScanHost host;
  HeaderAnalysis analysis;
  AnalysisOptions options;
  bool xzver = false;
  bool only_own = false;  // the extra connections cannot be opened
  // The reply to the second slice held back and sent with the third's, in one piece.
  bool joined_replies = false;
  std::atomic<bool> joined_sent{false};
};

TEST_F(SpreadScanTest, CompressedSlicesInflateOnEveryConnection) {
  xzver = true;
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(complete_sets(), 15u);
  EXPECT_EQ(listings(), (std::vector<std::string>{"XZVER 1-10", "XZVER 11-20", "XZVER 21-30"}));
  EXPECT_TRUE(server.failures().empty());
}

// The third slice's long lines go past the limit: it is read again over one connection. With
// `joined`, one connection with two requests in flight gets the second slice's reply together
// with the third's: the limit is judged on each reply alone.
class TooLargeSlice : public SpreadScanTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TooLargeSlice, IsReadAsAStreamOverTheOwnConnection) {
  only_own = joined_replies = GetParam();
  ASSERT_EQ(scan(2000), 0);
  EXPECT_EQ(complete_sets(), 15u);
  EXPECT_NE(std::find(host.log.begin(), host.log.end(),
                      "Reading articles 21 to 30 over one connection\r\n"),
            host.log.end());
  EXPECT_EQ(listings(),
            (std::vector<std::string>{"xover 1-10", "xover 11-20", "xover 21-30", "xover 21-30"}));
}

INSTANTIATE_TEST_SUITE_P(SpreadScan, TooLargeSlice, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Joined" : "Apart"; });

}  // namespace
}  // namespace qel
