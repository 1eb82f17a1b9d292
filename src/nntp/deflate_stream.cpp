#include "nntp/deflate_stream.h"

#include <zlib.h>

#ifdef QEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "nntp/socket_error_text.h"

namespace qel {

namespace {

// Commands are short lines: a small window and little memory deflate them well enough, and a
// raw deflate stream does not tell the server which window was used.
constexpr int kDeflateWindowBits = -10;
constexpr int kDeflateMemLevel = 1;

// What one inflating step came to.
enum class Inflated { going, ended, corrupt };

#ifdef QEL_HAVE_ISAL

// ISA-L's streaming inflate over raw deflate, with the largest window.
class RawInflater {
 public:
  bool start() {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_DEFLATE;
    state_.hist_bits = 0;
    return true;
  }
  void give(const char* data, std::size_t size) {
    state_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
    state_.avail_in = static_cast<std::uint32_t>(size);
  }
  std::size_t input_left() const { return state_.avail_in; }
  void drop_input() { state_.avail_in = 0; }
  Inflated inflate(char* out, std::size_t size, std::size_t& produced) {
    const std::uint32_t had = state_.avail_in;
    state_.next_out = reinterpret_cast<std::uint8_t*>(out);
    state_.avail_out = static_cast<std::uint32_t>(size);
    const int rc = isal_inflate(&state_);
    produced = size - state_.avail_out;
    // The two "ran out" codes belong to the one-shot inflate; any other code is a fault.
    if (rc != ISAL_DECOMP_OK && rc != ISAL_END_INPUT && rc != ISAL_OUT_OVERFLOW) {
      return Inflated::corrupt;
    }
    // Buffered output is flushed once the final block is read: the stream has ended.
    if (state_.block_state == ISAL_BLOCK_FINISH) return Inflated::ended;
    // ISA-L returns with input and room left only at the end or on a fault; a call that did
    // nothing with both would be repeated for ever.
    if (had > 0 && state_.avail_in == had && produced == 0) return Inflated::corrupt;
    return Inflated::going;
  }

 private:
  inflate_state state_{};
};

#else

// zlib's inflate over raw deflate, with the largest window.
class RawInflater {
 public:
  ~RawInflater() {
    if (ready_) inflateEnd(&s_);
  }
  bool start() {
    ready_ = inflateInit2(&s_, kWindowBits) == Z_OK;
    return ready_;
  }
  void give(const char* data, std::size_t size) {
    s_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s_.avail_in = static_cast<uInt>(size);
  }
  std::size_t input_left() const { return s_.avail_in; }
  void drop_input() { s_.avail_in = 0; }
  Inflated inflate(char* out, std::size_t size, std::size_t& produced) {
    s_.next_out = reinterpret_cast<Bytef*>(out);
    s_.avail_out = static_cast<uInt>(size);
    const int rc = ::inflate(&s_, Z_SYNC_FLUSH);
    produced = size - s_.avail_out;
    if (rc == Z_STREAM_END) return Inflated::ended;
    // Z_BUF_ERROR: nothing to do until more arrives.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Inflated::corrupt;
    return Inflated::going;
  }

