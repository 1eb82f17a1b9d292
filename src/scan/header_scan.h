// The header scan of one group: cached headers first, then XOVER over the missing range,
// XHDR when XOVER lost its connection for good, HEAD (up to 30 requests in flight) when XHDR
// did too. Every received chunk goes to the header parsers as it comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/header_records.h"
#include "cache/header_cache.h"
#include "nntp/session.h"
#include "platform/bounded_text.h"
#include "scan/overview_inflater.h"
#include "scan/parallel_listing.h"

namespace qel {

// What the scan uses of the run that drives it.
class ScanHost {
 public:
  virtual ~ScanHost() = default;
  // The run log's append; also where a stopped run makes the scan give up.
  virtual void append(std::string_view text) = 0;
  virtual int message_level() const = 0;
  virtual std::FILE* log_file() const = 0;
  virtual void add_bytes(std::uint64_t count) = 0;
  // Scan status line, percentage text and progress bar position (range 0..100).
  virtual void show_progress(std::string_view status_line, std::string_view percent_text,
                             int position) = 0;
  virtual void set_status_line(std::string_view text) = 0;
  // Closes the session and connects it again with the group selected; false when that failed.
  virtual bool reconnect(std::string_view group) = 0;
  // True once the user stopped the run: the scan ends with -1 and sends nothing more.
  virtual bool stopped() const = 0;
};

class HeaderScan {
 public:
  static constexpr int kMaxHeadAhead = 30;
  // Reconnections one listing pass may make; also the time-outs in a row the HEAD pass takes
  // (a wait that runs out is left like a lost connection).
  static constexpr int kMaxListingReconnects = 10;
  // Memory the headers of one group may hold (file sets and cache records; their text is on
  // disk): about twenty million headers. A larger scan is asked to narrow its range. What is
  // received is not bounded: a listing that never ends fills the disk, which stops it too.
  static constexpr std::uint64_t kDefaultByteBudget = std::uint64_t{1} << 30;
  // Result of a scan stopped by the budget or by a spill file that could not be written: the
  // headers read so far are analysed, the rest of the range was never looked at, and the
  // connection is in the middle of a reply.
  static constexpr int kBudgetExhausted = 1;

  // `cache` may be null (caching off). `options` are the analysis options of the run.
  HeaderScan(NntpSession& session, HeaderAnalysis& analysis, HeaderCache* cache, ScanHost& host,
             AnalysisOptions options, std::uint64_t byte_budget = kDefaultByteBudget);

  // 0; -1 when the connection was lost and could not be made again; kBudgetExhausted. `limit`
  // is the most new headers to fetch beyond the cache, -1 for no limit. Article numbers are
  // those of a checked GROUP reply (0 to 2^31 - 1); the range arithmetic is 64-bit, so the
  // newer range may end one above the largest article number.
  int scan_headers(std::string_view group, std::int64_t first, std::int64_t last,
                   std::int64_t limit);
  int fetch_header_range(std::string_view group, std::int64_t first, std::int64_t last);
  int fetch_by_listing(std::string_view group, std::int64_t first, std::int64_t last,
                       bool overview);
  int fetch_by_head(std::string_view group, std::int64_t first, std::int64_t last);

  // Connections beside the scan's own over which the overview of a long range is spread, in
  // slices fetched side by side and parsed in order. `connect` opens connection `index` (0: the
  // scan's own session, i: sessions[i - 1]) again on that connection's thread.
  struct ListingConnections {
    std::vector<NntpSession*> sessions;
    std::vector<bool> ready;  // each one already open in the group
    ParallelListing::Connect connect;
    std::int64_t slice_articles = 0;      // 0: chosen from the range and the connections
    std::uint64_t slice_reply_limit = 0;  // 0: ParallelListing's own
  };
  void spread_listings(ListingConnections connections) { spread_ = std::move(connections); }
  // Article numbers a slice covers at most; smaller ranges give each connection a few slices.
  static constexpr std::int64_t kMaxSliceArticles = 25000;
  static constexpr std::int64_t kMinSliceArticles = 2000;
  // Articles all connections together may have asked for (two slices each): about 100 MB of
  // replies on the way, however many connections there are.
  static constexpr std::int64_t kInFlightArticles = 400000;

  // How often a long scan logs how far it is, how fast it goes and how long it has left.
  static constexpr std::chrono::milliseconds kDefaultProgressInterval{10000};
  void set_progress_interval(std::chrono::milliseconds interval) { progress_interval_ = interval; }

 private:
  // Room for the status lines one pass keeps.
  static constexpr std::size_t kScanStatusSize = 256;
  enum class Wait { readable, writable_only, nothing, failed };
  // The listing over the scan's own connection, read as a stream.
  int fetch_listing_here(std::string_view group, std::int64_t first, std::int64_t last,
                         bool overview);
  // The overview over several connections; 0 when the range is too short to spread.
  std::int64_t slice_articles(std::int64_t first, std::int64_t last) const;
  int fetch_spread(std::string_view group, std::int64_t first, std::int64_t last,
                   std::int64_t slice);
  Wait wait_socket(bool want_write, bool& readable, bool& writable);
  bool send_all(std::string_view text);
  void show_progress(std::string_view group, std::int64_t first, std::int64_t completed,
                     std::int64_t total);
  // True (with the message logged) once the headers held exceed the budget, or once a spill
  // file could not be written.
  bool over_budget(std::string_view group, std::int64_t completed);
  void append_status(BoundedText& status);
  void append_receive_failure(long received);
  void append_time_out();
  AnalysisOptions current_options() const;
  // The cache, when headers fetched are cached.
  HeaderSink* listing_sink() const;

  NntpSession& session_;
  HeaderAnalysis& analysis_;
  HeaderCache* cache_;
  ScanHost& host_;
  AnalysisOptions options_;
  std::uint64_t byte_budget_;
  std::chrono::milliseconds progress_interval_ = kDefaultProgressInterval;
  ListingConnections spread_;
  // The pass being shown: when it started and when its progress was last logged.
  std::chrono::steady_clock::time_point pass_start_{};
  std::chrono::steady_clock::time_point progress_logged_{};
};

}  // namespace qel
