// A plain blocking TCP connection behind the ByteStream interface.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/byte_stream.h"

namespace qel {

class TcpStream : public ByteStream {
 public:
  TcpStream() = default;
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  ConnectResult connect(const SocketAddress& address) override;
  long write_some(const char* data, std::size_t length) override;
  long read_some(char* buffer, std::size_t capacity) override;
  long read_now(char* buffer, std::size_t capacity) override;
  int wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) override;
  void close() override;
  void shutdown() override;
  SocketHandle handle() const override { return socket_.load(std::memory_order_acquire); }

 private:
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // Serialises opening and closing the descriptor against shutdown() from another thread, so
  // a shutdown never reaches a descriptor number that was closed and handed out again.
  std::mutex mutex_;
  std::atomic<SocketHandle> socket_{kNoSocket};
  std::atomic<bool> stopped_{false};
};

}  // namespace qel
