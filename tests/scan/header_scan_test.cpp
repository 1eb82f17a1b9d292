#include "scan/header_scan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <thread>

#include "platform/tcp_stream.h"
#include "scan/recording_scan_host.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::ScriptedNntpServer;
using test::xover_line;

const std::string kGreeting = "200 news.test ready\r\n";

using FakeHost = test::RecordingScanHost;

class ScanTest : public ::testing::Test {
 protected:
  ScanTest() : session(NntpTimeouts{5s}), host(session) {
    session.host = server.host();
    session.port = server.port_text();
    options.type_mask = kSuffixJpg | kSuffixMp3;
  }
  void connect() {
    BoundedText status(32768);
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  }
  HeaderScan scan(HeaderCache* cache = nullptr) {
    return HeaderScan(session, analysis, cache, host, options);
  }
  std::vector<std::string> set_keys() const {
    std::vector<std::string> keys;
    for (const auto& set : analysis.file_sets().m_list()) keys.emplace_back(set.set_key);
    return keys;
  }

  ScriptedNntpServer server;
  NntpSession session;
  FakeHost host;
  HeaderAnalysis analysis;
  AnalysisOptions options;
};

TEST_F(ScanTest, XoverBuildsFileSetsInOnePass) {
  server.add_connection().greet(kGreeting).chunk_size(7).expect(
      "xover 1-3",
      ConnectionScript::multi_line("224 overview follows\r\n",
                                   {xover_line(1, "pic.jpg (1/2)"), xover_line(2, "pic.jpg (2/2)"),
                                    xover_line(3, "song.mp3 (1/1)")}));
  connect();
  EXPECT_EQ(scan().scan_headers("alt.test", 1, 3, -1), 0);
  EXPECT_EQ(server.commands(0), (std::vector<std::string>{"xover 1-3"}));
  EXPECT_EQ(set_keys(), (std::vector<std::string>{"pic.jpg", "song.mp3"}));
  EXPECT_EQ(analysis.file_sets().m_list()[0].parts.size(), 2u);
  EXPECT_GT(host.bytes, 0u);
  EXPECT_EQ(host.progress_line, "Scanning Headers:  Group alt.test    2 / 2");
  EXPECT_EQ(host.percent_text, " 100%");
  EXPECT_EQ(host.bar, 100);
}

TEST_F(ScanTest, LongScanLogsHowFarItIsHowFastAndHowLongItHasLeft) {
  server.add_connection().greet(kGreeting).chunk_size(7).expect(
      "xover 1-3",
      ConnectionScript::multi_line("224 overview follows\r\n", {xover_line(1, "pic.jpg (1/2)"),
                                                                xover_line(2, "pic.jpg (2/2)")}));
  connect();
  HeaderScan s = scan();
  s.set_progress_interval(std::chrono::milliseconds(0));
  EXPECT_EQ(s.fetch_by_listing("alt.test", 1, 3, true), 0);
  std::vector<std::string> progress;
  for (const auto& line : host.log) {
    if (line.starts_with("Scanning Headers:")) progress.push_back(line);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress.back().starts_with("Scanning Headers:  Group alt.test    1 / 2, "))
      << progress.back();
  EXPECT_TRUE(progress.back().ends_with(" headers/s, 00:00:00 left\r\n")) << progress.back();
}

