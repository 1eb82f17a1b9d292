#include "nntp/transport.h"

#include <algorithm>
#include <cstring>

#include "nntp/socket_error_text.h"

namespace qel {

namespace {

// Room for the unfinished rest of a line (at most a line's length plus its end) in front of a
// full receive.
constexpr std::size_t kBufferCapacity = kReceiveSize + TextLines::kMaxLine + 2;

std::string with_error(std::string_view front, std::string_view back = "") {
  std::string text(front);
  text += socket_error_text();
  text += back;
  return text;
}

}  // namespace

SocketHandle tcp_open(ByteStream& stream, std::string_view host, std::string_view service,
                      BoundedText& error) {
  winsock_start();
  const std::string host_text(host);
  const std::string service_text(service);
  std::uint16_t port = 0;
  if (lookup_service(service, port) != 0) {
    error.assign(with_error(
        "497tcp_open:  Cannot get port information for service " + service_text + "(", ")\n"));
    return kNoSocket;
  }
  std::vector<SocketAddress> addresses;
  if (lookup_host(host, port, addresses) != 0) {
    error.assign(with_error(
        "496tcp_open:  Cannot convert hostaddr " + host_text + " to an internet address(", ")\n"));
    return kNoSocket;
  }
  // Every address is tried in turn; the failure reported is the last connect that failed, or,
  // when no socket could be made at all, the last of those.
  bool tried_connect = false;
  int connect_error = 0;
  int socket_error = 0;
  for (const SocketAddress& address : addresses) {
    const ByteStream::ConnectResult result = stream.connect(address);
    if (result == ByteStream::ConnectResult::connected) return stream.handle();
    if (result == ByteStream::ConnectResult::no_socket) {
      socket_error = last_socket_error();
      continue;
    }
    tried_connect = true;
    connect_error = last_socket_error();
    if (connect_error == wsa::kInterrupted) break;  // the connection was stopped
  }
  if (tried_connect) {
    error.assign("494tcp_open:  Cannot connect to service " + service_text + " on host " +
                 host_text + " (" + socket_error_text_for(connect_error) + ")");
  } else {
    error.assign("495tcp_open:  Cannot get a socket file descriptor for service " + service_text +
                 " on host " + host_text + " (" + socket_error_text_for(socket_error) + ")");
  }
  return kNoSocket;
}

long writen(ByteStream& stream, std::string_view data, BoundedText& error) {
  if (data.empty()) return 0;
  std::size_t left = data.size();
  const char* next = data.data();
  while (left > 0) {
    const long sent = stream.write_some(next, left);
    if (sent < 1) {
      error.append_cut(with_error(
          "799 Error on socket write of " + std::to_string(left) + " bytes, (", ")\r\n"));
      return sent;
    }
    if (static_cast<std::size_t>(sent) < left) {
      error.append_cut("writen:  Write of " + std::to_string(left) + " bytes requested, " +
                       std::to_string(sent) + " bytes actually written\r\n\n");
    }
    left -= static_cast<std::size_t>(sent);
    next += sent;
  }
  return static_cast<long>(data.size());
}

int wait_readable(ByteStream& stream, std::chrono::milliseconds wait, BoundedText& error) {
  const int rc = stream.wait(kWaitRead, wait, nullptr);
  if (rc < 0) {
    error.assign(with_error("799 Error in call to select (", ")\r\n"));
    return -1;
  }
  if (rc == 0) {
    error.assign(time_out_text(wait));
    return -1;
  }
  return 0;
}

// Whole minutes as the server-facing text always said; a wait that is not a whole number of
// minutes (a short --read-timeout) in seconds, never "after 0 minutes".
std::string time_out_text(std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  if (seconds >= 60 && seconds % 60 == 0)
    return "799Select timed out after " + std::to_string(seconds / 60) + " minutes\r\n";
  const auto shown = seconds > 0 ? seconds : 1;
  return "799Select timed out after " + std::to_string(shown) +
         (shown == 1 ? " second" : " seconds") + "\r\n";
}

ReadBuffers::Buffer& ReadBuffers::buffer_for(SocketHandle socket) {
  if (last_ < buffers_.size() && buffers_[last_].socket == socket) return buffers_[last_];
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].socket == socket) {
      last_ = i;
      return buffers_[i];
    }
  }
  Buffer buffer;
  buffer.socket = socket;
  buffer.data = std::make_unique_for_overwrite<char[]>(kBufferCapacity);
  buffer.capacity = kBufferCapacity;
  buffers_.push_back(std::move(buffer));
  last_ = buffers_.size() - 1;
  return buffers_.back();
}

