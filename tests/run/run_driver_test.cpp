/*
 * Runs RunControl end to end against a ScriptedNntpServer that expects each NNTP command in turn
 * and answers with canned text. Each test then checks what the run left behind: the status
 * window's log, files in a temporary target directory, settings the run rewrote, the view's
 * recorded calls and the last outcome. The RunTest fixture points the settings at the server and
 * the target directory, and hands the view, settings, cache and after-run object to the control. A
 * test therefore only scripts connections, adjusts settings or view options, and calls run().
 * Tests with several passes build a fresh local server per pass and repoint nntp_port, and view
 * callbacks answer dialogs and questions while the run is underway.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cache/header_cache.h"
#include "platform/clock.h"
#include "run/run_control.h"
#include "support/recording_run_view.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::overview;
using test::ScriptedNntpServer;
using test::xover_line;

// Sent by every scripted connection as soon as the client connects, before any command is
// expected.
const std::string kGreeting = "200 news.test ready\r\n";

// "hello from qel, part one\n" as `uuencode p1.txt a.txt` (sharutils) wrote it, cut after its
// first data line so that it spans two articles.
const std::vector<std::string> kPart1 = {"begin 644 a.txt",
                                         "9:&5L;&\\@9G)O;2!Q96PL('!A<G0@;VYE\"@``"};
// The zero-length "`" line and "end" close the uuencoded data, so decoding only succeeds once both
// articles are joined in order.
const std::vector<std::string> kPart2 = {"`", "end"};
const std::string kContent = "hello from qel, part one\n";

// Builds the reply to ARTICLE: a 220 status line carrying the number and the id <n@x>, then
// Subject and Message-ID headers, then an empty line so that the given lines form the body. The
// scripts show the run using ARTICLE for a file's first part.
std::string article(int number, const std::vector<std::string>& body) {
  std::vector<std::string> lines = {"Subject: a.txt",
                                    "Message-ID: <" + std::to_string(number) + "@x>", ""};
  lines.insert(lines.end(), body.begin(), body.end());
  return ConnectionScript::multi_line(
      "220 " + std::to_string(number) + " <" + std::to_string(number) + "@x> article\r\n", lines);
}

// Builds the reply to BODY, a 222 status line with no headers. The scripts ask for a file's later
// parts this way, e.g. "BODY 2" after "ARTICLE 1".
std::string body(int number, const std::vector<std::string>& lines) {
  return ConnectionScript::multi_line(
      "222 " + std::to_string(number) + " <" + std::to_string(number) + "@x> body\r\n", lines);
}

// Every test owns its own server, temporary target directory, view and control, so no state
// carries from one test to the next; only tests that loop reuse the fixture across passes.
class RunTest : public ::testing::Test {
 protected:
  // control is declared last among the members, so view, settings, cache and after_run are already
  // constructed when it is given references to them.
  RunTest() : control(view, settings, cache, after_run) {
    settings.news_server = server.host();
    settings.nntp_port = server.port();
    // Entries take the form "ACTIVE: name" and are separated by ';', as the multi-group tests
    // show.
    settings.set_group_list("ACTIVE: alt.test");
    // Only .txt subjects are picked by default; tests that offer .bin files also set user_suf_2.
    settings.user_suf_1 = ".txt";
    settings.target_directory = target.path().string();
    // A fixed old date, so a test can tell whether the run stamped today's date (completed) or
    // left this value untouched (ended early).
    settings.last_good_run = 20000101;
    view.set_target_directory(target.path().string());
    RunLimits limits;
    // No wait between reconnects keeps retry tests fast. Two attempts are enough for the tests
    // that drop a connection and expect a second one.
    limits.reconnect_wait = 0ms;
    limits.reconnect_attempts = 2;
    // Bounds how long a read waits on the server. Scripts that stop answering, with hold() or an
    // unanswered expect, therefore end the test instead of hanging it.
    limits.nntp.read_wait = 5s;
    control.set_limits(limits);
  }
  // Puts back the working directory captured in old_cwd, so a run that changes directory does not
  // leak into later tests.
  ~RunTest() override { std::filesystem::current_path(old_cwd); }

  // Runs to the end; the status window's text.
  std::string run() {
    // On failure the status line is printed, since it holds the reason the run would not start.
    EXPECT_TRUE(control.start_run()) << view.status_line();
    // start_run returns once the run is underway; wait() blocks until it ends, so the log is
    // complete when it is read.
    control.wait();
    return view.status_window();
  }
  // A group of one two-part file "a.txt" in articles 1 and 2.
  ConnectionScript& two_part_group(ConnectionScript& c) {
    // "211 2 1 2" gives the count, first and last article numbers, and the run then asks for
    // overview data over exactly first to last.
    return c.expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
        .expect("xover 1-2",
                overview({xover_line(1, "a.txt (1/2)"), xover_line(2, "a.txt (2/2)")}));
  }

  // Captured when the fixture is built, before any run can move the working directory.
  std::string old_cwd = std::filesystem::current_path().string();
  ScriptedNntpServer server;
  test::TempDir target;
  test::RecordingRunView view;
  RunSettings settings;
  HeaderCache cache;
  AfterRun after_run;
  RunControl control;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The basic path: one file split over two articles is fetched, decoded into the target directory,
// and the run closes with QUIT.
TEST_F(RunTest, DownloadsAFileAcrossTwoArticlesAndCloses) {
  two_part_group(server.add_connection().greet(kGreeting))
      .expect("ARTICLE 1", article(1, kPart1))
      .expect("BODY 2", body(2, kPart2))
      .expect("QUIT", "205 bye\r\n");
  const std::string log = run();
  // An empty failure list means every scripted command arrived in order and nothing unexpected was
  // sent.
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  EXPECT_EQ(test::read_file(target / "a.txt"), kContent);
  const std::string port = std::to_string(server.port());
  // Each line is only searched for, so their order in the log is not checked here.
  for (const std::string& line :
       {std::string(":  Download started\r\n"),
        std::string(":  Qel Version 1.14 download started as of Feb 20 2006 14:49:49\r\n"),
        std::string("Processing Newsgroups: alt.test;\r\n"),
        "Connecting to server '127.0.0.1' on port " + port + "\r\n",
        std::string("GROUP alt.test\r\n211 2 1 2 alt.test\r\n"),
        std::string("Group alt.test contains 1 messages to process\r\n"),
        std::string("Analyzing Headers to find complete files\r\n"),
        std::string("Found 1 files to download\r\n"),
        std::string(":  Download completed, duration ")}) {
    EXPECT_TRUE(contains(log, line)) << line << "\n---\n" << log;
  }
  // A completed run stamps last_good_run with today's date as yyyymmdd, replacing the fixture's
  // 20000101.
  EXPECT_EQ(settings.last_good_run, today_yyyymmdd());
  // The view saw its run controls switched on at the start and off at the end, in that order.
  EXPECT_EQ(view.run_controls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(view.progress(), 100);
  const RunOutcome outcome = control.last_outcome();
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.files_done, 1);
  EXPECT_EQ(outcome.files_failed, 0);
}

// Mode 3 takes the last n_articles of the group. With last article 500 and n_articles 100, the
// range starts at 500 - 100 = 400, giving "xover 400-500". The reported count is last minus start,
// 100.
TEST_F(RunTest, LastArticlesModeNarrowsTheRange) {
  settings.radio_check = 3;
  settings.n_articles = 100;
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 500 1 500 alt.test\r\n")
      .expect("xover 400-500", overview({}))
      .expect("QUIT", "205 bye\r\n");
  const std::string log = run();
  EXPECT_TRUE(server.failures().empty());
  EXPECT_TRUE(contains(log, "Group alt.test contains 100 messages to process\r\n")) << log;
  EXPECT_TRUE(contains(log, "Found 0 files to download\r\n"));
}

// In modes 1 and 2 the run sends HELP, then bisects the group with HEAD requests on the Date
// header to find where the wanted date begins.
TEST_F(RunTest, DateModesProbeForTheFirstArticle) {
  const auto head = [](int n, const char* date) {
    return "221 " + std::to_string(n) + " <" + std::to_string(n) + "@x> head\r\nDate: " + date +
           "\r\n.\r\n";
  };
  // Mode 1 names the date; mode 2 counts back from the last good run: both mean 2 Jan 2006.
  struct Mode {
    // Mode 2 reads last_good_run in the short yymmdd form: 60105 is 5 Jan 2006, and since_lastrun
    // 3 counts back to 2 Jan.
    int radio_check, since_yymmdd, last_good_run, since_lastrun;
  };
  // Each probe is the midpoint of its bounds: 501 = (1+1001)/2, 751 = (501+1001)/2, 626 =
  // (501+751)/2, and 563 from (501+626)/2 rounded down. The range then runs from 563, so the count
  // is 1001 - 563 = 438.
  for (const Mode m : {Mode{1, 20060102, 20000101, 0}, Mode{2, 0, 60105, 3}}) {
    SCOPED_TRACE(m.radio_check);
    settings.radio_check = m.radio_check;
    settings.since_yymmdd = m.since_yymmdd;
    settings.last_good_run = m.last_good_run;
    settings.since_lastrun = m.since_lastrun;
    // A fresh server per mode, since each pass needs its own full script; the fixture's server is
    // left unused here.
    ScriptedNntpServer local;
    settings.nntp_port = local.port();
    local.add_connection()
        .greet(kGreeting)
        .expect("HELP", "100 help\r\nsome text\r\n.\r\n")
        .expect("GROUP alt.test", "211 1000 1 1001 alt.test\r\n")
        .expect("HEAD 501", head(501, "1 Jan 2006"))
        .expect("HEAD 751", head(751, "2 Jan 2006"))
        .expect("HEAD 626", head(626, "2 Jan 2006"))
        .expect("HEAD 563", head(563, "1 Jan 2006"))
        .expect("xover 563-1001", overview({}))
        .expect("QUIT", "205 bye\r\n");
    const std::string log = run();
    // Stopped before its failure list is read.
    local.stop();
    EXPECT_TRUE(local.failures().empty()) << local.failures()[0];
    EXPECT_TRUE(contains(log, "Group alt.test contains 438 messages to process\r\n")) << log;
  }
}

// A 411 refusal skips the group for good. A 503 counts as a failure, which is retried once on a
// new connection.
TEST_F(RunTest, RefusedGroupIsSkippedAndAFailedOneRetriedOnce) {
  settings.set_group_list("ACTIVE: alt.gone;ACTIVE: alt.test");
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.gone", "411 no such group\r\n")
      .expect("GROUP alt.test", "503 server trouble\r\n");
  // The second connection is expected to select alt.test twice before closing.
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 0 1 0 alt.test\r\n")
      .expect("GROUP alt.test", "211 0 1 0 alt.test\r\n")
      .expect("QUIT", "205 bye\r\n");
  const std::string log = run();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  // Two connections prove the 503 led to a reconnect and not to a retry on the same one.
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_TRUE(contains(log, "Error loading headers for group alt.test, will retry once\r\n"));
  EXPECT_FALSE(contains(log, "Error loading headers for group alt.gone"));
  // An empty group reported as "211 0 1 0" gives last minus first, 0 - 1 = -1, the same count
  // formula as the other tests.
  EXPECT_TRUE(contains(log, "Group alt.test contains -1 messages to process\r\n")) << log;
}

// All four mixes of encoding and the delete-failed option are run. A refused part must never leave
// a partial file under the real name.
TEST_F(RunTest, RefusedPartLeavesNothingUnderTheFilesName) {
  // Part 1 of "789789789" as yEnc ("789" encodes as "abc").
  const std::vector<std::string> yenc_part1 = {"=ybegin part=1 total=3 line=128 size=9 name=a.txt",
                                               "=ypart begin=1 end=3", "abc",
                                               "=yend size=3 part=1 pcrc32=96ff1ef4"};
  for (const bool yenc : {false, true}) {
    for (const bool delete_failed : {false, true}) {
      SCOPED_TRACE(std::string(yenc ? "yEnc" : "uuencode") + (delete_failed ? ", delete" : ""));
      ScriptedNntpServer local;
      settings.nntp_port = local.port();
      view.set_option(OptionBox::delete_failed_files, delete_failed);
      // Clears the previous pass's output, so the exists checks below only see this pass.
      for (const char* name : {"a.txt", "a.txt.bogus"}) std::filesystem::remove(target / name);
      // Part 2 is refused with 423, and part 3 is never asked for, since the file is abandoned at
      // its first missing part.
      local.add_connection()
          .greet(kGreeting)
          .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n")
          .expect("xover 1-3", overview({xover_line(1, "a.txt (1/3)"), xover_line(2, "a.txt (2/3)"),
                                         xover_line(3, "a.txt (3/3)")}))
          .expect("ARTICLE 1", article(1, yenc ? yenc_part1 : kPart1))
          .expect("BODY 2", "423 no such article\r\n")
          .expect("QUIT", "205 bye\r\n");
      const std::string log = run();
      EXPECT_TRUE(local.failures().empty()) << local.failures()[0];
      EXPECT_TRUE(contains(log, "Error loading article 2, download of a.txt skipped\r\n")) << log;
      // A refusal is a definite answer, so, unlike a dropped connection, it is not retried.
      EXPECT_FALSE(contains(log, "will retry once"));
      EXPECT_FALSE(contains(log, "Cannot unlink")) << log;
      // Never a part of the file under its good name, whatever the encoding.
      EXPECT_FALSE(std::filesystem::exists(target / "a.txt"));
      if (delete_failed) {
        // Either wording shows the partial output was removed, so either is accepted.
        EXPECT_TRUE(contains(log, "Deleted ") || contains(log, "will be deleted")) << log;
        EXPECT_FALSE(std::filesystem::exists(target / "a.txt.bogus"));
      } else {
        // Without deletion the partial data is kept aside under a .bogus name and the log says how
        // many parts arrived.
        EXPECT_TRUE(contains(log, "Retrieved 1 of 3 parts of ")) << log;
        EXPECT_TRUE(contains(log, "is corrupted, saved as '") && contains(log, "a.txt.bogus'"))
            << log;
        EXPECT_TRUE(std::filesystem::exists(target / "a.txt.bogus"));
      }
      EXPECT_EQ(control.last_outcome().files_failed, 1);
    }
  }
}

// The first connection closes while BODY 2 is unanswered. The second must select the group again
// before repeating BODY 2, and part 1 fetched earlier is still used, since the file decodes whole.
TEST_F(RunTest, DroppedArticleIsRetriedOnANewConnection) {
  two_part_group(server.add_connection().greet(kGreeting))
      .expect("ARTICLE 1", article(1, kPart1))
      .expect("BODY 2")
      .close();
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
      .expect("BODY 2", body(2, kPart2))
      .expect("QUIT", "205 bye\r\n");
  const std::string log = run();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  EXPECT_TRUE(contains(log, "Error loading article 2, will retry once\r\n")) << log;
  EXPECT_EQ(test::read_file(target / "a.txt"), kContent);
}

// Only one connection is scripted, and it closes during the first GROUP, so the retry cannot
// continue and alt.next is never asked for.
TEST_F(RunTest, LostConnectionEndsTheRunEarlyWithTheClosingSteps) {
  settings.set_group_list("ACTIVE: alt.test;ACTIVE: alt.next");
  server.add_connection().greet(kGreeting).expect("GROUP alt.test").close();
  const std::string log = run();
  EXPECT_TRUE(contains(log, "Error loading headers for group alt.test, will retry once\r\n"));
  EXPECT_TRUE(contains(log, "Will Sleep for 2 minutes and try again")) << log;
  EXPECT_FALSE(contains(log, "GROUP alt.next"));
  // Neither group was scanned: the run says so and a later "since the last run" still
  // covers them.
  EXPECT_TRUE(contains(log, ":  Download ended with errors, duration ")) << log;
  // Both groups count as not scanned, and last_good_run stays at the fixture's date so a later
  // "since the last run" still covers them.
  EXPECT_TRUE(contains(log, "Run not complete: 2 newsgroups not scanned to the end")) << log;
  EXPECT_EQ(settings.last_good_run, 20000101);
  // Only the first recorded call is checked: the controls were switched on when the run began.
  EXPECT_EQ(view.run_controls().front(), true);
}

// With the server stopped before the run, the first connect fails. The run ends without the
// completion line, reports no connection and keeps last_good_run.
TEST_F(RunTest, NoConnectionAtTheStartEndsTheRun) {
  server.stop();
  const std::string log = run();
  EXPECT_TRUE(contains(log, "Will Sleep for 2 minutes and try again")) << log;
  EXPECT_FALSE(contains(log, "Download completed"));
  EXPECT_FALSE(control.last_outcome().connected);
  EXPECT_EQ(settings.last_good_run, 20000101);
}

// Pressing Re-Trim Now during a fetch opens the trim dialog. Both passes drop one entry: the file
// being fetched (a.txt) or the other (b.bin).
TEST_F(RunTest, ReTrimDuringAFetchDropsOrKeepsTheCurrentFile) {
  settings.user_suf_2 = ".bin";
  for (const bool drop_current : {true, false}) {
    SCOPED_TRACE(drop_current);
    std::filesystem::remove(target / "a.txt");
    ScriptedNntpServer local;
    settings.nntp_port = local.port();
    std::atomic<bool> trimmed{false};
    // A respond handler answers by command instead of a fixed order, since which commands arrive
    // depends on the dialog's choice.
    local.add_connection()
        .greet(kGreeting)
        .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n")
        .expect("xover 1-3", overview({xover_line(1, "a.txt (1/2)"), xover_line(2, "a.txt (2/2)"),
                                       xover_line(3, "b.bin (1/1)")}))
        .respond([&](const std::string& command) -> ConnectionScript::Response {
          // Holds ARTICLE 1 for up to 2000 × 5 ms, ten seconds, until the dialog has run.
          if (command == "ARTICLE 1") {
            // Answered once the re-trim is through (however slow the machine), so the
            // read-ahead cannot ask for a dropped file's next part first.
            for (int i = 0; i < 2000 && !trimmed; ++i) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(200ms);
            return {article(1, kPart1)};
          }
          if (command == "BODY 2") return {body(2, kPart2)};
          if (command == "ARTICLE 3") return {article(3, {"no data"})};
          // Any other command, QUIT in the expected runs, gets a 205 reply.
          return {"205 bye\r\n", true};
        });
    // The re-trim dialog removes the file being fetched, or the other one.
    int dialogs = 0;
    // An empty caption marks this as the re-trim during a fetch; the trim after a group carries
    // the group's name. Only the first dialog removes an entry, and trimmed releases the held
    // ARTICLE 1.
    view.on_trim_dialog([&](DownloadList& list, const std::string& caption) {
      EXPECT_EQ(caption, "");
      if (++dialogs == 1) list[drop_current ? 0 : 1].set_kept(false);
      trimmed = true;
      return true;
    });
    ASSERT_TRUE(control.start_run());
    // Waits until the run reports its first file, so the requests below fall during a fetch.
    while (control.running() && !contains(view.status_line(), "Downloading File 1 / 2")) {
      std::this_thread::sleep_for(2ms);
    }
    // Re-Trim Now counts once the article is being fetched: pressed until the dialog shows.
    while (control.running() && !trimmed) {
      // Repeated every 20 ms, because a press before the fetch has begun has no effect.
      control.retrim_now();
      std::this_thread::sleep_for(20ms);
    }
    control.wait();
    const std::string log = view.status_window();
    local.stop();
    EXPECT_TRUE(local.failures().empty()) << local.failures()[0];
    const std::vector<std::string> commands = local.commands(0);
    if (drop_current) {
      // The dropped file's first article may not have gone out yet; its second never does.
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "BODY 2"), 0);
      EXPECT_TRUE(commands.size() >= 2 && commands[commands.size() - 2] == "ARTICLE 3");
    } else {
      // Keeping a.txt means b.bin is never requested.
      EXPECT_EQ(commands, (std::vector<std::string>{"GROUP alt.test", "xover 1-3", "ARTICLE 1",
                                                    "BODY 2", "QUIT"}));
    }
    EXPECT_TRUE(contains(log, "Trimmed download list to 1 files.\r\n")) << log;
    EXPECT_TRUE(contains(log, drop_current ? " b.bin\r\n" : " a.txt\r\n")) << log;
    EXPECT_TRUE(contains(log, "Waiting for current article (1) to complete download")) << log;
    // The cancel line appears only when the current file is the one removed.
    EXPECT_EQ(contains(log, "Download of current file (a.txt) cancelled"), drop_current) << log;
    EXPECT_TRUE(contains(log, "Download completed")) << log;
    if (!drop_current) {
      EXPECT_EQ(test::read_file(target / "a.txt"), kContent);
    }
  }
  // Two passes, each switching Re-Trim on at its start and off at its end.
  EXPECT_EQ(view.retrim_enabled(), (std::vector<bool>{true, false, true, false}));
}

// Stop asks for confirmation. "No" must let the run go on unchanged, and "yes" must end it at once
// with nothing more sent.
TEST_F(RunTest, StopAnsweredNoLeavesTheRunAndYesEndsItSilently) {
  for (const bool yes : {false, true}) {
    ScriptedNntpServer local;
    settings.nntp_port = local.port();
    std::filesystem::remove(target / "a.txt");
    // ARTICLE 1 is answered only after 200 ms, so the stop lands while the article is on its way.
    auto& c = local.add_connection()
                  .greet(kGreeting)
                  .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
                  .expect("xover 1-2",
                          overview({xover_line(1, "a.txt (1/2)"), xover_line(2, "a.txt (2/2)")}))
                  .expect("ARTICLE 1")
                  .delay(200ms)
                  .send(article(1, kPart1));
    if (yes) {
      // With yes, the connection then just waits and expects no further command.
      c.hold();
    } else {
      c.expect("BODY 2", body(2, kPart2)).expect("QUIT", "205 bye\r\n");
    }
    int questions = 0;
    view.on_question([&](const std::string& text) {
      ++questions;
      EXPECT_EQ(text, "Confirm Cancel of Search and Download");
      // While the question is open the run moves nothing: the article arrives meanwhile, but
      // the next request waits.
      const std::string before = view.status_window();
      const std::uint64_t bytes = control.stats().bytes_total();
      // 400 ms outlasts the 200 ms delay, so the article has arrived while the question is open.
      // Commands, log and byte count must all stay as they were.
      std::this_thread::sleep_for(400ms);
      EXPECT_EQ(local.commands(0).size(), 3u);
      EXPECT_EQ(view.status_window(), before);
      EXPECT_EQ(control.stats().bytes_total(), bytes);
      return yes;
    });
    ASSERT_TRUE(control.start_run());
    // Stop while the article is on its way.
    while (control.running() && local.commands(0).size() < 3) {
      std::this_thread::sleep_for(2ms);
    }
    control.stop();
    control.wait();
    const std::string log = view.status_window();
    EXPECT_EQ(questions, 1);
    if (yes) {
      // The cancel line is the last thing logged; nothing more was sent.
      EXPECT_TRUE(contains(log, ":  Download cancelled by user, duration 00:00:0")) << log;
      // " transfered.\r\n" is 14 characters; matching the log's tail proves the cancel summary was
      // the last text logged.
      EXPECT_EQ(log.substr(log.size() - 14), " transfered.\r\n");
      EXPECT_FALSE(contains(log, "Download completed"));
      local.stop();
      EXPECT_EQ(local.commands(0),
                (std::vector<std::string>{"GROUP alt.test", "xover 1-2", "ARTICLE 1"}));
      EXPECT_TRUE(control.last_outcome().cancelled);
    } else {
      EXPECT_TRUE(local.failures().empty()) << local.failures()[0];
      EXPECT_FALSE(contains(log, "cancelled"));
      EXPECT_TRUE(contains(log, "Download completed"));
      EXPECT_EQ(test::read_file(target / "a.txt"), kContent);
    }
  }
}

// With trim and retrim enabled, the trim dialog opens once after the group's headers and again
// after the download pass. Entries removed the first time are offered again the second.
TEST_F(RunTest, RetrimAfterDownloadOffersThePendingFilesAgain) {
  settings.user_suf_2 = ".bin";
  view.set_option(OptionBox::trim_filelist, true);
  view.set_option(OptionBox::retrim_filelist, true);
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n")
      .expect("xover 1-3", overview({xover_line(1, "a.txt (1/2)"), xover_line(2, "a.txt (2/2)"),
                                     xover_line(3, "b.bin (1/1)")}))
      .expect("ARTICLE 1", article(1, kPart1))
      .expect("BODY 2", body(2, kPart2))
      .expect("ARTICLE 3", article(3, {"no data"}))
      .expect("QUIT", "205 bye\r\n");
  // The first dialog removes b.bin; the one after the pass finds it offered again.
  std::vector<std::vector<bool>> offered;
  view.on_trim_dialog([&](DownloadList& list, const std::string&) {
    std::vector<bool> pending;
    // Pending means kept and not yet done.
    for (const auto& entry : list) pending.push_back(entry.kept() && !entry.done());
    offered.push_back(pending);
    // The first dialog removes b.bin, entry 1.
    if (offered.size() == 1) list[1].set_kept(false);
    return true;
  });
  const std::string log = run();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  ASSERT_EQ(offered.size(), 2u) << log;
  EXPECT_EQ(offered[0], (std::vector<bool>{true, true}));
  // By the second dialog a.txt is done, while b.bin is pending again and is then fetched, making
  // files_done 2.
  EXPECT_EQ(offered[1], (std::vector<bool>{false, true}));
  EXPECT_EQ(view.trim_captions(), (std::vector<std::string>{"alt.test", "alt.test"}));
  // The sets stay whole until the dialog's NZB is made from them: one file a row, with its
  // segments.
  const auto nzb = view.trim_files();
  ASSERT_NE(nzb, nullptr);
  ASSERT_EQ(nzb->files.size(), 2u);
  // Segment counts match the parts from the overview: two for a.txt, one for b.bin.
  EXPECT_EQ(nzb->files[0].segments.size(), 2u);
  EXPECT_EQ(nzb->files[1].segments.size(), 1u);
  // The second trim's average line speaks of articles, not headers.
  EXPECT_TRUE(contains(log, " bytes of news headers downloaded at average ")) << log;
  EXPECT_TRUE(contains(log, " bytes of news articles downloaded at average ")) << log;
  EXPECT_EQ(test::read_file(target / "a.txt"), kContent);
  EXPECT_EQ(control.last_outcome().files_done, 2);
}

// At message level 4 the run also sends HELP and writes each article's raw lines to a text file
// beside the decoded output.
TEST_F(RunTest, LevelFourKeepsEachArticleAsText) {
  settings.message_level = 4;
  server.add_connection()
      .greet(kGreeting)
      .expect("HELP", "100 help\r\n.\r\n")
      .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
      .expect("xover 1-2",
              overview({xover_line(1, "x:a.txt (1/2)"), xover_line(2, "x:a.txt (2/2)")}))
      .expect("ARTICLE 1", article(1, kPart1))
      .expect("BODY 2", body(2, kPart2))
      .expect("QUIT", "205 bye\r\n");
  const std::string log = run();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  // The decoded file takes the name a.txt, while the raw copies below use the entry's "x:a.txt".
  EXPECT_EQ(test::read_file(target / "a.txt"), kContent);
  // The raw lines of each part, named from the entry's name with the colon made safe.
  EXPECT_EQ(test::read_file(target / "x_a.txt-2.txt"), "`\r\nend\r\n") << log;
  EXPECT_TRUE(contains(test::read_file(target / "x_a.txt-1.txt"), "begin 644 a.txt\r\n"));
}

// Closing the window mid-run asks for confirmation, and with yes the cancel goes only to the log
// file, not to the window.
TEST_F(RunTest, ClosingTheWindowLogsOnlyToTheFile) {
  settings.message_level = 1;
  // The connection holds after ARTICLE 1, so the run is still fetching when the window closes.
  two_part_group(server.add_connection().greet(kGreeting)).expect("ARTICLE 1").hold();
  ASSERT_TRUE(control.start_run());
  while (control.running() && server.commands(0).size() < 3) {
    std::this_thread::sleep_for(2ms);
  }
  view.on_question([](const std::string&) { return true; });
  EXPECT_TRUE(control.close_window());
  control.wait();
  // The log file is named dadezar.txt and is written into the target directory here.
  const std::string file = test::read_file(target / "dadezar.txt");
  const std::string window = view.status_window();
  EXPECT_TRUE(contains(file, ":  dialog closed: Download cancelled by user, duration 00:00:0"))
      << file;
  // The file ends with a full stop and CRLF, so the cancel summary is its last line.
  EXPECT_EQ(file.substr(file.size() - 3), ".\r\n");
  EXPECT_FALSE(contains(window, "cancelled")) << window;
  server.stop();
  EXPECT_EQ(server.commands(0),
            (std::vector<std::string>{"GROUP alt.test", "xover 1-2", "ARTICLE 1"}));
}

// Two groups with 101 .bin files each. The dialog cancels alt.one, so its files are skipped, while
// alt.two is downloaded in full.
TEST_F(RunTest, TrimCancelSkipsOnlyItsGroupAndLongListsAreCounted) {
  settings.set_group_list("ACTIVE: alt.one;ACTIVE: alt.two");
  settings.user_suf_2 = ".bin";
  view.set_option(OptionBox::trim_filelist, true);
  std::vector<std::string> files;
  for (int n = 1; n <= 101; ++n) files.push_back(xover_line(n, "f" + std::to_string(n) + ".bin"));
  auto& c = server.add_connection()
                .greet(kGreeting)
                .expect("GROUP alt.one", "211 101 1 101 alt.one\r\n")
                .expect("xover 1-101", overview(files))
                .expect("GROUP alt.two", "211 101 1 101 alt.two\r\n")
                .expect("xover 1-101", overview(files));
  // Only alt.two's 101 articles are expected, each a one-line body.
  for (int n = 1; n <= 101; ++n) c.expect("ARTICLE " + std::to_string(n), article(n, {"x"}));
  c.expect("QUIT", "205 bye\r\n");
  view.on_trim_dialog([](DownloadList&, const std::string& caption) {
    return caption == "alt.two";  // Cancel for the first group, OK for the second
  });
  const std::string log = run();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  EXPECT_TRUE(contains(log, ":  Download of group alt.one cancelled by user")) << log;
  // More than a hundred kept files: the count alone, no rows.
  const std::size_t count = log.find("Trimmed download list to 101 files.\r\n");
  ASSERT_NE(count, std::string::npos) << log;
  // Searching only after the count line shows no per-file rows were logged for this list.
  EXPECT_FALSE(contains(log.substr(count), " Parts ")) << log;
  // All 101 come from alt.two; alt.one contributes none.
  EXPECT_EQ(control.last_outcome().files_done, 101);
}

}  // namespace
}  // namespace qel
