// Turning reply data that arrives in arbitrary chunks into whole lines: a queue of received
// chunks not yet used, and per-reply-kind line buffers that join a line split across chunks.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace qel {

// A line that is being assembled from pieces. Lines longer than the limit are cut there
// (the rest up to the line feed is dropped).
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line) : max_line_(max_line) {}

  bool empty() const { return total_ == 0; }

  // Adds bytes of a line that has not ended yet.
  void add(std::string_view piece) {
    if (piece.empty()) return;
    total_ += piece.size();
    last_ = piece.back();
    const std::size_t keep = max_line_ + 1;  // room for a CR that may close the line
    if (buf_.size() < keep) buf_.append(piece.substr(0, keep - buf_.size()));
  }

  // Ends the line with its last piece (the bytes before the line feed): the line without
  // its line end, cut to the limit.
  std::string_view finish(std::string_view piece) {
    add(piece);
    const std::size_t content = total_ - (last_ == '\r' ? 1 : 0);
    return std::string_view(buf_).substr(0, content < max_line_ ? content : max_line_);
  }

  // The same for a line that arrived whole.
  std::string_view whole(std::string_view piece) const {
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    return piece.substr(0, max_line_);
  }

  void clear() {
    buf_.clear();
    total_ = 0;
    last_ = 0;
  }

  // Empties and gives back the memory.
  void release() {
    clear();
    buf_.shrink_to_fit();
  }

 private:
  std::string buf_;
  std::size_t total_ = 0;
  char last_ = 0;
  std::size_t max_line_;
};

// Received data not yet turned into lines. A zero byte ends a chunk: what follows it is
// dropped, as the sender marks the end of a chunk so.
class ChunkQueue {
 public:
  struct DrainResult {
    bool stopped = false;        // the line handler asked to stop
    bool out_of_memory = false;  // the data could not be kept; the queue was freed
  };

  static std::string_view until_zero(std::string_view data) {
    const void* zero = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
    return zero == nullptr ? data : data.substr(0, static_cast<const char*>(zero) - data.data());
  }

  // Appends a copy of `data`. false when memory ran out; the whole queue is freed then.
  bool push(std::string_view data);
  bool empty() const { return chunks_.empty(); }
  void clear() { chunks_ = {}; }

  // Hands every complete line, first the queued data's, then `fresh` data's, to
  // `on_line(std::string_view line) -> bool stop`. Bytes of an unfinished line go to `line`;
  // when the handler stops, what it did not use stays queued.
  template <class OnLine>
  DrainResult drain(LineBuffer& line, std::string_view fresh, OnLine&& on_line) {
    DrainResult result;
    fresh = until_zero(fresh);
    if (!fresh.empty() && !chunks_.empty()) {
      if (!push(fresh)) {
        result.out_of_memory = true;
        return result;
      }
      fresh = {};
    }
    while (!chunks_.empty()) {
      Chunk& chunk = chunks_.front();
      if (feed(chunk.data, chunk.pos, line, on_line)) {
        if (chunk.pos == chunk.data.size()) chunks_.pop_front();
        result.stopped = true;
        return result;
      }
      chunks_.pop_front();
    }
    std::size_t pos = 0;
    if (feed(fresh, pos, line, on_line)) {
      result.stopped = true;
      if (pos < fresh.size() && !push(fresh.substr(pos))) result.out_of_memory = true;
    }
    return result;
  }

 private:
  struct Chunk {
    std::string data;
    std::size_t pos = 0;
  };

  template <class OnLine>
  static bool feed(std::string_view data, std::size_t& pos, LineBuffer& line, OnLine& on_line) {
    const char* base = data.data();
    const std::size_t n = data.size();
    while (pos < n) {
      const void* hit = std::memchr(base + pos, '\n', n - pos);
      if (hit == nullptr) {
        line.add(data.substr(pos));
        pos = n;
        return false;
      }
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      const std::string_view piece = data.substr(pos, end - pos);
      pos = end + 1;
      const bool stop = on_line(line.empty() ? line.whole(piece) : line.finish(piece));
      line.clear();
      if (stop) return true;
    }
    return false;
  }

  std::deque<Chunk> chunks_;
};

}  // namespace qel
