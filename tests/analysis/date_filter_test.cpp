/*
 * Tests reading a date from header lines and finding where a target date starts in a group.
 * parse_date_line turns a "Date:" line into a yyyymmdd number and sets the found flag to 1 when
 * such a line exists. find_first_article_by_date bisects an article range with HEAD probes until
 * the range spans under 100, counting failed probes as older. article_date reads one article's
 * date and logs the header when the date is missing. The probes run over an NntpSession connected
 * to a scripted server.
 */
#include "analysis/date_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ScriptedNntpServer;

// A line that is found but unreadable gives 0 with found set. The header name matches in any case,
// but a blank before the colon is not read as a date line.
TEST(DateLine, FormsThatReadAndFormsThatDoNot) {
  struct Case {
    const char* line;
    std::int32_t date;
    bool found;
  } cases[] = {
      {"Date: Mon, 20 Feb 2006 14:49:49 GMT", 20060220, true},
      {"Date: 20 Feb 2006", 20060220, true},
      {"Date: Feb 20 2006", 20060220, true},
      {"DATE: Tue, 1 Dec 2026 00:00:00 +0000", 20261201, true},
      {"Date: 2006-02-20", 0, true},
      {"Date: 20 Feb", 0, true},
      {"Date : 20 Feb 2006", 0, false},
      {"Subject: 20 Feb 2006", 0, false},
      {"Date: 20 Feb 06", 60220, true},  // a two-digit year stays as it is
      {"Date: 20 21 2006", 20060021, true},
      {"Date: 1 Jan 999999999", 2147483647, true},  // a hostile year saturates
  };
  for (const auto& c : cases) {
    // Starts at -1 so the test can tell that the flag was written.
    std::int32_t found = -1;
    EXPECT_EQ(parse_date_line(TextLines{"From: x", c.line}, found), c.date) << c.line;
    EXPECT_EQ(found == 1, c.found) << c.line;
  }
}

// Builds a 221 HEAD reply with a From and a Date line, ended by the lone ".".
std::string head_reply(int number, const std::string& date) {
  return "221 " + std::to_string(number) + " <" + std::to_string(number) +
         "@x> head\r\nFrom: a\r\nDate: " + date + "\r\n.\r\n";
}

class DateProbe : public ::testing::Test {
 protected:
  // A 5 s timeout on every server exchange.
  DateProbe() : session(NntpTimeouts{5s}) {
    session.host = server.host();
    session.port = server.port_text();
  }
  void connect() {
    BoundedText status(32768);
    ASSERT_NE(open_news_server(session, status), kNoSocket);
  }
  ScriptedNntpServer server;
  NntpSession session;
};

TEST_F(DateProbe, ARangeOfAHundredIsNotProbed) {
  server.add_connection().greet().hold();
  connect();
  // A span of exactly 100 is already small enough, so the first number is returned and no command
  // is sent.
  EXPECT_EQ(find_first_article_by_date(session, 1000, 1100, 20060220, 0, nullptr), 1000);
  session.close();
  server.stop();
  EXPECT_TRUE(server.commands(0).empty());
}

TEST_F(DateProbe, BisectsToAWindowOfAHundred) {
  // Articles from 600 on were posted on the target day.
  const auto date_of = [](int n) { return n < 600 ? "1 Jan 2006" : "2 Jan 2006"; };
  auto& script = server.add_connection().greet();
  // Probes 501 (older), 751 (newer), 626 (newer), 563 (older): window 563..626.
  for (int probe : {501, 751, 626, 563}) {
    script.expect("HEAD " + std::to_string(probe), head_reply(probe, date_of(probe)));
  }
  connect();
  test::TempDir dir;
  std::FILE* log = std::fopen((dir / "log").c_str(), "w");
  // The range 1..1001 gives probes at 501, (501 + 1001) / 2 = 751, (501 + 751) / 2 = 626 and (501
  // + 626) / 2 = 563. The window 563..626 spans under 100, so its lower end is returned.
  EXPECT_EQ(find_first_article_by_date(session, 1, 1001, 20060102, 2, log), 563);
  std::fclose(log);
  EXPECT_TRUE(server.failures().empty());
  const std::string text = test::read_file(dir / "log");
  EXPECT_NE(text.find("test article = 501, article_date = 20060101, target_date = 20060102\n"),
            std::string::npos);
  EXPECT_NE(text.find("test article = 751, article_date = 20060102, target_date = 20060102\n"),
            std::string::npos);
}

TEST_F(DateProbe, FailedProbesCountAsOlder) {
  auto& script = server.add_connection().greet();
  // Every failure moves the lower end up: 501, then 751, 876 and 938. The range 938..1001 spans 63
  // and ends the search.
  for (int probe : {501, 751, 876, 938}) {
    script.expect("HEAD " + std::to_string(probe), "423 no such article\r\n");
  }
  connect();
  test::TempDir dir;
  std::FILE* log = std::fopen((dir / "log").c_str(), "w");
  const std::int32_t result = find_first_article_by_date(session, 1, 1001, 20060102, 0, log);
  std::fclose(log);
  EXPECT_EQ(result, 938);  // within 100 of last
  EXPECT_NE(test::read_file(dir / "log").find("Cannot read article 501 : 423"), std::string::npos);
}

TEST_F(DateProbe, MissingDateLogsTheHeader) {
  server.add_connection().greet().expect("HEAD 7", "221 7 <7@x> head\r\nFrom: a\r\n.\r\n");
  connect();
  test::TempDir dir;
  std::FILE* log = std::fopen((dir / "log").c_str(), "w");
  // A header without a Date line gives 0 and logs the header that was read.
  EXPECT_EQ(article_date(session, 7, log), 0);
  std::fclose(log);
  EXPECT_EQ(test::read_file(dir / "log"),
            "\nCannot find date in article 7, header follows\nFrom: a\n");
}

}  // namespace
}  // namespace qel