long ReadBuffers::receive(ByteStream& stream, char* into, std::size_t want,
                          BoundedText& wait_error) {
  // Bytes that are already waiting need no wait: one call instead of two while data streams.
  long got = stream.read_now(into, want);
  if (got == kNothingWaiting) {
    if (wait_readable(stream, timeouts_.read_wait, wait_error) != 0) return kWaitFailed;
    got = stream.read_some(into, want);
  }
  if (got > 0 && byte_counter_ != nullptr) {
    byte_counter_->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
  }
  return got;
}

long ReadBuffers::fill(ByteStream& stream, Buffer& buffer, BoundedText& wait_error) {
  const long got = receive(stream, buffer.data.get() + buffer.end,
                           std::min(kReceiveSize, buffer.capacity - buffer.end), wait_error);
  if (got > 0) buffer.end += static_cast<std::size_t>(got);
  return got;
}

void ReadBuffers::keep_unread(Buffer& buffer, const char* bytes, std::size_t count) {
  if (count > buffer.capacity) {
    buffer.data = std::make_unique_for_overwrite<char[]>(count);
    buffer.capacity = count;
  }
  std::memcpy(buffer.data.get(), bytes, count);
  buffer.read = 0;
  buffer.end = count;
}

ReadBuffers::LineStatus ReadBuffers::take_line(ByteStream& stream, std::string& line,
                                               std::size_t max_chars, BoundedText& wait_error) {
  Buffer& buffer = buffer_for(stream.handle());
  std::size_t count = 0;
  while (count < max_chars) {
    if (buffer.read == buffer.end) {
      buffer.read = buffer.end = 0;
      const long got = fill(stream, buffer, wait_error);
      if (got == kWaitFailed) return LineStatus::wait_failed;
      if (got < 0) return LineStatus::receive_error;
      if (got == 0) return LineStatus::closed;
    }
    const char* from = buffer.data.get() + buffer.read;
    const std::size_t span = std::min(buffer.end - buffer.read, max_chars - count);
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', span));
    const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - from) + 1 : span;
    line.append(from, take);
    buffer.read += take;
    count += take;
    if (lf != nullptr) return LineStatus::complete;
  }
  return LineStatus::cut;
}

long ReadBuffers::read_line(ByteStream& stream, std::string& line, std::size_t max_length,
                            BoundedText& error) {
  line.clear();
  if (max_length < 2) {
    count_line(1);
    return 0;
  }
  switch (take_line(stream, line, max_length - 1, error)) {
    case LineStatus::wait_failed:
      return -1;
    case LineStatus::receive_error:
      error.append_cut(with_error(
          "799 Error on socket read of " + std::to_string(kReceiveSize) + " bytes, (", ")\r\n"));
      count_line(1);
      return -1;
    case LineStatus::closed:
      error.append_cut(std::string("799 EOF on socket, (") + kClosedByServer + ")\r\n");
      break;
    case LineStatus::complete:
    case LineStatus::cut:
      break;
  }
  count_line(1);
  return static_cast<long>(line.size());
}