TEST_F(ScanTest, ProgressLineSaysTheRateAndTimeLeftOnceAPassHasRunASecond) {
  server.add_connection()
      .greet(kGreeting)
      .expect("xover 1-3", "224 overview follows\r\n" + xover_line(1, "pic.jpg (1/2)") + "\r\n")
      .delay(1100ms)
      .send(xover_line(2, "pic.jpg (2/2)") + "\r\n")
      .delay(100ms)
      .send(xover_line(3, "song.mp3 (1/1)") + "\r\n.\r\n");
  connect();
  EXPECT_EQ(scan().fetch_by_listing("alt.test", 1, 3, true), 0);
  ASSERT_GE(host.progress_lines.size(), 3u);
  // Within the first second the line is as it always was; so is the finished one.
  EXPECT_EQ(host.progress_lines.front(), "Scanning Headers:  Group alt.test    0 / 2");
  EXPECT_EQ(host.progress_lines.back(), "Scanning Headers:  Group alt.test    2 / 2");
  const std::string& later = host.progress_lines[host.progress_lines.size() - 2];
  EXPECT_TRUE(later.starts_with("Scanning Headers:  Group alt.test    1 / 2  (1 headers/s, "))
      << later;
  EXPECT_TRUE(later.ends_with(" left)")) << later;
}

TEST_F(ScanTest, ListingReadsTheReplyToItsEndAfterTheLastArticle) {
  // The "." line arrives after the range's last article; the next command must not read it.
  server.add_connection()
      .greet(kGreeting)
      .expect("xover 1-2", "224 overview\r\n" + xover_line(2, "a.jpg (1/1)") + "\r\n")
      .delay(50ms)
      .send(".\r\n")
      .expect("GROUP alt.next", "211 1 1 1 alt.next\r\n");
  connect();
  EXPECT_EQ(scan().fetch_by_listing("alt.test", 1, 2, true), 0);
  BoundedText reply(512);
  send_command(session, "GROUP alt.next\r\n", reply);
  EXPECT_EQ(reply.str(), "211 1 1 1 alt.next\r\n");
}

TEST_F(ScanTest, RefusedXoverEndsThePassWithoutAnotherWay) {
  server.add_connection().greet(kGreeting).expect("xover 1-3", "500 what?\r\n").hold();
  connect();
  EXPECT_EQ(scan().fetch_header_range("alt.test", 1, 3), 0);
  EXPECT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].substr(0, 9), "500 what?");
  server.stop();
  EXPECT_EQ(server.commands(0), (std::vector<std::string>{"xover 1-3"}));
}

TEST_F(ScanTest, DroppedListingResumesFromTheLastProcessedArticle) {
  std::vector<std::string> lines;
  for (int n = 1000; n <= 1500; ++n) lines.push_back(xover_line(n, "noise " + std::to_string(n)));
  std::string reply = "224 overview\r\n";
  for (const auto& l : lines) reply += l + "\r\n";
  server.add_connection().greet(kGreeting).expect("xover 1000-3000", reply).close();
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 2000 1000 3000 alt.test\r\n")
      .expect("xover 1500-3000", ConnectionScript::multi_line(
                                     "224 overview\r\n", {xover_line(3000, "last.jpg (1/1)")}));
  connect();
  host.level = 2;
  EXPECT_EQ(scan().fetch_by_listing("alt.test", 1000, 3000, true), 0);
  EXPECT_EQ(host.reconnects, 1);
  EXPECT_EQ(server.commands(1), (std::vector<std::string>{"GROUP alt.test", "xover 1500-3000"}));
  // The commands are logged above level 1, and the drop with its 799 text.
  ASSERT_EQ(host.log.size(), 5u);
  EXPECT_EQ(host.log[0], "xover 1000-3000\r\n");
  EXPECT_EQ(host.log[1], "224 overview");  // the reply's status line, above level 1
  EXPECT_EQ(host.log[2].substr(0, 36), "799 EOF on socket read of 4096 bytes");
  EXPECT_EQ(host.log[3], "xover 1500-3000\r\n");
  EXPECT_EQ(set_keys(), (std::vector<std::string>{"last.jpg"}));
}

TEST_F(ScanTest, ListingGivesUpAfterTenReconnections) {
  for (int i = 0; i < 12; ++i) {
    auto& c = server.add_connection().greet(kGreeting);
    if (i > 0) c.expect("GROUP alt.test", "211 3 1 3 alt.test\r\n");
    c.expect_prefix("xover ", "224 overview\r\n").close();
  }
  connect();
  EXPECT_EQ(scan().fetch_by_listing("alt.test", 1, 3, true), -1);
  EXPECT_EQ(host.reconnects, 11);
}

