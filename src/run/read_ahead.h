// Article read-ahead over several connections: while the worker decodes one article, other
// connections fetch the next articles of the download list, several requests in flight on each,
// and hand them back strictly in list order.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/download_entry.h"
#include "nntp/session.h"
#include "nntp/text_line.h"
#include "platform/counters.h"
#include "run/extra_connections.h"
#include "run/news_connection.h"
#include "run/run_events.h"

namespace qel {

// Article bytes fetched ahead and not yet decoded; the article the decoder waits for is asked
// for even beyond it. Enough to keep the decoder busy through a slow reply; where the network
// outruns the decoder, more would only hold more memory.
inline constexpr std::uint64_t kReadAheadBytes = std::uint64_t{16} << 20;
// The same for a download over one connection: where the line outruns the decoder, articles
// held long are no longer in the processor's cache when they are decoded.
inline constexpr std::uint64_t kSingleConnectionAheadBytes = std::uint64_t{2} << 20;
// Requests in flight on one connection at least (with several connections; a single one starts
// with one and asks for more once the line's delay shows it needs them), and at most: between
// the two, as many as cover the line's round trip at its speed.
inline constexpr int kPipelineDepth = 3;
inline constexpr int kMaxPipelineDepth = 32;

struct ReadAheadConfig {
  int connections = 2;
  int depth = kPipelineDepth;
  int max_depth = kMaxPipelineDepth;
  std::uint64_t byte_budget = kReadAheadBytes;      // fetched and not yet taken
  std::uint64_t in_flight_bytes = kReadAheadBytes;  // asked for, by all connections together
  int reconnect_attempts = 7;
  std::chrono::milliseconds reconnect_wait{std::chrono::minutes(2)};
  std::string group;  // selected on every connection opened here
  // A file is given up at its first missing article unless fill servers may still have it.
  bool keep_rest_after_failure = false;
  // Told of each article the server lacks (430, 423) that has a message-id, from the reading
  // threads with the read-ahead's lock held: the fill servers start on it at once.
  std::function<void(ArticleRequest, std::string_view message_id)> on_missing;
  // Lines of the article the decoder waits for, counted as they arrive (the file's progress).
  LineCounter* line_counter = nullptr;
};

// One article of the download list: the entry's index and its part number (1-based).
struct ArticleKey {
  std::size_t entry = 0;
  int part = 0;
  auto operator<=>(const ArticleKey&) const = default;
};

// A stretch of the plan not yet asked for: parts `first` to `last` of one entry of the download
// list. `offset` is where part `first`'s token starts in the entry's text. The plan holds one
// of these per entry, not a copy per article: the token of an article is read from the list
// when the article is about to be requested.
struct PlanRun {
  std::size_t entry = 0;
  int first = 0;
  int last = 0;
  std::size_t offset = 0;
};

// The articles the decoder will ask for from this one on: the rest of the current entry, then
// every later entry that is kept, pending and named.
std::vector<PlanRun> plan_from(const DownloadList& list, std::size_t current, int part);

// How many requests one connection keeps in flight: enough that the replies follow each other
// without a gap, that is the bytes in flight cover the round trip at the line's speed, with the
// reply being read and one more to spare. The round trip is timed on a request sent while
// nothing else was in flight (from its write to its status line); the speed and the size of a
// reply on every reply long enough to time. Until both are known, the least.
class PipelineDepth {
 public:
  // `bytes_bound`: the bytes one connection may have asked for at once.
  PipelineDepth(int least, int most, std::uint64_t bytes_bound);
  void round_trip(std::chrono::steady_clock::duration time);
  // A reply of `bytes` whose lines took `time` from its status line to its end.
  void reply(std::uint64_t bytes, std::chrono::steady_clock::duration time);
  int depth() const { return depth_; }
  // The bytes a reply has had lately; 0 before the first.
  std::uint64_t reply_bytes() const { return static_cast<std::uint64_t>(reply_bytes_); }

 private:
  void update();

