#include "nntp/deflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "nntp/socket_error_text.h"

namespace qel {

namespace {

// Compressed bytes taken from the stream beneath at once.
constexpr std::size_t kInputSize = 64 * 1024;
// What wait() may inflate ahead of a read.
constexpr std::size_t kStagedSize = 64 * 1024;
// Commands are short lines: a small window and little memory deflate them well enough, and a
// raw deflate stream does not tell the server which window was used.
constexpr int kDeflateWindowBits = -10;
constexpr int kDeflateMemLevel = 1;
constexpr int kInflateWindowBits = -15;

}  // namespace

struct DeflateStream::Zlib {
  z_stream in{};
  z_stream out{};
  bool in_ready = false;
  bool out_ready = false;
  ~Zlib() {
    if (in_ready) inflateEnd(&in);
    if (out_ready) deflateEnd(&out);
  }
};

DeflateStream::DeflateStream(ByteStream& inner, CompressionCounts* counts)
    : inner_(inner), counts_(counts) {}

DeflateStream::~DeflateStream() = default;

bool DeflateStream::start(std::string_view already_received) {
  z_ = std::make_unique<Zlib>();
  if (inflateInit2(&z_->in, kInflateWindowBits) != Z_OK) return false;
  z_->in_ready = true;
  if (deflateInit2(&z_->out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kDeflateWindowBits,
                   kDeflateMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  z_->out_ready = true;
  input_ = std::make_unique_for_overwrite<char[]>(kInputSize);
  staged_ = std::make_unique_for_overwrite<char[]>(kStagedSize);
  // More than one input's worth never waits behind a one-line reply; whatever does is taken.
  const std::size_t n = std::min(already_received.size(), kInputSize);
  // An empty view may carry no pointer at all.
  if (n > 0) std::memcpy(input_.get(), already_received.data(), n);
  z_->in.next_in = reinterpret_cast<Bytef*>(input_.get());
  z_->in.avail_in = static_cast<uInt>(n);
  if (counts_ != nullptr) counts_->received += n;
  return true;
}

ByteStream::ConnectResult DeflateStream::connect(const SocketAddress&) {
  set_last_socket_error(wsa::kInvalidArgument);
  return ConnectResult::failed;
}

long DeflateStream::fail_corrupt() {
  corrupt_ = true;
  set_last_socket_error(kCompressedDataCorrupt);
  return -1;
}

long DeflateStream::write_some(const char* data, std::size_t length) {
  if (corrupt_) return fail_corrupt();
  if (length == 0) return 0;
  z_stream& s = z_->out;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  s.avail_in = static_cast<uInt>(length);
  char out[4096];
  // Flushed to a byte boundary each time: the server inflates the whole command at once.
  do {
    s.next_out = reinterpret_cast<Bytef*>(out);
    s.avail_out = sizeof out;
    if (deflate(&s, Z_SYNC_FLUSH) == Z_STREAM_ERROR) {
      set_last_socket_error(wsa::kSystemCallFailure);
      return -1;
    }
    std::size_t have = sizeof out - s.avail_out;
    const char* next = out;
    while (have > 0) {
      const long sent = inner_.write_some(next, have);
      if (sent < 1) return -1;
      next += sent;
      have -= static_cast<std::size_t>(sent);
    }
  } while (s.avail_out == 0 || s.avail_in > 0);
  return static_cast<long>(length);
}

bool DeflateStream::input_waits() const {
  return z_->in.avail_in > 0 || maybe_pending_;
}

long DeflateStream::inflate_into(char* buffer, std::size_t capacity) {
  if (ended_ || !input_waits()) return 0;
  z_stream& s = z_->in;
  s.next_out = reinterpret_cast<Bytef*>(buffer);
  s.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
  const uInt asked = s.avail_out;
  const int rc = inflate(&s, Z_SYNC_FLUSH);
  const long produced = static_cast<long>(asked - s.avail_out);
  maybe_pending_ = s.avail_out == 0;
  if (rc == Z_STREAM_END) {
    // The server ended compression; the connection has nothing more to say.
    ended_ = true;
    maybe_pending_ = false;
  } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
    return fail_corrupt();
  }
  if (s.avail_in == 0) s.next_in = reinterpret_cast<Bytef*>(input_.get());
  if (counts_ != nullptr) counts_->inflated += static_cast<std::uint64_t>(produced);
  return produced;
}

long DeflateStream::refill(bool block) {
  const long got = block ? inner_.read_some(input_.get(), kInputSize)
                         : inner_.read_now(input_.get(), kInputSize);
  if (got > 0) {
    z_->in.next_in = reinterpret_cast<Bytef*>(input_.get());
    z_->in.avail_in = static_cast<uInt>(got);
    if (counts_ != nullptr) counts_->received += static_cast<std::uint64_t>(got);
  } else if (got == 0) {
    inner_state_ = Inner::closed;
  } else if (got != kNothingWaiting) {
    inner_state_ = Inner::failed;
    inner_error_ = last_socket_error();
  }
  return got;
}

long DeflateStream::read(char* buffer, std::size_t capacity, bool block) {
  if (corrupt_) return fail_corrupt();
  if (capacity == 0) return 0;
  if (staged_end_ > staged_read_) {
    const std::size_t n = std::min(capacity, staged_end_ - staged_read_);
    std::memcpy(buffer, staged_.get() + staged_read_, n);
    staged_read_ += n;
    return static_cast<long>(n);
  }
  for (;;) {
    const long produced = inflate_into(buffer, capacity);
    if (produced != 0) return produced;
    if (ended_ || inner_state_ == Inner::closed) return 0;
    if (inner_state_ == Inner::failed) {
      set_last_socket_error(inner_error_);
      return -1;
    }
    const long got = refill(block);
    if (got == kNothingWaiting) return kNothingWaiting;
    if (got < 0) return -1;
  }
}

long DeflateStream::read_some(char* buffer, std::size_t capacity) {
  return read(buffer, capacity, true);
}

long DeflateStream::read_now(char* buffer, std::size_t capacity) {
  return read(buffer, capacity, false);
}

int DeflateStream::wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) {
  using Clock = std::chrono::steady_clock;
  unsigned dummy = 0;
  unsigned& got_ready = ready != nullptr ? *ready : dummy;
  got_ready = 0;
  const auto readable_now = [&] {
    if (staged_end_ > staged_read_ || corrupt_ || ended_ || inner_state_ != Inner::open) {
      return true;
    }
    if (!input_waits()) return false;
    staged_read_ = 0;
    staged_end_ = 0;
    const long produced = inflate_into(staged_.get(), kStagedSize);
    if (produced > 0) staged_end_ = static_cast<std::size_t>(produced);
    return produced != 0;
  };
  if ((events & kWaitRead) != 0 && readable_now()) {
    got_ready = kWaitRead;
    return 1;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    unsigned inner_ready = 0;
    const int rc = inner_.wait(events, std::max(left, std::chrono::milliseconds(0)), &inner_ready);
    if (rc <= 0) return rc;
    if ((inner_ready & kWaitRead) != 0 && (events & kWaitRead) != 0) {
      if (refill(false) != kNothingWaiting && readable_now()) {
        got_ready = kWaitRead | (inner_ready & kWaitWrite & events);
        return 1;
      }
    }
    if ((inner_ready & kWaitWrite & events) != 0) {
      got_ready = kWaitWrite;
      return 1;
    }
    if (Clock::now() >= deadline) return 0;
  }
}

}  // namespace qel