TEST_F(ScanTest, FallsBackToXhdrThenHeadOnlyAfterLostConnections) {
  // XOVER loses its connection and the reconnection fails; XHDR then finds the socket gone,
  // reconnects, and loses that one for good too; HEAD does the work.
  server.add_connection().greet(kGreeting).expect("xover 1-2").close();
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
      .expect("xhdr subject 1-2")
      .close();
  // After a reconnection the HEAD pass asks again from the last completed article (here the
  // one before the range).
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
      .expect("HEAD 0", "423 no such article\r\n")
      .expect(
          "HEAD 1",
          "221 1 <1@x> head\r\nSubject: a.jpg (1/2)\r\nLines: 300\r\nMessage-ID: <1@x>\r\n.\r\n")
      .expect("HEAD 2", "423 no such article\r\n");
  host.outcomes = {false, true, false, true};
  connect();
  EXPECT_EQ(scan().fetch_header_range("alt.test", 1, 2), 0);
  EXPECT_EQ(server.commands(2),
            (std::vector<std::string>{"GROUP alt.test", "HEAD 0", "HEAD 1", "HEAD 2"}));
  EXPECT_EQ(set_keys(), (std::vector<std::string>{"a.jpg"}));
  // A refused HEAD counts as done and is not logged.
  for (const auto& line : host.log) EXPECT_EQ(line.find("423"), std::string::npos) << line;
}

TEST_F(ScanTest, SingleArticleHeadRangeShowsProgressWithoutDividingByZero) {
  server.add_connection().greet(kGreeting).expect(
      "HEAD 7", "221 7 <7@x> head\r\nSubject: x.mp3 (1/1)\r\nLines: 400\r\n.\r\n");
  connect();
  EXPECT_EQ(scan().fetch_by_head("alt.test", 7, 7), 0);
  // Progress counts from the range's first article, over a total of at least 1.
  EXPECT_EQ(host.progress_line, "Scanning Headers:  Group alt.test    0 / 1");
  EXPECT_EQ(host.percent_text, " 0%");
}

// A TCP stream whose writes take at most three bytes, as a full send buffer would.
class TrickleStream final : public TcpStream {
 public:
  long write_some(const char* data, std::size_t length) override {
    return TcpStream::write_some(data, std::min<std::size_t>(length, 3));
  }
};

TEST(HeadPass, TheRestOfAPartlySentLastCommandStillGoesOut) {
  ScriptedNntpServer server;
  server.add_connection()
      .greet(kGreeting)
      .expect("HEAD 1", "423 none\r\n")
      .expect("HEAD 2", "221 2 <2@x> head\r\nSubject: x.mp3 (1/1)\r\nLines: 400\r\n.\r\n");
  NntpSession session(std::make_unique<TrickleStream>(), NntpTimeouts{5s});
  session.host = server.host();
  session.port = server.port_text();
  BoundedText status(32768);
  ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  FakeHost host(session);
  HeaderAnalysis analysis;
  AnalysisOptions options;
  options.type_mask = kSuffixMp3;
  HeaderScan scan(session, analysis, nullptr, host, options);
  EXPECT_EQ(scan.fetch_by_head("alt.test", 1, 2), 0);
  EXPECT_EQ(analysis.file_sets().m_list().size(), 1u);
  server.stop();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
}