  int least_;
  int most_;
  std::uint64_t bytes_bound_;
  double round_trip_ = 0;  // seconds
  double rate_ = 0;        // bytes a second
  double reply_bytes_ = 0;
  int depth_;
};

// What the decoder gets for one article.
struct FetchedArticle {
  TextLines lines;           // empty: no article
  std::string first_status;  // the status of the first attempt
  bool retried = false;      // the first attempt failed and the article was asked for again
  bool counted = false;      // its lines went to the line counter as they arrived
};

class ReadAhead {
 public:
  // `first` is the run's own connection, open and in the group; the extra ones are the run's
  // (ExtraConnections): those still logged in only select the group when it changed, the others
  // are logged in here, side by side. The connections read the tokens of the list while they
  // work: only the entries' marks may change until finish().
  ReadAhead(ReadAheadConfig config, const DownloadList& list, NntpSession& first,
            std::vector<ExtraConnection*> extras, RunGate& gate, FetchEvents& events);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The articles the decoder will ask for next, in order. Articles already fetched or asked for
  // stay when they are in it; the rest are dropped (their replies discarded).
  void set_plan(const std::vector<PlanRun>& plan);
  // Drops the articles planned before the key; false when the key is not planned.
  bool advance_to(const ArticleKey& key);
  // Drops every planned article of the entries the predicate names.
  void drop_entries(const std::function<bool(std::size_t)>& removed);

  enum class State { waiting, ready, lost };
  // Where the article stands: `lost` when no connection is left to fetch it.
  State state(const ArticleKey& key) const;
  // The article, fetched; the articles planned before it are dropped.
  FetchedArticle take(const ArticleKey& key);
  // Gives back the lines of an article the decoder is done with: their memory takes a later
  // reply, so the pages of each article are not mapped and cleared afresh.
  void recycle(TextLines lines);

  // Lines for the run log from the connections (reconnects, refusals), oldest first.
  std::vector<std::string> take_notices();
  // Connections still usable or being opened again.
  int live_connections() const;
  // The number of connections the server allowed (lowered by a "too many" refusal).
  int allowed_connections() const;

  // Ends the connections' work: requests in flight are read to their end (or failed when the
  // run was stopped); the extra connections stay open for the next pass. Idempotent.
  void finish();
  // From any thread (Stop): wakes every connection blocked in the network.
  void shutdown_all();

 private:
  struct Item;
  using ItemPtr = std::shared_ptr<Item>;
  struct Slot;
  // One place in the plan: an article asked for (or about to be), or a run of articles not
  // yet asked for. In list order.
  struct Node {
    ItemPtr item;
    PlanRun run;
    ArticleKey key() const;
  };

  void work(Slot& slot);
  // An extra connection ready for this pass: kept open and in the group, or logged in anew;
  // false when it is left out.
  bool prepare(Slot& slot);
  // Opens and selects the group; false when the slot is given up.
  bool connect(Slot& slot, bool first_time);
  ConnectSteps steps(bool first_time);
  ItemPtr next_to_send();
  // The first article of the run, made into an item before it (lock held).
  ItemPtr materialize(std::deque<Node>::iterator at);
  void settle(const ItemPtr& item, const BoundedText& reply, TextLines& lines);
  void requeue(const ItemPtr& item);
  // Drops the planned articles of the failed article's entry behind it (lock held).
  void drop_rest_of_entry(const ArticleKey& failed);
  void release(const ItemPtr& item);
  // Both called with the lock held.
  void keep_spare(TextLines& lines);
  TextLines take_spare();
  // After a "too many" refusal (lock held): the count for the rest of the run, logged once.
  void lower_allowed(int count);
  void notice(std::string text);
  void wake();
  bool sleep(std::chrono::milliseconds duration);
  ItemPtr find(const ArticleKey& key) const;
  bool planned(const ArticleKey& key) const;

  ReadAheadConfig config_;
  const DownloadList& list_;
  RunGate& gate_;
  FetchEvents& events_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Node> plan_;
  std::uint64_t held_bytes_ = 0;
  std::vector<TextLines> spare_;  // emptied buffers for the next replies
  std::uint64_t spare_bytes_ = 0;
  std::vector<std::string> notices_;
  std::vector<std::unique_ptr<Slot>> slots_;
  int logging_in_ = 0;   // extra connections not yet ready for this pass
  int connected_ = 1;    // connections that got in
  std::string refusal_;  // the server's "too many" answer
  int allowed_;
  int live_ = 0;
  bool stop_ = false;
  bool finished_ = false;
};

}  // namespace qel
