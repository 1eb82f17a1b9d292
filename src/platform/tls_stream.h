// A TLS connection (OpenSSL) over TCP behind the ByteStream interface. The server's certificate
// is checked against the system's trust store (and an extra CA file when one is named) and
// against the host name or IP address the connection was asked for; there is no way to skip
// that check. TLS 1.2 at least, SNI sent, and a session is resumed on the next connection to
// the same host and address.
//
// Reads and waits look at the bytes already decrypted first: a full record can sit inside the
// stream while the socket itself has nothing more to read.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/byte_stream.h"
#include "platform/tcp_stream.h"

namespace qel {

struct TlsOptions {
  std::string ca_file;  // extra trusted CA certificates (PEM); empty: the system's alone
};

class TlsStream : public ByteStream {
 public:
  explicit TlsStream(TlsOptions options = {});
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The TCP connection only; handshake() follows.
  ConnectResult connect(const SocketAddress& address) override;
  HandshakeResult handshake(std::string_view host, std::chrono::milliseconds timeout,
                            std::string& reason) override;
  bool encrypted() const override { return true; }
  // Writes all of the data unless the connection fails.
  long write_some(const char* data, std::size_t length) override;
  long read_some(char* buffer, std::size_t capacity) override;
  long read_now(char* buffer, std::size_t capacity) override;
  // Readable as soon as decrypted bytes wait, or the end or a failure of the connection does;
  // bytes of an unfinished record alone are not readable.
  int wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) override;
  void close() override;
  void shutdown() override;
  SocketHandle handle() const override { return tcp_.handle(); }

  // Whether the last handshake resumed an earlier session.
  bool resumed() const { return resumed_; }
  // The cipher suite of the connection, by its standard name; empty without one.
  std::string cipher() const;

 private:
  struct State;
  enum class Io { done, want_read, want_write, closed, failed };

  Io step(int ssl_result);
  // Waits for what the last step asked for; false on error, stop or time-out.
  bool wait_for(Io io, std::chrono::milliseconds timeout);
  long io_failed();

  TcpStream tcp_;
  std::unique_ptr<State> state_;
  std::atomic<bool> stopped_{false};
  bool resumed_ = false;
};

}  // namespace qel
