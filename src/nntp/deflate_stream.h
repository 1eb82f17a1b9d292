// A connection compressed with COMPRESS DEFLATE: raw deflate both ways over the plain or
// encrypted stream beneath. Every write is deflated and flushed at once, so the server can act
// on a command without waiting for more; every read gives inflated bytes. The reply reader
// above it works unchanged, and so do its limits.
//
// Inflating costs about as much as parsing what it gives, so it runs on a thread of its own:
// the caller's thread alone touches the stream beneath (an encrypted stream is not shared
// between threads) and hands the compressed bytes over; the inflater fills a few fixed blocks
// ahead of the reads. It never runs more than those blocks ahead, so a small compressed reply
// that inflates beyond measure is cut off by the same reply limits as a plain one, and memory
// stays at a few fixed buffers.
//
// Commands are deflated with zlib. Replies are inflated with ISA-L where the build has it
// (several times faster on overview text), with zlib otherwise; both treat a stream they
// cannot inflate the same way.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/byte_stream.h"

namespace qel {

// Bytes a connection's compression took from the wire and what they inflated to.
struct CompressionCounts {
  std::uint64_t received = 0;
  std::uint64_t inflated = 0;
};

class DeflateStream final : public ByteStream {
 public:
  // Over `inner` (not owned, outlives this). `counts` (may be null) grows with every read.
  DeflateStream(ByteStream& inner, CompressionCounts* counts);
  ~DeflateStream() override;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Sets up the compressors and the inflating thread and takes the bytes that arrived behind
  // the server's go-ahead, which are compressed already. False when either could not be set up.
  bool start(std::string_view already_received);

  // A compressed connection is never opened anew: the session drops this layer first.
  ConnectResult connect(const SocketAddress& address) override;
  bool encrypted() const override { return inner_.encrypted(); }
  // Deflates and sends all of the data: its length, or -1.
  long write_some(const char* data, std::size_t length) override;
  long read_some(char* buffer, std::size_t capacity) override;
  // Inflated bytes that wait, or those the inflater is making from what arrived.
  long read_now(char* buffer, std::size_t capacity) override;
  // Readable once inflated bytes wait (or the end or a failure does); compressed bytes that
  // inflate to nothing yet are not readable.
  int wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) override;
  void close() override { inner_.close(); }
  void shutdown() override { inner_.shutdown(); }
  SocketHandle handle() const override { return inner_.handle(); }

  // True once the server sent data that does not inflate.
  bool corrupt() const { return corrupt_.load(std::memory_order_acquire); }

  // Compressed bytes handed to the inflater at once, and the inflated blocks it may fill ahead.
  static constexpr std::size_t kInputSize = 64 * 1024;
  static constexpr std::size_t kInputSlots = 2;
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kBlocks = 8;

 private:
  struct Codec;
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  enum class Inner { open, closed, failed };
  enum class TopUp { added, nothing_waiting, no_room, closed, failed };
  using Clock = std::chrono::steady_clock;

  void inflate_loop();
  // Under the lock: the inflater holds input, or output may still come from what it took.
  bool inflater_busy() const;
  // Under the lock: waits until a block is ready or the inflater is idle; false at the deadline.
  bool await_inflater(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
  // Reads compressed bytes from the stream beneath into a free input slot.
  TopUp top_up(bool block);
  long read(char* buffer, std::size_t capacity, bool block);
  long fail_corrupt();

  ByteStream& inner_;
  CompressionCounts* counts_;
  std::unique_ptr<Codec> codec_;

  // Shared with the inflater, under mutex_.
  std::mutex mutex_;
  std::condition_variable work_;    // the inflater has something to do, or must stop
  std::condition_variable output_;  // the inflater published a block or ran dry
  std::array<Buffer, kInputSlots> input_;
  std::size_t input_head_ = 0;   // the slot the inflater takes next (or holds)
  std::size_t input_count_ = 0;  // slots filled and not yet inflated to the end
  std::array<Buffer, kBlocks> blocks_;
  std::size_t block_head_ = 0;   // the block the reader takes next
  std::size_t block_count_ = 0;  // blocks published
  bool maybe_pending_ = false;   // the last inflate filled its block: more may follow
  bool ended_ = false;           // the server ended its compressed stream
  bool stop_ = false;
  std::atomic<bool> corrupt_{false};

  // The reader's own.
  std::size_t block_read_ = 0;  // bytes of the head block already read
  Inner inner_state_ = Inner::open;
  int inner_error_ = 0;

  std::thread inflater_;
};

}  // namespace qel