// A bare server that reads for a while before answering, to see how far the client runs ahead.
TEST_F(ScanTest, HeadRequestsNeverRunMoreThanThirtyAhead) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int ahead = 0;
  std::thread peer([&] {
    const int c = ::accept(listener, nullptr, nullptr);
    ::send(c, kGreeting.data(), kGreeting.size(), 0);
    std::this_thread::sleep_for(300ms);
    std::string got(65536, '\0');
    const long n = ::recv(c, got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? n : 0);
    for (std::size_t p = 0; (p = got.find("HEAD ", p)) != std::string::npos; ++p) ++ahead;
    std::string replies;
    for (int i = 1; i <= 50; ++i) replies += "423 none\r\n";
    ::send(c, replies.data(), replies.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(200ms);
    ::close(c);
  });
  session.host = "127.0.0.1";
  session.port = std::to_string(ntohs(address.sin_port));
  connect();
  EXPECT_EQ(scan().fetch_by_head("alt.test", 1, 50), 0);
  peer.join();
  ::close(listener);
  // A request is written only while fewer than 30 lie between it and the last reply.
  EXPECT_EQ(ahead, 29);
}

struct CacheCase {
  std::int32_t first, last, limit;
  std::vector<std::string> commands;
  std::vector<std::string> log;
};

