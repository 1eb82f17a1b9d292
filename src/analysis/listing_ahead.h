// The overview lines of a listing are read, split and cached on the receiving thread; their
// subjects are detected and their parts added to the file sets on a thread of its own. The
// two halves cost about the same, so on two cores they overlap. Headers pass in the order they
// were received, so the sets are made exactly as one thread would make them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bounded_text.h"

namespace qel {

// One overview header as the receiving thread hands it over.
struct StagedHeader {
  std::int32_t article_number = 0;
  std::int32_t line_count = 0;
  std::uint32_t bytes = 0;
  std::string_view message_id;
  std::string_view subject;
};

class ListingAhead {
 public:
  // Runs on the thread: one header into the sets.
  using Consume = std::function<void(const StagedHeader& header, BoundedText& status)>;
  // Runs on the thread after each batch: the sets' memory and their spill's error.
  using Measure = std::function<void(std::uint64_t& held_bytes, int& detail_error)>;

  ListingAhead(Consume consume, Measure measure, std::size_t status_capacity);
  // Stops the thread; headers not yet consumed are dropped.
  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

  // Copies the header into the batch being filled; waits for room when every batch is in use.
  void add(std::int32_t article_number, std::string_view message_id, std::int32_t line_count,
           std::string_view subject, std::uint32_t bytes);

  // The sets' memory as of the last batch consumed. The batches themselves are a fixed cost
  // of about a megabyte, like the receive buffers, and not counted.
  std::uint64_t held_bytes() const { return held_.load(std::memory_order_acquire); }
  int detail_error() const { return detail_error_.load(std::memory_order_acquire); }

  // Hands over the batch begun and waits until every header is consumed. The thread's status
  // lines go to `status`; what it threw is rethrown here.
  void finish(BoundedText& status);

  static constexpr std::size_t kBatchHeaders = 1024;
  static constexpr std::size_t kBatchText = 192 * 1024;
  static constexpr std::size_t kBatches = 4;

 private:
  struct Item {
    std::int32_t article_number;
    std::int32_t line_count;
    std::uint32_t bytes;
    std::uint32_t id_size;
    std::size_t at;  // the message-id, then the subject, in `text`
    std::size_t subject_size;
  };
  struct Batch {
    std::vector<Item> items;
    std::string text;
  };

  void run();
  void hand_over();  // lock not held

  Consume consume_;
  Measure measure_;
  BoundedText status_;
  std::unique_ptr<Batch> filling_;
  std::mutex mutex_;
  std::condition_variable ready_;     // a full batch, or the end
  std::condition_variable returned_;  // an empty batch back, or the thread ended
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> empty_;
  bool closing_ = false;  // no more batches come
  bool stop_ = false;     // drop what is left
  bool ended_ = false;    // the thread left its loop
  std::exception_ptr failure_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<int> detail_error_{0};
  std::thread thread_;
};

}  // namespace qel
