// The run's connection passes the run gate on every send, receive and wait, so while Stop asks
// its question neither the worker nor the fetch thread moves a byte, and after a confirmed
// Stop nothing more goes out.
#pragma once

#include <memory>

#include "platform/byte_stream.h"
#include "platform/socket.h"
#include "platform/tcp_stream.h"
#include "run/run_events.h"

namespace qel {

class GatedStream final : public ByteStream {
 public:
  explicit GatedStream(RunGate& gate) : gate_(gate) {}

  ConnectResult connect(const SocketAddress& address) override {
    if (!pass()) return ConnectResult::failed;
    return inner_.connect(address);
  }
  long write_some(const char* data, std::size_t length) override {
    return pass() ? inner_.write_some(data, length) : -1;
  }
  long read_some(char* buffer, std::size_t capacity) override {
    return pass() ? inner_.read_some(buffer, capacity) : -1;
  }
  long read_now(char* buffer, std::size_t capacity) override {
    return pass() ? inner_.read_now(buffer, capacity) : -1;
  }
  int wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) override {
    return pass() ? inner_.wait(events, timeout, ready) : -1;
  }
  void close() override { inner_.close(); }
  void shutdown() override { inner_.shutdown(); }
  SocketHandle handle() const override { return inner_.handle(); }

 private:
  bool pass() {
    if (gate_.pass()) return true;
    set_last_socket_error(wsa::kInterrupted);
    return false;
  }

  RunGate& gate_;
  TcpStream inner_;
};

}  // namespace qel
