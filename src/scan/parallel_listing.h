// The overview of one article range fetched over several connections side by side: the range is
// cut into slices, each connection asks for the next slice not yet asked for, and the replies are
// handed back strictly in article order, so the scan parses them as if one connection had sent
// them. A connection that drops fetches its slice again; its other slices are not touched.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nntp/session.h"
#include "scan/overview_inflater.h"

namespace qel {

struct ListingSlice {
  std::int64_t first = 0;
  std::int64_t last = 0;  // as the command names it
};

// `first` to `last` in slices of at most `articles` article numbers.
std::vector<ListingSlice> listing_slices(std::int64_t first, std::int64_t last,
                                         std::int64_t articles);

class ParallelListing {
 public:
  // What opening a connection may use, on that connection's thread: a line for the run log,
  // and the wait between attempts (false once the listing is stopped meanwhile).
  struct ConnectHooks {
    std::function<void(std::string_view)> log;
    std::function<bool(std::chrono::milliseconds)> sleep;
  };
  // Opens connection `index` (again) and selects the group. `first_time`: its first opening for
  // this listing (quiet when it works).
  using Connect =
      std::function<bool(std::size_t index, bool first_time, const ConnectHooks& hooks)>;

  struct Config {
    std::vector<ListingSlice> slices;
    // Replies fetched and not yet taken; the slice the parser waits for is fetched beyond it.
    std::uint64_t held_bound = std::uint64_t{16} << 20;
    // The most one slice's reply may take in memory; a larger one is left to the caller, who
    // reads it as a stream on one connection.
    std::uint64_t slice_reply_limit = std::uint64_t{64} << 20;
    // Failures in a row after which a connection gives up.
    int max_reconnects = 10;
  };

  // `sessions[i]` is connection i; `ready[i]` says whether it is already open in the group.
  ParallelListing(Config config, std::vector<NntpSession*> sessions, std::vector<bool> ready,
                  Connect connect);
  ~ParallelListing();
  ParallelListing(const ParallelListing&) = delete;
  ParallelListing& operator=(const ParallelListing&) = delete;

  enum class State { waiting, ready, lost };
  // Waits up to `wait` for slice `index`. `lost`: no connection is left to fetch it, or its
  // reply is too large to hold.
  State wait(std::size_t index, std::chrono::milliseconds wait);
  // The plain reply of a ready slice (its status line to its "." line).
  std::string take(std::size_t index);
  // Gives back a reply the parser is done with: its memory takes a later slice, so the pages
  // of each reply are not mapped and cleared afresh.
  void recycle(std::string reply);
  // Lines for the run log, oldest first.
  std::vector<std::string> take_notices();
  // Ends the connections' work and waits for them (a connection waiting on the server notices
  // within a fraction of a second). A connection stopped in the middle of a reply is closed;
  // the others stay open in the group. Idempotent.
  void stop();

 private:
  enum class Phase { pending, fetching, ready, taken, too_large };
  struct Slice {
    ListingSlice range;
    Phase phase = Phase::pending;
    std::string reply;
  };
  enum class Fetch { done, failed, too_large, stopped };
  // A slice asked for on a connection, with the decoder of its reply's compressed form.
  struct Asked {
    std::size_t slice = 0;
    std::unique_ptr<OverviewInflater> inflater;
  };
  // Requests one connection keeps in flight.
  static constexpr std::size_t kDepth = 2;
  // How long a wait on the server lasts before the stop flag is looked at again.
  static constexpr std::chrono::milliseconds kPoll{200};

  void work(std::size_t index);
  // The slice a connection may fetch next (lock held); npos when none is now.
  std::size_t next_slice() const;
  bool all_fetched() const;
  // The reply to the oldest request; `chunk`: the connection's receive buffer; `carry`: bytes
  // read behind the last reply (the start of this one), and after it those behind this one.
  Fetch receive(NntpSession& session, Asked& asked, std::vector<char>& chunk, std::string& carry,
                std::string& reply, std::string& why);
  void notice(std::string_view text);
  bool sleep(std::chrono::milliseconds duration);

  Config config_;
  std::vector<NntpSession*> sessions_;
  std::vector<bool> ready_;
  Connect connect_;
  std::vector<Slice> slices_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> notices_;
  std::vector<std::string> spare_;
  // Connections left in the middle of a reply (closed once stopped).
  std::vector<bool> mid_reply_;
  std::uint64_t held_ = 0;
  std::size_t taken_ = 0;  // slices before this one were taken
  int live_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stop_flag_{false};
  std::vector<std::thread> threads_;
};

}  // namespace qel
