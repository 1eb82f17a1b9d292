#include "settings/server_page.h"

#include <gtest/gtest.h>

namespace {

using qel::RunSettings;
using qel::ServerPageCheck;
using qel::ServerPageFields;
using Focus = ServerPageCheck::Focus;

TEST(ServerPage, DateShownFromTheStoredNumber) {
  struct Case {
    std::int32_t stored;
    const char *year, *month, *day;
  } cases[] = {
      {990315, "1999", "03", "15"},    // six digits, 9x: nineteen hundreds
      {50315, "2005", "03", "15"},     // six digits with its leading zero dropped
      {20051231, "2005", "12", "31"},  // eight digits show their own year
      {0, "", "", ""},                 // no date
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    RunSettings s;
    s.since_yymmdd = c.stored;
    const ServerPageFields page = qel::show_server_page(s);
    EXPECT_EQ(page.year, c.year);
    EXPECT_EQ(page.month, c.month);
    EXPECT_EQ(page.day, c.day);
  }
}

TEST(ServerPage, RangeModeEnablesItsOwnFieldsOnly) {
  const qel::RangeFieldEnabling expected[] = {
      {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
  for (int mode = 0; mode < 4; ++mode) {
    const auto e = qel::range_field_enabling(mode);
    EXPECT_EQ(e.date, expected[mode].date) << mode;
    EXPECT_EQ(e.days, expected[mode].days) << mode;
    EXPECT_EQ(e.n, expected[mode].n) << mode;
  }
}

ServerPageFields valid_page() {
  ServerPageFields page;
  page.server = "news.example.com";
  page.port_text = "119";
  page.range_mode = 1;
  page.year = "2026";
  page.month = "12";
  page.day = "13";
  page.days_text = "2";
  page.n_text = "1000";
  return page;
}

TEST(ServerPage, ChecksInOrderWithTheirFocus) {
  struct Case {
    const char* name;
    void (*change)(ServerPageFields&);
    const char* message;
    Focus focus;
  } cases[] = {
      {"userid without password",
       [](ServerPageFields& p) {
         p.userid = "me";
         p.month = "13";  // the password is checked first
       },
       "Password must be specified with userid", Focus::password},
      {"days empty", [](ServerPageFields& p) { p.range_mode = 2, p.days_text.clear(); },
       "Number required - days before last run to search articles.", Focus::days},
      {"n empty", [](ServerPageFields& p) { p.range_mode = 3, p.n_text.clear(); },
       "Number required - Most recent number of articles to search.", Focus::n},
      {"short year", [](ServerPageFields& p) { p.year = "26"; }, "4 digit year required.",
       Focus::year},
      // A date run needs a year it can use: four digits, nothing else.
      {"year with a letter", [](ServerPageFields& p) { p.year = "20x6"; }, "4 digit year required.",
       Focus::year},
      {"year of five digits", [](ServerPageFields& p) { p.year = "20260"; },
       "4 digit year required.", Focus::year},
      {"year with a blank", [](ServerPageFields& p) { p.year = "202 "; }, "4 digit year required.",
       Focus::year},
      {"month empty", [](ServerPageFields& p) { p.month.clear(); }, "Month (1 - 12) required.",
       Focus::month},
      {"month 13", [](ServerPageFields& p) { p.month = "13"; }, "Month must be inrange 1 - 12",
       Focus::month},
      {"month long", [](ServerPageFields& p) { p.month = "012"; }, "Only 2 digits allowed",
       Focus::month},
      {"day empty", [](ServerPageFields& p) { p.day.clear(); }, "Day of month required.",
       Focus::day},
      {"day 0", [](ServerPageFields& p) { p.day = "0"; }, "Day of month must be inrange 1 - 31",
       Focus::day},
      {"port too big", [](ServerPageFields& p) { p.port_text = "65536"; },
       "Please enter an integer between 0 and 65535.", Focus::port},
      {"port not a number", [](ServerPageFields& p) { p.port_text = "x"; },
       "Please enter an integer between 0 and 65535.", Focus::port},
      {"no connections", [](ServerPageFields& p) { p.connections_text = "0"; },
       "Please enter an integer between 1 and 50.", Focus::connections},
      {"too many connections", [](ServerPageFields& p) { p.connections_text = "51"; },
       "Please enter an integer between 1 and 50.", Focus::connections},
      {"short year outside date mode", [](ServerPageFields& p) { p.range_mode = 0, p.year = "9"; },
       "", Focus::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerPageFields page = valid_page();
    c.change(page);
    const ServerPageCheck check = qel::check_server_page(page);
    EXPECT_EQ(check.accepted, c.focus == Focus::none);
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.focus, c.focus);
  }
}

TEST(ServerPage, OneDigitMonthAndDayGetTheirZero) {
  ServerPageFields page = valid_page();
  page.month = "3";
  page.day = "7";
  RunSettings s;
  ASSERT_TRUE(qel::server_page_ok(page, s).accepted);
  EXPECT_EQ(page.month, "03");
  EXPECT_EQ(page.day, "07");
  EXPECT_EQ(s.since_yymmdd, 20260307);
}

TEST(ServerPage, ConnectionsShownAndStored) {
  RunSettings s;
  s.connections = 8;
  ServerPageFields page = qel::show_server_page(s);
  EXPECT_EQ(page.connections_text, "8");
  page.range_mode = 0;
  page.connections_text = "50";
  ASSERT_TRUE(qel::server_page_ok(page, s).accepted);
  EXPECT_EQ(s.connections, 50);
}

TEST(ServerPage, OkConversions) {
  struct Case {
    const char *year, *days, *n;
    std::int32_t date, since_lastrun, n_articles;
  } cases[] = {
      {"95", "abc", "", 19950101, 2, 1000},  // two-character year, not numbers
      {"05", "7", "250", 20050101, 7, 250},
      {"", "", "x", 101, 2, 1000},  // no year: the joined digits, whatever they make
      {"20x6", "3", "9", 0, 3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    ServerPageFields page = valid_page();
    page.range_mode = 0;  // a short year is refused only in date mode
    page.year = c.year;
    page.month = "01";
    page.day = "01";
    page.days_text = c.days;
    page.n_text = c.n;
    RunSettings s;
    ASSERT_TRUE(qel::server_page_ok(page, s).accepted);
    EXPECT_EQ(s.since_yymmdd, c.date);
    EXPECT_EQ(s.since_lastrun, c.since_lastrun);
    EXPECT_EQ(s.n_articles, c.n_articles);
    EXPECT_EQ(s.radio_check, 0);
  }
}

TEST(ServerPage, AllSlotsEmptyFillsSlotZeroFromTheCurrentServer) {
  RunSettings s;
  s.news_server = "news.example.com";
  s.userid = "me";
  s.user2 = "secret";
  s.nntp_port = 563;
  const ServerPageFields page = qel::show_server_page(s);
  EXPECT_EQ(page.slot, 0);
  EXPECT_EQ(page.slot_texts[0], "news.example.com me secret 563");
  EXPECT_EQ(qel::server_slot_caption(page.slot_texts[0]), "news.example.com");
  EXPECT_EQ(page.server, "news.example.com");
}

TEST(ServerPage, SwitchingBetweenTwoFilledSlotsKeepsEachApart) {
  RunSettings s;
  s.news_server_slots[0] = "a.example 1 p1 119";
  s.news_server_slots[2] = "b.example 2 p2 8119";
  s.news_server_check = 0;
  ServerPageFields page = qel::show_server_page(s);
  page.range_mode = 0;
  EXPECT_EQ(page.server, "a.example");
  page.password = "changed";
  ASSERT_TRUE(qel::choose_server_slot(page, 2).accepted);
  EXPECT_EQ(page.server, "b.example");
  EXPECT_EQ(page.userid, "2");
  EXPECT_EQ(page.port_text, "8119");
  ASSERT_TRUE(qel::choose_server_slot(page, 4).accepted);  // an empty slot
  EXPECT_EQ(page.server, "");
  EXPECT_EQ(page.port_text, "119");
  ASSERT_TRUE(qel::choose_server_slot(page, 0).accepted);
  EXPECT_EQ(page.password, "changed");
  EXPECT_EQ(page.slot_texts[2], "b.example 2 p2 8119");
  EXPECT_EQ(page.slot_texts[4], "");
}

TEST(ServerPage, DownloadUseTravelsWithEachSlot) {
  RunSettings s;
  s.news_server = "main.example";
  s.nntp_port = 119;
  s.connections = 6;
  s.news_server_slots[0] = "main.example   119";
  s.news_server_slots[1] = "fill.example me pw 563 1";
  s.news_server_slots[3] = "old.example   119";
  s.news_server_check = 0;
  ServerPageFields page = qel::show_server_page(s);
  page.range_mode = 0;
  // The chosen server shows the run's connections; old slots are not used for downloads.
  EXPECT_EQ(page.connections_text, "6");
  EXPECT_EQ(qel::server_slot_use(page, 0), "scans, level 0, 6 connections");
  EXPECT_EQ(qel::server_slot_use(page, 1), "not used for downloads");
  EXPECT_EQ(qel::server_slot_use(page, 2), "");
  // The fill server's level and connections are set while it is selected.
  ASSERT_TRUE(qel::choose_server_slot(page, 1).accepted);
  EXPECT_EQ(page.connections_text, "1");
  page.level_text = "1";
  page.connections_text = "3";
  ASSERT_TRUE(qel::choose_server_slot(page, 0).accepted);
  EXPECT_EQ(page.connections_text, "6");
  page.downloads[1] = true;
  EXPECT_EQ(qel::server_slot_use(page, 1), "level 1, 3 connections");
  // A level outside 0..9 is refused with its own focus.
  page.level_text = "10";
  EXPECT_EQ(qel::check_server_page(page).focus, Focus::level);
  page.level_text = "0";
  ASSERT_TRUE(qel::server_page_ok(page, s).accepted);
  EXPECT_EQ(s.news_server_slots[1], "fill.example me pw 563 1 1 3 1");
  EXPECT_EQ(s.news_server_slots[3], "old.example   119");
  ASSERT_EQ(s.fill_servers.size(), 1u);
  EXPECT_EQ(s.fill_servers[0].host, "fill.example");
  EXPECT_EQ(s.fill_servers[0].port, 563);
  EXPECT_TRUE(s.fill_servers[0].tls);
  EXPECT_EQ(s.fill_servers[0].password, "pw");
  EXPECT_EQ(s.fill_servers[0].level, 1);
  EXPECT_EQ(s.fill_servers[0].connections, 3);
}

TEST(ServerPage, SlotsKeepBlanksInTheirFieldsAcrossSwitchesAndReopening) {
  RunSettings s;
  s.news_server_slots[0] = "a.example me pw 119";
  s.news_server_slots[1] = "b.example you pw2 119";
  ServerPageFields page = qel::show_server_page(s);
  page.range_mode = 0;
  page.userid = "Joe Bloggs";
  page.password = "correct horse battery";
  ASSERT_TRUE(qel::choose_server_slot(page, 1).accepted);
  ASSERT_TRUE(qel::choose_server_slot(page, 0).accepted);
  EXPECT_EQ(page.userid, "Joe Bloggs");
  EXPECT_EQ(page.password, "correct horse battery");
  EXPECT_EQ(qel::server_slot_caption(page.slot_texts[0]), "a.example");
  RunSettings out;
  ASSERT_TRUE(qel::server_page_ok(page, out).accepted);
  EXPECT_EQ(out.user2, "correct horse battery");
  const ServerPageFields again = qel::show_server_page(out);
  EXPECT_EQ(again.userid, "Joe Bloggs");
  EXPECT_EQ(again.password, "correct horse battery");
}

TEST(ServerPage, AFailedCheckKeepsTheSlotAndTheSettings) {
  RunSettings s;
  s.news_server_slots[0] = "a.example me pw 119";
  s.news_server_slots[1] = "b.example";
  ServerPageFields page = qel::show_server_page(s);
  page.range_mode = 0;
  page.password.clear();
  EXPECT_FALSE(qel::choose_server_slot(page, 1).accepted);
  EXPECT_EQ(page.slot, 0);
  EXPECT_EQ(page.slot_texts[0], "a.example me pw 119");
  RunSettings out;
  EXPECT_FALSE(qel::server_page_ok(page, out).accepted);
  EXPECT_EQ(out.news_server, RunSettings().news_server);
}

TEST(ServerPage, UseTlsMovesOnlyTheUsualPortAndTravelsWithItsSlot) {
  ServerPageFields page = valid_page();
  page.range_mode = 0;
  qel::set_server_page_tls(page, true);
  EXPECT_EQ(page.port_text, "563");
  qel::set_server_page_tls(page, false);
  EXPECT_EQ(page.port_text, "119");
  page.port_text = "8119";
  qel::set_server_page_tls(page, true);
  EXPECT_EQ(page.port_text, "8119");  // a port of the user's own stays

  ASSERT_TRUE(qel::choose_server_slot(page, 1).accepted);
  EXPECT_FALSE(page.tls);
  ASSERT_TRUE(qel::choose_server_slot(page, 0).accepted);
  EXPECT_TRUE(page.tls);
  RunSettings s;
  ASSERT_TRUE(qel::server_page_ok(page, s).accepted);
  EXPECT_TRUE(s.nntp_tls);
  EXPECT_TRUE(qel::decode_server_slot(s.news_server_slots[0]).tls);
}

}  // namespace