TEST_F(ScanTest, CachedRangeDecidesWhatIsFetched) {
  const CacheCase cases[] = {
      {50,
       260,
       -1,
       {"xover 50-99", "xover 201-261"},
       {"Loading 50 headers older than what is cached",
        "Loading 60 headers newer than what is cached"}},
      {50,
       260,
       40,
       {"xover 50-99", "xover 201-191"},
       {"Loading 50 headers older than what is cached",
        "Loading -10 headers newer than what is cached\r\n70 newer headers not loaded"}},
      {120, 180, -1, {}, {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    HeaderCache cache;
    cache.settings.cache_enabled = 1;
    cache.settings.cache_directory = dir.path().string();
    for (int n = 100; n <= 200; ++n) cache.cache_add_header(n, "<c>", 500, "cached.jpg (1/1)");
    ScriptedNntpServer local;
    auto& script = local.add_connection().greet(kGreeting);
    for (const auto& command : c.commands) {
      script.expect(command, ConnectionScript::multi_line("224 overview\r\n", {}));
    }
    script.hold();
    session.port = local.port_text();
    host.log.clear();
    connect();
    HeaderAnalysis fresh;
    HeaderScan s(session, fresh, &cache, host, options);
    EXPECT_EQ(s.scan_headers("alt.test", c.first, c.last, c.limit), 0);
    ASSERT_GE(host.log.size(), 2u);
    EXPECT_EQ(host.log[0], "Parsing Cached headers");
    EXPECT_EQ(host.log[1], "101 cached headers parsed");
    const std::vector<std::string> rest(host.log.begin() + 2, host.log.end());
    EXPECT_EQ(rest, c.log);
    session.close();
    local.stop();
    EXPECT_EQ(local.commands(0), c.commands);
    EXPECT_TRUE(local.failures().empty());
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The overview forms of servers without COMPRESS: the same listing gives the same file sets.
class CompressedScanTest : public ScanTest {
 protected:
  CompressedScanTest() { session.compress = true; }
  std::vector<std::string> lines() const {
    std::vector<std::string> l;
    for (int n = 1; n <= 400; ++n) {
      l.push_back(xover_line(n, "holiday picture " + std::to_string(n / 2) + ".jpg (" +
                                    std::to_string(n % 2 + 1) + "/2)"));
    }
    return l;
  }
};

TEST_F(CompressedScanTest, GzipAndXzverListingsGiveThePlainFileSets) {
  std::vector<std::string> plain_keys;
  {
    server.add_connection().greet(kGreeting).expect("xover 1-400", test::overview(lines()));
    session.compress = false;
    connect();
    ASSERT_EQ(scan().scan_headers("alt.test", 1, 400, -1), 0);
    plain_keys = set_keys();
    ASSERT_EQ(plain_keys.size(), 201u);
  }
  struct Case {
    std::string capability;
    std::string command;
    std::string reply;
  } cases[] = {
      {"XFEATURE-COMPRESS GZIP TERMINATOR", "xover 1-400", test::gzip_overview(lines(), true)},
      {"XFEATURE-COMPRESS GZIP TERMINATOR", "xover 1-400", test::gzip_overview(lines(), false)},
      {"XZVER", "XZVER 1-400", test::xzver_overview(lines())},
  };
  for (const Case& c : cases) {
    ScriptedNntpServer server2;
    session.port = server2.port_text();
    ConnectionScript& script = server2.add_connection().greet(kGreeting).capabilities(
        test::capability_list({c.capability}));
    if (c.capability.starts_with("XFEATURE")) {
      script.expect("XFEATURE COMPRESS GZIP TERMINATOR", "290 feature enabled\r\n");
    }
    script.chunk_size(61).expect(c.command, c.reply).expect("GROUP alt.next", "211 0 1 0 x\r\n");
    session.compress = true;
    analysis.free_file_sets();
    connect();
    session.compression_counts() = {};
    EXPECT_EQ(scan().scan_headers("alt.test", 1, 400, -1), 0) << c.command;
    EXPECT_EQ(set_keys(), plain_keys) << c.reply.substr(0, 40);
    EXPECT_GT(session.compression_counts().inflated, 3 * session.compression_counts().received);
    // The reply was read to its end: the next command gets its own status line.
    BoundedText reply(512);
    send_command(session, "GROUP alt.next\r\n", reply);
    EXPECT_EQ(reply.str(), "211 0 1 0 x\r\n");
    server2.stop();
    EXPECT_TRUE(server2.failures().empty()) << server2.failures().front();
  }
}

TEST_F(CompressedScanTest, CorruptOverviewIsRefusedAndTheRangeResumesPlain) {
  std::string bad = test::gzip_overview(lines(), true);
  bad[60] ^= 0x55;  // inside the compressed lines
  server.add_connection()
      .greet(kGreeting)
      .capabilities(test::capability_list({"XFEATURE-COMPRESS GZIP"}))
      .expect("XFEATURE COMPRESS GZIP TERMINATOR", "290 feature enabled\r\n")
      .expect("xover 1-400", bad)
      .hold();
  server.add_connection()
      .greet(kGreeting)
      .capabilities(test::capability_list({"XFEATURE-COMPRESS GZIP"}))
      .expect("GROUP alt.test", "211 400 1 400 alt.test\r\n")
      .expect_regex("xover [0-9]+-400", test::overview(lines()));
  connect();
  EXPECT_EQ(scan().fetch_by_listing("alt.test", 1, 400, true), 0);
  EXPECT_EQ(set_keys().size(), 201u);
  EXPECT_TRUE(session.overview_compression_refused());
  bool logged = false;
  for (const auto& line : host.log) {
    logged = logged || line.starts_with("799 Compressed overview refused");
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(host.reconnects, 1);
}

TEST_F(CompressedScanTest, InflatingBeyondTheBudgetStopsTheScan) {
  // An XZVER reply of a few megabytes that inflates to 32 MB of overview lines, each a new file.
  std::string huge;
  for (int n = 1; huge.size() < (std::size_t{32} << 20); ++n) {
    huge += xover_line(n, "file " + std::to_string(n) + ".jpg (1/2)") + "\r\n";
  }
  const std::string packed = test::zlib_compress(huge);
  server.add_connection()
      .greet(kGreeting)
      .capabilities(test::capability_list({"XZVER"}))
      .expect("XZVER 1-400", "224 data\r\n=ybegin line=128 size=-1\r\n" + test::yenc_lines(packed) +
                                 "=yend\r\n.\r\n");
  connect();
  HeaderScan budgeted(session, analysis, nullptr, host, options, std::uint64_t{4} << 20);
  EXPECT_EQ(budgeted.fetch_by_listing("alt.test", 1, 400, true), HeaderScan::kBudgetExhausted);
  EXPECT_LT(session.compression_counts().inflated, std::uint64_t{16} << 20);
  EXPECT_LT(analysis.file_sets().held_bytes(), std::uint64_t{5} << 20);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The budget counts what the headers hold in memory, not what was received: the same file
// posted again and again holds one set however long the listing, new files add sets.
TEST_F(ScanTest, BudgetBoundsWhatIsHeldNotWhatIsReceived) {
  struct Case {
    bool distinct;
    int result;
  };
  for (const Case c : {Case{false, 0}, Case{true, HeaderScan::kBudgetExhausted}}) {
    std::vector<std::string> lines;
    for (int n = 1; n <= 20000; ++n) {
      lines.push_back(xover_line(n, c.distinct ? "file" + std::to_string(n) + ".jpg (1/2)"
                                               : std::string("same.jpg (1/20000)")));
    }
    ScriptedNntpServer local;
    local.add_connection().greet(kGreeting).expect(
        "xover 1-20000", ConnectionScript::multi_line("224 overview\r\n", lines));
    session.port = local.port_text();
    host.log.clear();
    connect();
    HeaderAnalysis fresh;
    HeaderScan s(session, fresh, nullptr, host, options, 256 * 1024);
    EXPECT_EQ(s.fetch_by_listing("alt.test", 1, 20000, true), c.result) << c.distinct;
    bool stopped = false;
    for (const auto& line : host.log) {
      stopped = stopped || line.starts_with("Header scan of group alt.test stopped at article");
    }
    EXPECT_EQ(stopped, c.distinct);
    if (!c.distinct) {
      EXPECT_EQ(fresh.file_sets().size(), 1u);
    }
    session.close();
    local.stop();
  }
}

// A disk that fills up while headers are spilled stops the group's scan with a line saying so;
// the cache keeps what it had and what reached the disk whole, and saves and reads back sound.
TEST_F(ScanTest, FullDiskDuringTheSpillStopsTheScanAndKeepsTheCacheSound) {
  test::TempDir dir;
  HeaderCache cache;
  cache.settings.cache_enabled = 1;
  cache.settings.cache_directory = dir.path().string();
  BoundedText status(32768);
  ASSERT_EQ(cache.cache_load_group("news.test", "alt.test", 1, status), 0);
  for (int n = 1; n <= 10; ++n)
    cache.cache_add_header(n, "<old" + std::to_string(n) + ">", 500, "old.jpg (1/1)");
  ASSERT_EQ(cache.cache_save(status), 10);
  ASSERT_EQ(cache.cache_load_group("news.test", "alt.test", 1, status), 0);
  ASSERT_EQ(cache.record_count(), 10u);
  const int full = ::open("/dev/full", O_RDWR | O_CLOEXEC);
  ASSERT_GE(full, 0);
  cache.use_spill_descriptor(full);

  std::vector<std::string> lines;
  for (int n = 11; n <= 60000; ++n) lines.push_back(xover_line(n, "new.jpg (1/1)"));
  server.add_connection().greet(kGreeting).expect(
      "xover 11-60000", ConnectionScript::multi_line("224 overview\r\n", lines));
  connect();
  EXPECT_EQ(scan(&cache).fetch_by_listing("alt.test", 11, 60000, true),
            HeaderScan::kBudgetExhausted);
  bool said = false;
  for (const auto& line : host.log) {
    said = said || (line.starts_with("Header scan of group alt.test stopped at article") &&
                    line.find("cannot be written (No space left on device)") != std::string::npos);
  }
  EXPECT_TRUE(said);
  EXPECT_EQ(cache.spill_error(), ENOSPC);
  EXPECT_EQ(cache.record_count(), 10u);
  // Nothing more is cached once the spill failed.
  cache.cache_add_header(40000, "<late>", 500, "late.jpg (1/1)");
  EXPECT_EQ(cache.record_count(), 10u);
  EXPECT_EQ(cache.cache_save(status), 10);
  HeaderCache reread;
  reread.settings = cache.settings;
  ASSERT_EQ(reread.cache_load_group("news.test", "alt.test", 1, status), 0);
  EXPECT_EQ(reread.record_count(), 10u);
  EXPECT_EQ(reread.dropped_unreadable(), 0);
}

}  // namespace
}  // namespace qel