int ReadBuffers::read_text_block(ByteStream& stream, TextLines& lines, BoundedText& error) {
  constexpr std::size_t kMax = TextLines::kMaxLine;
  Buffer& buffer = buffer_for(stream.handle());
  // The reply is received straight into the lines' storage, and its lines are marked there;
  // what came already behind the status line goes first.
  const std::size_t first = lines.raw_size();
  std::size_t line_begin = first;    // where the unfinished line starts
  std::size_t scanned = line_begin;  // no line feed before this in that line
  if (buffer.end > buffer.read) {
    const std::size_t n = buffer.end - buffer.read;
    std::memcpy(lines.raw_room(n), buffer.data.get() + buffer.read, n);
    lines.raw_commit(n);
  }
  buffer.read = buffer.end = 0;

  bool line_start = true;   // line_begin starts a line of the server
  bool piece_sent = false;  // part of the unfinished line went out already as a piece
  std::int64_t counted = 0;
  // The end of one line: a line longer than kMax goes out in pieces; its end never adds an
  // empty piece of its own.
  auto deliver_end = [&](std::size_t begin, std::size_t end) {
    for (; end - begin > kMax; begin += kMax, ++counted) lines.add_stored_line(begin, begin + kMax);
    if (end > begin || !piece_sent) {
      lines.add_stored_line(begin, end);
      ++counted;
    }
    line_start = true;
    piece_sent = false;
  };
  // Undoes dot-stuffing at the start of a line; true when the line is the terminating ".".
  auto line_begins = [&](std::size_t& begin, std::size_t end) {
    const char* data = lines.raw_data();
    if (!line_start || end == begin || data[begin] != '.') return false;
    if (end - begin == 1) return true;
    if (data[begin + 1] == '.') ++begin;
    return false;
  };

  for (;;) {
    const char* const data = lines.raw_data();
    const std::size_t stored = lines.raw_size();
    while (scanned < stored) {
      const auto* lf =
          static_cast<const char*>(std::memchr(data + scanned, '\n', stored - scanned));
      if (lf == nullptr) {
        scanned = stored;
        break;
      }
      std::size_t end = static_cast<std::size_t>(lf - data);
      const std::size_t next = end + 1;
      if (end > line_begin && data[end - 1] == '\r') --end;
      std::size_t begin = line_begin;
      if (line_begins(begin, end)) {
        // What follows the "." line belongs to the server's next reply.
        keep_unread(buffer, data + next, stored - next);
        lines.raw_drop(line_begin);
        count_line(counted + 1);
        return 1;
      }
      deliver_end(begin, end);
      line_begin = scanned = next;
    }
    // An unfinished line longer than a line may be goes out in pieces now; at least two bytes
    // stay behind, so a CR LF is never split from its line.
    while (stored - line_begin > kMax + 1) {
      std::size_t begin = line_begin;
      line_begins(begin, stored);
      lines.add_stored_line(begin, begin + kMax);
      line_begin = begin + kMax;
      ++counted;
      line_start = false;
      piece_sent = true;
    }
    count_line(counted);
    counted = 0;

    if (stored - first > timeouts_.max_reply_bytes) {
      // Refused before it is held whole: the rest of the reply is never read.
      error.append_cut("799 Reply of more than " + std::to_string(timeouts_.max_reply_bytes) +
                       " bytes refused (" + kReplyTooLong + ")\r\n");
      return -1;
    }
    // Receives grow with the reply, so a short reply keeps a small list; a receive that fits
    // into the room left is not grown past it, so a reply a little longer than the storage
    // reserved for it does not move into a larger block (mapped afresh, and copied).
    std::size_t want = std::clamp(stored - first, kReceiveSize, kTextReceiveSize);
    if (const std::size_t left = lines.raw_capacity() - stored; left >= kTextReceiveSize / 4) {
      want = std::min(want, left);
    }
    const long got = receive(stream, lines.raw_room(want), want, error);
    if (got > 0) {
      lines.raw_commit(static_cast<std::size_t>(got));
      continue;
    }
    if (got == kWaitFailed) return -1;
    if (got < 0) {
      error.append_cut(with_error(
          "799 Error on socket read of " + std::to_string(kReceiveSize) + " bytes, (", ")\r\n"));
      return -1;
    }
    // A reply cut off before its "." line is no reply, however orderly the close.
    error.append_cut(std::string("799 EOF on socket, (") + kClosedByServer + ")\r\n");
    return -1;
  }
}

void ReadBuffers::reset_read_buffer(SocketHandle socket) {
  for (Buffer& buffer : buffers_) {
    if (buffer.socket == socket) buffer.read = buffer.end = 0;
  }
}

void ReadBuffers::free_read_buffers() {
  buffers_.clear();
  buffers_.shrink_to_fit();
  last_ = 0;
}

std::string ReadBuffers::take_unread(SocketHandle socket) {
  for (Buffer& buffer : buffers_) {
    if (buffer.socket != socket) continue;
    std::string bytes(buffer.data.get() + buffer.read, buffer.end - buffer.read);
    buffer.read = buffer.end = 0;
    return bytes;
  }
  return {};
}

std::size_t ReadBuffers::unread(SocketHandle socket) const {
  for (const Buffer& buffer : buffers_) {
    if (buffer.socket == socket) return buffer.end - buffer.read;
  }
  return 0;
}

}  // namespace qel
