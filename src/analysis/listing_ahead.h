// The overview lines of a listing are received and split into lines on one thread; each line
// is parsed, cached, its subject detected and its part added to the file sets on a thread of
// its own. The two halves cost about the same, so on two cores they overlap. Lines pass in the
// order they were received, so the cache and the sets are made exactly as one thread would
// make them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/analysis_options.h"
#include "platform/batch_queue.h"
#include "platform/bounded_text.h"

namespace qel {

class ListingAhead {
 public:
  // What the thread's work holds, as of its last batch.
  struct Held {
    std::uint64_t sets_bytes = 0;
    std::uint64_t sink_bytes = 0;
    int sets_error = 0;  // of the sets' detail spill
    int sink_error = 0;  // of the cache's spill
  };
  // Runs on the thread: one overview line, with the sink it was given with.
  using Consume = std::function<void(std::string_view line, HeaderSink* sink, BoundedText& status)>;
  // Runs on the thread after each batch, and once in the constructor on the caller's thread.
  using Measure = std::function<Held(const HeaderSink* sink)>;

  // `sink`: the one the first lines will come with, measured before them.
  ListingAhead(Consume consume, Measure measure, const HeaderSink* sink,
               std::size_t status_capacity);
  // Stops the thread; lines not yet consumed are dropped.
  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

  // Copies the line into the batch being filled; waits for room when every batch is in use.
  void add(std::string_view line, HeaderSink* sink);

  // As of the last batch consumed. The batches themselves are a fixed cost of about a
  // megabyte, like the receive buffers, and not counted.
  Held held() const;

  // Hands over the batch begun and waits until every line is consumed. The thread's status
  // lines go to `status`; what it threw is rethrown here.
  void finish(BoundedText& status);

  static constexpr std::size_t kBatchHeaders = 1024;
  static constexpr std::size_t kBatchText = 256 * 1024;
  static constexpr std::size_t kBatches = 4;

 private:
  struct Batch {
    std::vector<std::size_t> ends;  // of each line in `text`
    std::string text;
    HeaderSink* sink = nullptr;
  };

  static std::vector<std::unique_ptr<Batch>> make_batches();
  void run();
  void hand_over();

  Consume consume_;
  Measure measure_;
  BoundedText status_;
  std::unique_ptr<Batch> filling_;
  BatchQueue<Batch> queue_;
  std::exception_ptr failure_;  // read once the thread is joined
  mutable std::mutex held_mutex_;
  Held held_;
  std::thread thread_;
};

}  // namespace qel
