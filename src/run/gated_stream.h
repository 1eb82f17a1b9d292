// The run's connection passes the run gate on every send, receive and wait, so while Stop asks
// its question neither the worker nor the fetch thread moves a byte, and after a confirmed
// Stop nothing more goes out.
#pragma once

#include <memory>

#include "platform/byte_stream.h"
#include "platform/socket.h"
#include "run/run_events.h"

namespace qel {

class GatedStream final : public ByteStream {
 public:
  // Over the run's plain or encrypted stream.
  GatedStream(RunGate& gate, std::unique_ptr<ByteStream> inner)
      : gate_(gate), inner_(std::move(inner)) {}

  ConnectResult connect(const SocketAddress& address) override {
    if (!pass()) return ConnectResult::failed;
    return inner_->connect(address);
  }
  HandshakeResult handshake(std::string_view host, std::chrono::milliseconds timeout,
                            std::string& reason) override {
    if (!pass()) return HandshakeResult::failed;
    return inner_->handshake(host, timeout, reason);
  }
  bool encrypted() const override { return inner_->encrypted(); }
  long write_some(const char* data, std::size_t length) override {
    return pass() ? inner_->write_some(data, length) : -1;
  }
  long read_some(char* buffer, std::size_t capacity) override {
    return pass() ? inner_->read_some(buffer, capacity) : -1;
  }
  long read_now(char* buffer, std::size_t capacity) override {
    return pass() ? inner_->read_now(buffer, capacity) : -1;
  }
  int wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) override {
    return pass() ? inner_->wait(events, timeout, ready) : -1;
  }
  void close() override { inner_->close(); }
  void shutdown() override { inner_->shutdown(); }
  SocketHandle handle() const override { return inner_->handle(); }

 private:
  bool pass() {
    if (gate_.pass()) return true;
    set_last_socket_error(wsa::kInterrupted);
    return false;
  }

  RunGate& gate_;
  std::unique_ptr<ByteStream> inner_;
};

}  // namespace qel
