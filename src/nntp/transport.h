// The lowest layer of the news connection: opening it, writing whole buffers, waiting for the
// server with a time-out, and reading its replies line by line through a read buffer per
// socket. Every failure is described by a text in the status-line convention (494 to 497 for
// connection set-up, 799 for a failed read, write or wait) whose "(%s)" is the short socket
// error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/text_line.h"
#include "platform/bounded_text.h"
#include "platform/byte_stream.h"
#include "platform/counters.h"

namespace qel {

struct NntpTimeouts {
  // Longest wait for the server's next bytes (the greeting included); a wait that runs out
  // ends the read with the "799Select timed out" text.
  std::chrono::milliseconds read_wait{std::chrono::minutes(5)};
  // Largest multi-line reply taken; a longer one is refused with a 799 text rather than held
  // in memory. Real article parts stay far below it.
  std::size_t max_reply_bytes = kDefaultMaxReplyBytes;

  static constexpr std::size_t kDefaultMaxReplyBytes = std::size_t{64} << 20;
};

// Bytes asked for by one receive of a line; a multi-line reply asks for as many as it has
// received so far, within these two bounds. The read error texts always name kReceiveSize.
inline constexpr std::size_t kReceiveSize = 4096;
// Large receives: fewer system calls (and fewer window updates sent back) per megabyte.
inline constexpr std::size_t kTextReceiveSize = std::size_t{256} << 10;

// Connects the stream to the service (decimal port or TCP service name) on the host (name,
// dotted IPv4 or bracket-free IPv6 address), trying every address the host has. Returns the
// socket, or -1 with a 494 to 497 text written over the error text.
SocketHandle tcp_open(ByteStream& stream, std::string_view host, std::string_view service,
                      BoundedText& error);

// Writes all of the data. Returns its length, 0 for empty data, or the failing send's result
// (-1) with a 799 text appended to the error text.
long writen(ByteStream& stream, std::string_view data, BoundedText& error);

// 0 when data can be read; -1 on error or time-out with a 799 text written over the error text.
int wait_readable(ByteStream& stream, std::chrono::milliseconds wait, BoundedText& error);
// The text of a wait for the server that ran out.
std::string time_out_text(std::chrono::milliseconds wait);

// The read buffers of the connections a caller reads from, one per socket handle, with the
// counters that receives and lines advance. A buffer is made at the first read of a socket and
// lives until free_read_buffers(), even when its socket is closed.
class ReadBuffers {
 public:
  explicit ReadBuffers(NntpTimeouts timeouts = {}) : timeouts_(timeouts) {}
  ReadBuffers(const ReadBuffers&) = delete;
  ReadBuffers& operator=(const ReadBuffers&) = delete;

  const NntpTimeouts& timeouts() const { return timeouts_; }
  void set_timeouts(NntpTimeouts timeouts) { timeouts_ = timeouts; }

  // Every successful receive adds its bytes; none when null.
  void set_byte_counter(ByteCounter* counter) { byte_counter_ = counter; }
  // Every completed line read adds 1; none when null.
  void set_line_counter(LineCounter* counter) { line_counter_ = counter; }

  // Reads one line into `line`, its line end included, at most max_length - 1 characters (a
  // longer line comes in pieces, the first without a line end). Returns the characters stored,
  // 0 when the connection closed before any, -1 on error. Read errors and the end of the
  // connection are appended to the error text, a failed wait is written over it.
  long read_line(ByteStream& stream, std::string& line, std::size_t max_length, BoundedText& error);

  // The lines of a multi-line reply up to its "." line, appended to `lines` (received straight
  // into its storage) without their line ends (CR LF, or a bare LF), dot-stuffing undone. A
  // line longer than TextLines::kMaxLine comes in pieces of that length, with no empty piece
  // for its end; only a line's first piece is unstuffed or taken for the "." line. Bytes after
  // the "." line stay unread. Returns 1 after the "." line; -1 when the reply did not end in
  // its "." line (the connection closed, a read error, a failed wait) or grew beyond
  // max_reply_bytes, with a 799 text in the error text. The lines delivered before a failure
  // are no reply.
  int read_text_block(ByteStream& stream, TextLines& lines, BoundedText& error);

  // How a raw line read ended, for readers that word their own failures.
  enum class LineStatus { complete, cut, closed, receive_error, wait_failed };
  // Appends bytes of one line to `line` up to and including its line feed, at most max_chars.
  // On receive_error the stream's last socket error still tells why. A failed wait writes its
  // text over wait_error.
  LineStatus take_line(ByteStream& stream, std::string& line, std::size_t max_chars,
                       BoundedText& wait_error);

  // Drops the unread bytes of the socket's buffer; nothing when it has none.
  void reset_read_buffer(SocketHandle socket);
  // Frees every buffer.
  void free_read_buffers();
  // Unread bytes held for the socket.
  std::size_t unread(SocketHandle socket) const;
  // Takes the socket's unread bytes out of its buffer (where a connection changes how its
  // bytes are read, what arrived already moves along).
  std::string take_unread(SocketHandle socket);

 private:
  struct Buffer {
    SocketHandle socket = kNoSocket;
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t read = 0;
    std::size_t end = 0;
  };
  enum : long { kWaitFailed = -2 };

  Buffer& buffer_for(SocketHandle socket);
  // One receive, waiting first when nothing has arrived: bytes received, 0 closed, -1 receive
  // error, kWaitFailed.
  long receive(ByteStream& stream, char* into, std::size_t want, BoundedText& wait_error);
  // Receives behind the buffer's unread bytes.
  long fill(ByteStream& stream, Buffer& buffer, BoundedText& wait_error);
  // Makes the bytes the buffer's unread bytes.
  void keep_unread(Buffer& buffer, const char* bytes, std::size_t count);
  void count_line(std::int64_t lines) {
    if (line_counter_ != nullptr) line_counter_->fetch_add(lines, std::memory_order_relaxed);
  }

  NntpTimeouts timeouts_;
  ByteCounter* byte_counter_ = nullptr;
  LineCounter* line_counter_ = nullptr;
  std::vector<Buffer> buffers_;
  std::size_t last_ = 0;  // index of the buffer used last
};

}  // namespace qel
