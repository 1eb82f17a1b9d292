// The overview pass spread over several connections: slices fetched side by side, parsed here
// strictly in article order, so the sets and the cache come out as over one connection.
#include <algorithm>
#include <cstdint>
#include <string>

#include "scan/header_scan.h"
#include "scan/listing_request.h"

namespace qel {

namespace {

// Pieces the parser takes at a time: the budget and the progress are looked at between them.
constexpr std::size_t kParsePiece = 64 * 1024;
constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace

std::int64_t HeaderScan::slice_articles(std::int64_t first, std::int64_t last) const {
  if (spread_.sessions.empty() || !spread_.connect) return 0;
  const std::int64_t span = last - first + 1;
  const auto connections = static_cast<std::int64_t>(spread_.sessions.size()) + 1;
  if (spread_.slice_articles > 0) return span > spread_.slice_articles ? spread_.slice_articles : 0;
  // A few slices a connection, so that one slow slice does not hold the others up; smaller ones
  // with many connections, so that what is on the way stays bounded.
  const std::int64_t most =
      std::clamp(kInFlightArticles / (2 * connections), kMinSliceArticles, kMaxSliceArticles);
  const std::int64_t slice =
      std::clamp((span + 4 * connections - 1) / (4 * connections), kMinSliceArticles, most);
  return span > slice ? slice : 0;
}

int HeaderScan::fetch_spread(std::string_view group, std::int64_t first, std::int64_t last,
                             std::int64_t slice_size) {
  if (host_.stopped()) return -1;
  ParallelListing::Config config;
  config.slices = listing_slices(first, last, slice_size);
  config.max_reconnects = kMaxListingReconnects;
  if (spread_.slice_reply_limit > 0) config.slice_reply_limit = spread_.slice_reply_limit;
  std::vector<NntpSession*> sessions{&session_};
  sessions.insert(sessions.end(), spread_.sessions.begin(), spread_.sessions.end());
  std::vector<bool> ready{session_.connected()};
  for (std::size_t i = 0; i < spread_.sessions.size(); ++i) {
    ready.push_back(i < spread_.ready.size() && spread_.ready[i]);
  }
  const std::vector<ListingSlice> slices = config.slices;
  ParallelListing listing(std::move(config), std::move(sessions), std::move(ready),
                          spread_.connect);

  pass_start_ = progress_logged_ = std::chrono::steady_clock::now();
  const std::int64_t total = std::max<std::int64_t>(1, last - first);
  std::int32_t completed = clamp_article(first - 1);
  BoundedText status(kScanStatusSize);
  HeaderSink* sink = listing_sink();
  const auto say_notices = [&] {
    for (const std::string& line : listing.take_notices()) host_.append(line);
  };

  for (std::size_t i = 0; i < slices.size(); ++i) {
    ParallelListing::State state;
    while ((state = listing.wait(i, kWaitSlice)) == ParallelListing::State::waiting) {
      say_notices();
      if (host_.stopped()) {
        listing.stop();
        return -1;
      }
    }
    say_notices();
    if (state == ParallelListing::State::lost) {
      listing.stop();
      say_notices();
      // No connection is left to fetch it, or its reply is too large to hold: the rest of the
      // range is read as a stream over the scan's own connection.
      host_.append("Reading articles " + std::to_string(slices[i].first) + " to " +
                   std::to_string(last) + " over one connection\r\n");
      if (!session_.connected() && (host_.stopped() || !host_.reconnect(group))) return -1;
      return fetch_listing_here(group, slices[i].first, last, true);
    }
    std::string reply = listing.take(i);
    if (host_.message_level() > 1) {
      host_.append(listing_command(true, false, slices[i].first, slices[i].last));
    }
    bool first_line = true;
    const AnalysisOptions options = current_options();
    for (std::size_t at = 0; at < reply.size(); at += kParsePiece) {
      const std::string_view piece =
          std::string_view(reply).substr(at, std::min(kParsePiece, reply.size() - at));
      host_.add_bytes(piece.size());
      const int r =
          analysis_.parse_xover_lines(piece, first_line, status, completed, options, sink);
      append_status(status);
      if (over_budget(group, completed)) {
        listing.stop();
        return kBudgetExhausted;
      }
      if (r != 0) break;
    }
    analysis_.discard_partial_input();
    listing.recycle(std::move(reply));
    completed = std::max(completed, clamp_article(slices[i].last));
    show_progress(group, first, completed, total);
    if (host_.stopped()) {
      listing.stop();
      return -1;
    }
  }
  listing.stop();
  say_notices();
  // The scan's own connection gave up on the way: the run goes on with it open again.
  if (!session_.connected()) return host_.reconnect(group) ? 0 : -1;
  return 0;
}

}  // namespace qel
