// The byte stream a news connection runs over. Plain TCP is one implementation; an encrypted
// stream can stand in for it without the NNTP code noticing. Every call reports failure through
// the calling thread's last socket error (platform/socket.h), as the TCP calls do.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace qel {

class ByteStream {
 public:
  enum class ConnectResult { connected, no_socket, failed };
  enum class HandshakeResult { done, not_verified, failed };

  virtual ~ByteStream() = default;

  // Opens a connection to one address, blocking; an open connection is closed first.
  // no_socket: no socket could be made for the address family; failed: the connect failed.
  virtual ConnectResult connect(const SocketAddress& address) = 0;
  // Completes what the stream adds on top of a fresh connection to `host` (the name or address
  // the connection was asked for), within the time-out. An encrypted stream negotiates and
  // checks the server's certificate here; a plain one has nothing to do. not_verified: the
  // certificate was refused, `reason` says why; failed: `reason` says why, or is empty and the
  // last socket error tells.
  virtual HandshakeResult handshake(std::string_view host, std::chrono::milliseconds timeout,
                                    std::string& reason) {
    (void)host;
    (void)timeout;
    (void)reason;
    return HandshakeResult::done;
  }
  // True for a stream that encrypts what it carries.
  virtual bool encrypted() const { return false; }
  // One send: the bytes accepted (possibly fewer than asked), or -1.
  virtual long write_some(const char* data, std::size_t length) = 0;
  // One blocking receive: the bytes received, 0 when the peer closed, -1 on error.
  virtual long read_some(char* buffer, std::size_t capacity) = 0;
  // As read_some, but returns kNothingWaiting at once when no byte is waiting.
  virtual long read_now(char* buffer, std::size_t capacity) = 0;
  // Waits for kWaitRead and/or kWaitWrite: 1 with the ready events, 0 on time-out, -1 on error.
  virtual int wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) = 0;
  virtual void close() = 0;
  // Callable from any thread: wakes a receive, wait or connect blocked on another thread and
  // makes every later call on the stream fail.
  virtual void shutdown() = 0;
  // The underlying socket, or kNoSocket when closed.
  virtual SocketHandle handle() const = 0;

  bool is_open() const { return handle() != kNoSocket; }
};

}  // namespace qel