 private:
  static constexpr int kWindowBits = -15;  // raw deflate, any window
  z_stream s_{};
  bool ready_ = false;
};

#endif

}  // namespace

struct DeflateStream::Codec {
  RawInflater in;  // the inflater thread's alone once started
  z_stream out{};
  bool out_ready = false;
  ~Codec() {
    if (out_ready) deflateEnd(&out);
  }
};

DeflateStream::DeflateStream(ByteStream& inner, CompressionCounts* counts)
    : inner_(inner), counts_(counts) {}

DeflateStream::~DeflateStream() {
  if (!inflater_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  inflater_.join();
}

bool DeflateStream::start(std::string_view already_received) {
  codec_ = std::make_unique<Codec>();
  if (!codec_->in.start()) return false;
  if (deflateInit2(&codec_->out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kDeflateWindowBits,
                   kDeflateMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  codec_->out_ready = true;
  for (Buffer& b : input_) b.data = std::make_unique_for_overwrite<char[]>(kInputSize);
  for (Buffer& b : blocks_) b.data = std::make_unique_for_overwrite<char[]>(kBlockSize);
  // More than one input's worth never waits behind a one-line reply; whatever does is taken.
  const std::size_t n = std::min(already_received.size(), kInputSize);
  // An empty view may carry no pointer at all.
  if (n > 0) {
    std::memcpy(input_[0].data.get(), already_received.data(), n);
    input_[0].size = n;
    input_count_ = 1;
    if (counts_ != nullptr) counts_->received += n;
  }
  try {
    inflater_ = std::thread(&DeflateStream::inflate_loop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

ByteStream::ConnectResult DeflateStream::connect(const SocketAddress&) {
  set_last_socket_error(wsa::kInvalidArgument);
  return ConnectResult::failed;
}

long DeflateStream::fail_corrupt() {
  corrupt_.store(true, std::memory_order_release);
  set_last_socket_error(kCompressedDataCorrupt);
  return -1;
}

long DeflateStream::write_some(const char* data, std::size_t length) {
  if (corrupt()) return fail_corrupt();
  if (length == 0) return 0;
  z_stream& s = codec_->out;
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

bool DeflateStream::inflater_busy() const {
  return !ended_ && !corrupt_.load(std::memory_order_relaxed) &&
         (input_count_ > 0 || maybe_pending_);
}

void DeflateStream::inflate_loop() {
  RawInflater& inflater = codec_->in;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || (inflater_busy() && block_count_ < kBlocks); });
    if (stop_) return;
    // The input slot at the head is held while its bytes last; a fresh one once they are gone.
    if (inflater.input_left() == 0 && input_count_ > 0) {
      const Buffer& in = input_[input_head_];
      inflater.give(in.data.get(), in.size);
    }
    Buffer& out = blocks_[(block_head_ + block_count_) % kBlocks];
    lock.unlock();
    std::size_t produced = 0;
    const Inflated step = inflater.inflate(out.data.get(), kBlockSize, produced);
    lock.lock();
    maybe_pending_ = produced == kBlockSize;
    if (step == Inflated::ended) {
      // The server ended compression; the connection has nothing more to say.
      ended_ = true;
      maybe_pending_ = false;
    } else if (step == Inflated::corrupt) {
      corrupt_.store(true, std::memory_order_release);
    }
    if (input_count_ > 0 && (inflater.input_left() == 0 || ended_)) {
      inflater.drop_input();
      input_head_ = (input_head_ + 1) % kInputSlots;
      --input_count_;
    }
    if (produced > 0 && !corrupt_.load(std::memory_order_relaxed)) {
      out.size = produced;
      ++block_count_;
    }
    output_.notify_all();
  }
}

bool DeflateStream::await_inflater(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  return output_.wait_until(lock, deadline,
                            [this] { return block_count_ > 0 || !inflater_busy(); });
}

DeflateStream::TopUp DeflateStream::top_up(bool block) {
  if (inner_state_ == Inner::closed) return TopUp::closed;
  if (inner_state_ == Inner::failed) return TopUp::failed;
  std::size_t slot = 0;
  {
    const std::lock_guard lock(mutex_);
    if (input_count_ == kInputSlots) return TopUp::no_room;
    // The inflater never touches the slot behind the filled ones.
    slot = (input_head_ + input_count_) % kInputSlots;
  }
  Buffer& in = input_[slot];
  const long got = block ? inner_.read_some(in.data.get(), kInputSize)
                         : inner_.read_now(in.data.get(), kInputSize);
  if (got == kNothingWaiting) return TopUp::nothing_waiting;
  if (got == 0) {
    inner_state_ = Inner::closed;
    return TopUp::closed;
  }
  if (got < 0) {
    inner_state_ = Inner::failed;
    inner_error_ = last_socket_error();
    return TopUp::failed;
  }
  if (counts_ != nullptr) counts_->received += static_cast<std::uint64_t>(got);
  {
    const std::lock_guard lock(mutex_);
    in.size = static_cast<std::size_t>(got);
    ++input_count_;
  }
  work_.notify_one();
  return TopUp::added;
}

long DeflateStream::read(char* buffer, std::size_t capacity, bool block) {
  if (capacity == 0) return corrupt() ? fail_corrupt() : 0;
  for (;;) {
    std::unique_lock lock(mutex_);
    if (block_count_ > 0) {
      // The head block is the reader's until it is given back.
      const Buffer& head = blocks_[block_head_];
      lock.unlock();
      const std::size_t n = std::min(capacity, head.size - block_read_);
      std::memcpy(buffer, head.data.get() + block_read_, n);
      block_read_ += n;
      if (block_read_ == head.size) {
        block_read_ = 0;
        lock.lock();
        block_head_ = (block_head_ + 1) % kBlocks;
        --block_count_;
        lock.unlock();
        work_.notify_one();
      }
      if (counts_ != nullptr) counts_->inflated += n;
      // Keeps the inflater fed while the caller works on what it got.
      top_up(false);
      return static_cast<long>(n);
    }
    if (inflater_busy()) {
      // The inflater only works through bytes already here: no wait for the network.
      output_.wait(lock, [this] { return block_count_ > 0 || !inflater_busy(); });
      continue;
    }
    if (corrupt()) return fail_corrupt();
    if (ended_) return 0;
    lock.unlock();
    switch (top_up(block)) {
      case TopUp::added:
      case TopUp::no_room:
        continue;
      case TopUp::nothing_waiting:
        return kNothingWaiting;
      case TopUp::closed:
        return 0;
      case TopUp::failed:
        set_last_socket_error(inner_error_);
        return -1;
    }
  }
}

long DeflateStream::read_some(char* buffer, std::size_t capacity) {
  return read(buffer, capacity, true);
}

long DeflateStream::read_now(char* buffer, std::size_t capacity) {
  return read(buffer, capacity, false);
}

int DeflateStream::wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) {
  unsigned dummy = 0;
  unsigned& got_ready = ready != nullptr ? *ready : dummy;
  got_ready = 0;
  const auto deadline = Clock::now() + timeout;
  // Readable when a block, the end or a failure waits, once the inflater has used what
  // arrived; what the stream beneath has at hand is taken on the way.
  const auto readable_now = [&] {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (block_count_ > 0 || corrupt() || ended_) return true;
      if (inflater_busy()) {
        if (!await_inflater(lock, deadline)) return false;
        continue;
      }
      lock.unlock();
      switch (top_up(false)) {
        case TopUp::added:
          continue;
        case TopUp::nothing_waiting:
          return false;
        case TopUp::no_room:
        case TopUp::closed:
        case TopUp::failed:
          return true;
      }
    }
  };
  if ((events & kWaitRead) != 0 && readable_now()) {
    got_ready = kWaitRead;
    return 1;
  }
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    unsigned inner_ready = 0;
    const int rc = inner_.wait(events, std::max(left, std::chrono::milliseconds(0)), &inner_ready);
    if (rc <= 0) return rc;
    if ((inner_ready & kWaitRead) != 0 && (events & kWaitRead) != 0 && readable_now()) {
      got_ready = kWaitRead | (inner_ready & kWaitWrite & events);
      return 1;
    }
    if ((inner_ready & kWaitWrite & events) != 0) {
      got_ready = kWaitWrite;
      return 1;
    }
    if (Clock::now() >= deadline) return 0;
  }
}

}  // namespace qel
