// A connection compressed with COMPRESS DEFLATE: raw deflate both ways over the plain or
// encrypted stream beneath. Every write is deflated and flushed at once, so the server can act
// on a command without waiting for more; every read gives inflated bytes. The reply reader
// above it works unchanged, and so do its limits: a read never inflates more than the caller
// asked for, so a small compressed reply that inflates beyond measure is cut off by the same
// reply limits as a plain one, and memory stays at a few fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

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

  // Sets up the compressors and takes the bytes that arrived behind the server's go-ahead,
  // which are compressed already. False when zlib could not be set up.
  bool start(std::string_view already_received);

  // A compressed connection is never opened anew: the session drops this layer first.
  ConnectResult connect(const SocketAddress& address) override;
  bool encrypted() const override { return inner_.encrypted(); }
  // Deflates and sends all of the data: its length, or -1.
  long write_some(const char* data, std::size_t length) override;
  long read_some(char* buffer, std::size_t capacity) override;
  long read_now(char* buffer, std::size_t capacity) override;
  // Readable once inflated bytes wait (or the end or a failure does); compressed bytes that
  // inflate to nothing yet are not readable.
  int wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) override;
  void close() override { inner_.close(); }
  void shutdown() override { inner_.shutdown(); }
  SocketHandle handle() const override { return inner_.handle(); }

  // True once the server sent data that does not inflate.
  bool corrupt() const { return corrupt_; }

 private:
  struct Zlib;
  enum class Inner { open, closed, failed };

  // Inflates what waits into the buffer: bytes produced, or -1 for corrupt data.
  long inflate_into(char* buffer, std::size_t capacity);
  // Moves compressed bytes from the stream beneath into the input: as its read.
  long refill(bool block);
  long read(char* buffer, std::size_t capacity, bool block);
  bool input_waits() const;
  long fail_corrupt();

  ByteStream& inner_;
  CompressionCounts* counts_;
  std::unique_ptr<Zlib> z_;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> staged_;  // inflated by wait(), not yet read
  std::size_t staged_read_ = 0;
  std::size_t staged_end_ = 0;
  bool maybe_pending_ = false;  // the last inflate filled its output: more may follow
  bool ended_ = false;          // the server ended its compressed stream
  bool corrupt_ = false;
  Inner inner_state_ = Inner::open;
  int inner_error_ = 0;
};

}  // namespace qel
