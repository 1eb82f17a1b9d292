// The header scan against the real test news server over the fixtures posted by real encoders:
// XOVER, XHDR and HEAD find the same files, and a second scan with the cache on asks the
// server only for what the cache lacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cache/header_cache.h"
#include "nntp/session.h"
#include "platform/tcp_stream.h"
#include "scan/header_scan.h"
#include "scan/recording_scan_host.h"
#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel {
namespace {

const std::string kGroup = "alt.binaries.test";
const std::string kServer = "127.0.0.1";

// A TCP stream that keeps every byte the client sent, so a test sees exactly which commands
// went out.
class RecordingStream final : public TcpStream {
 public:
  explicit RecordingStream(std::string& sent) : sent_(sent) {}
  long write_some(const char* data, std::size_t length) override {
    const long n = TcpStream::write_some(data, length);
    if (n > 0) sent_.append(data, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string& sent_;
};

using Host = test::RecordingScanHost;

// What every way of fetching can tell about a set: its key, total and which article carries
// which part. Line counts and message-ids are compared only where the way delivers them.
using Parts = std::map<std::int32_t, std::int32_t>;  // part number -> article number
using SetKey = std::tuple<std::string, std::int32_t>;
using Sets = std::map<SetKey, Parts>;

Sets sets_of(const HeaderAnalysis& analysis) {
  Sets sets;
  for (const FileSet& set : analysis.file_sets().m_list()) {
    Parts& parts = sets[{std::string(set.set_key), set.total}];
    for (const SetPart& p : set.parts) parts[p.part_number] = p.article_number;
  }
  return sets;
}

// article number -> (message-id, line count), from the sets.
std::map<std::int32_t, std::pair<std::string, std::int32_t>> details_of(
    const HeaderAnalysis& analysis) {
  std::map<std::int32_t, std::pair<std::string, std::int32_t>> out;
  for (const FileSet& set : analysis.file_sets().m_list()) {
    for (const SetPart& p : set.parts) {
      out[p.article_number] = {std::string(analysis.file_sets().message_id(p)), p.line_count};
    }
  }
  return out;
}

std::string describe(const Sets& sets) {
  std::string out;
  for (const auto& [key, parts] : sets) {
    out += std::get<0>(key) + " /" + std::to_string(std::get<1>(key)) + ":";
    for (const auto& [part, article] : parts) {
      out += " " + std::to_string(part) + "@" + std::to_string(article);
    }
    out += "\n";
  }
  return out;
}

AnalysisOptions fixture_options() {
  AnalysisOptions o;
  o.type_mask = 0xfff;
  o.join_binary_split = true;
  o.user_suf_1 = ".pdf";
  return o;
}

class Inn2Scan : public ::testing::Test {
 protected:
  Inn2Scan()
      : session(std::make_unique<RecordingStream>(sent), NntpTimeouts{std::chrono::seconds(20)}),
        host(session) {
    session.host = kServer;
    session.port = std::to_string(test::kInn2Port);
  }

  void SetUp() override {
    BoundedText status(32768);
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
    status.clear();
    ASSERT_GT(send_command(session, "GROUP " + kGroup + "\r\n", status), 0);
    int count = 0;
    ASSERT_EQ(std::sscanf(status.str().c_str(), "211 %d %d %d", &count, &first, &last), 3)
        << status.str();
    ASSERT_GE(count, 10) << "fixtures missing under " << test::kInn2Fixtures;
    sent.clear();
  }

  // One pass of one way over the whole group into a fresh analysis.
  enum class Way { xover, xhdr, head };
  Sets scan_by(Way way, HeaderAnalysis& analysis) {
    HeaderScan scan(session, analysis, nullptr, host, options);
    const int r = way == Way::head ? scan.fetch_by_head(kGroup, first, last)
                                   : scan.fetch_by_listing(kGroup, first, last, way == Way::xover);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(host.reconnects, 0);
    return sets_of(analysis);
  }

  std::string sent;
  NntpSession session;
  Host host;
  AnalysisOptions options = fixture_options();
  std::int32_t first = 0, last = 0;
};

TEST_F(Inn2Scan, XoverXhdrAndHeadFindTheSameFileSets) {
  HeaderAnalysis by_xover, by_xhdr, by_head;
  const Sets xover = scan_by(Way::xover, by_xover);
  const Sets xhdr = scan_by(Way::xhdr, by_xhdr);
  const Sets head = scan_by(Way::head, by_head);
  // The session is still in step: nothing of a reply is left unread.
  BoundedText status(512);
  send_command(session, "GROUP " + kGroup + "\r\n", status);
  EXPECT_TRUE(status.str().starts_with("211 ")) << status.str();
  std::string commands = "xover " + std::to_string(first) + "-" + std::to_string(last) +
                         "\r\nxhdr subject " + std::to_string(first) + "-" + std::to_string(last) +
                         "\r\n";
  for (std::int32_t n = first; n <= last; ++n) commands += "HEAD " + std::to_string(n) + "\r\n";
  EXPECT_EQ(sent, commands + "GROUP " + kGroup + "\r\n");

  // Six files: Beach.jpg in 3 parts, song.mp3 and notes.pdf in 2, photos.zip and the two
  // big.avi pieces in one each; every fixture article is a part of one of them.
  ASSERT_EQ(xover.size(), 6u) << describe(xover);
  std::size_t parts = 0;
  for (const auto& [key, p] : xover) {
    EXPECT_EQ(static_cast<std::int32_t>(p.size()), std::get<1>(key)) << std::get<0>(key);
    parts += p.size();
  }
  EXPECT_EQ(parts, 10u) << describe(xover);
  EXPECT_EQ(xhdr, xover) << "xhdr:\n" << describe(xhdr) << "xover:\n" << describe(xover);

  // INN's HEAD replies carry no "Lines:" header, so a post of one part reads as too small and
  // is dropped; the files in several parts are the same.
  Sets several;
  for (const auto& [key, p] : xover) {
    if (std::get<1>(key) > 1) several[key] = p;
  }
  ASSERT_EQ(several.size(), 3u);
  EXPECT_EQ(head, several) << "head:\n" << describe(head) << "xover:\n" << describe(xover);

  // XOVER and HEAD both deliver message-ids, and they agree; XOVER has the real line counts.
  const auto xover_details = details_of(by_xover);
  for (const auto& [article, detail] : details_of(by_head)) {
    ASSERT_EQ(xover_details.count(article), 1u) << article;
    EXPECT_EQ(detail.first, xover_details.at(article).first) << article;
    EXPECT_TRUE(detail.first.starts_with("<") && detail.first.ends_with(">")) << detail.first;
  }
  for (const auto& [article, detail] : xover_details) EXPECT_GE(detail.second, 100) << article;
  EXPECT_TRUE(host.log.empty()) << host.log.front();
}

TEST_F(Inn2Scan, OverviewSpreadOverThreeConnectionsFindsTheSameFileSetsAndDetails) {
  HeaderAnalysis one;
  const Sets expected = scan_by(Way::xover, one);
  // Two more connections to the same server; slices of two articles, so every connection
  // fetches several and their replies are joined in order.
  NntpSession extras[2] = {NntpSession(NntpTimeouts{std::chrono::seconds(20)}),
                           NntpSession(NntpTimeouts{std::chrono::seconds(20)})};
  const auto open = [&](NntpSession& s) {
    s.close();
    s.host = kServer;
    s.port = std::to_string(test::kInn2Port);
    BoundedText status(32768);
    if (open_news_server(s, status) == kNoSocket) return false;
    status.clear();
    send_command(s, "GROUP " + kGroup + "\r\n", status);
    return status.view().starts_with("211 ");
  };
  HeaderAnalysis spread;
  HeaderScan scan(session, spread, nullptr, host, options);
  HeaderScan::ListingConnections connections;
  connections.sessions = {&extras[0], &extras[1]};
  connections.slice_articles = 2;
  connections.connect = [&](std::size_t index, bool, const ParallelListing::ConnectHooks&) {
    return open(index == 0 ? session : extras[index - 1]);
  };
  scan.spread_listings(std::move(connections));
  sent.clear();
  ASSERT_EQ(scan.fetch_by_listing(kGroup, first, last, true), 0);
  EXPECT_EQ(sets_of(spread), expected) << describe(sets_of(spread));
  EXPECT_EQ(details_of(spread), details_of(one));
  // The run's own connection took its share and is still in step.
  EXPECT_TRUE(sent.starts_with("xover ")) << sent;
  BoundedText status(512);
  send_command(session, "GROUP " + kGroup + "\r\n", status);
  EXPECT_TRUE(status.str().starts_with("211 ")) << status.str();
}

TEST_F(Inn2Scan, SecondScanWithTheCacheFetchesOnlyWhatIsNotCached) {
  test::TempDir dir;
  BoundedText status(32768);
  const auto fresh_cache = [&] {
    auto cache = std::make_unique<HeaderCache>();
    cache->settings.cache_enabled = 1;
    cache->settings.cache_directory = dir.path().string();
    return cache;
  };
  const auto range = [](std::int32_t from, std::int32_t to) {
    return "xover " + std::to_string(from) + "-" + std::to_string(to) + "\r\n";
  };

  // The whole group by XOVER alone, to compare with.
  HeaderAnalysis reference;
  const Sets all = scan_by(Way::xover, reference);
  ASSERT_EQ(all.size(), 6u) << describe(all);
  sent.clear();

  // First run: the group then ended two articles earlier; everything fetched goes to the cache.
  {
    auto cache = fresh_cache();
    ASSERT_EQ(cache->cache_load_group(kServer, kGroup, first, status), 0) << status.str();
    EXPECT_EQ(cache->record_count(), 0u);
    HeaderAnalysis analysis;
    HeaderScan scan(session, analysis, cache.get(), host, options);
    ASSERT_EQ(scan.scan_headers(kGroup, first, last - 2, -1), 0);
    EXPECT_EQ(sent, range(first, last - 2));
    EXPECT_EQ(cache->cache_lowest_article(), first);
    EXPECT_EQ(cache->cache_highest_article(), last - 2);
    EXPECT_EQ(cache->cache_save(status), last - 2 - first + 1) << status.str();
  }
  ASSERT_TRUE(std::filesystem::exists(cache_file_name(dir.path().string(), kServer, kGroup)));

  // Second run: the cached headers are parsed, only the two newer articles are asked for
  // (up to one above the group's last article), and the sets are those of the whole group.
  sent.clear();
  host.log.clear();
  {
    auto cache = fresh_cache();
    ASSERT_EQ(cache->cache_load_group(kServer, kGroup, first, status), 0) << status.str();
    EXPECT_EQ(cache->record_count(), static_cast<std::size_t>(last - 2 - first + 1));
    HeaderAnalysis analysis;
    HeaderScan scan(session, analysis, cache.get(), host, options);
    ASSERT_EQ(scan.scan_headers(kGroup, first, last, -1), 0);
    EXPECT_EQ(sent, range(last - 1, last + 1));
    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "Parsing Cached headers",
                            std::to_string(last - 2 - first + 1) + " cached headers parsed",
                            "Loading 2 headers newer than what is cached"}));
    EXPECT_EQ(sets_of(analysis), all) << describe(sets_of(analysis));
    // What came from the cache carries the message-ids and line counts that XOVER gave.
    EXPECT_EQ(details_of(analysis), details_of(reference));
    EXPECT_EQ(cache->cache_save(status), last - first + 1) << status.str();
  }

  // Third run: the cache holds the whole range, so nothing at all is sent.
  sent.clear();
  {
    auto cache = fresh_cache();
    ASSERT_EQ(cache->cache_load_group(kServer, kGroup, first, status), 0) << status.str();
    HeaderAnalysis analysis;
    HeaderScan scan(session, analysis, cache.get(), host, options);
    ASSERT_EQ(scan.scan_headers(kGroup, first, last, -1), 0);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(sets_of(analysis), all) << describe(sets_of(analysis));
    EXPECT_EQ(details_of(analysis), details_of(reference));
  }
  EXPECT_EQ(host.reconnects, 0);
  // The connection is still in step for the run's next command.
  status.clear();
  send_command(session, "GROUP " + kGroup + "\r\n", status);
  EXPECT_TRUE(status.str().starts_with("211 ")) << status.str();
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Debian's INN 2.7 offers COMPRESS DEFLATE when built with zlib, with no setting: the same
// scan over a compressed connection gives the same file sets and the same cache file.
TEST(Inn2CompressedScan, SameFileSetsAndCacheWithAndWithoutCompression) {
  const auto scan_into = [](bool compress, const std::filesystem::path& dir, Sets& sets,
                            CompressionCounts& counts) {
    NntpSession session(NntpTimeouts{std::chrono::seconds(20)});
    session.host = kServer;
    session.port = std::to_string(test::kInn2Port);
    session.compress = compress;
    Host host(session);
    BoundedText status(32768);
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
    EXPECT_EQ(session.deflate_active(), compress) << status.str();
    if (compress) {
      EXPECT_TRUE(status.view().ends_with("Compression: COMPRESS DEFLATE in use\r\n"));
    }
    status.clear();
    ASSERT_GT(send_command(session, "GROUP " + kGroup + "\r\n", status), 0);
    int count = 0, first = 0, last = 0;
    ASSERT_EQ(std::sscanf(status.str().c_str(), "211 %d %d %d", &count, &first, &last), 3);
    HeaderCache cache;
    cache.settings.cache_enabled = 1;
    cache.settings.cache_directory = dir.string();
    ASSERT_EQ(cache.cache_load_group(kServer, kGroup, first, status), 0) << status.str();
    HeaderAnalysis analysis;
    HeaderScan scan(session, analysis, &cache, host, fixture_options());
    ASSERT_EQ(scan.scan_headers(kGroup, first, last, -1), 0);
    EXPECT_EQ(host.reconnects, 0);
    ASSERT_EQ(cache.cache_save(status), last - first + 1) << status.str();
    sets = sets_of(analysis);
    counts = session.compression_counts();
    // The connection is still in step.
    status.clear();
    send_command(session, "GROUP " + kGroup + "\r\n", status);
    EXPECT_TRUE(status.str().starts_with("211 ")) << status.str();
  };
  test::TempDir plain_dir, compressed_dir;
  Sets plain, compressed;
  CompressionCounts plain_counts, counts;
  scan_into(false, plain_dir.path(), plain, plain_counts);
  scan_into(true, compressed_dir.path(), compressed, counts);
  ASSERT_EQ(plain.size(), 6u) << describe(plain);
  EXPECT_EQ(compressed, plain) << describe(compressed);
  EXPECT_EQ(plain_counts.received, 0u);
  EXPECT_GT(counts.received, 0u);
  EXPECT_GT(counts.inflated, counts.received);
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string plain_cache = read(cache_file_name(plain_dir.path().string(), kServer, kGroup));
  ASSERT_FALSE(plain_cache.empty());
  EXPECT_EQ(read(cache_file_name(compressed_dir.path().string(), kServer, kGroup)), plain_cache);
}

}  // namespace
}  // namespace qel
