#include "platform/tls_stream.h"
#include "platform/message_format.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What one receive may take while a reply streams in: many records, in as few calls (and
// acknowledgements) as the plain connection uses.
constexpr std::size_t kTlsReceiveSize = 256 * 1024;

// Waits without an end are made of waits this long, so no deadline arithmetic overflows.
constexpr milliseconds kLongWait = std::chrono::hours(1);

long interrupted() {
  set_last_socket_error(wsa::kInterrupted);
  return -1;
}

// What the BIO reads from: the socket, through a buffer of its own. OpenSSL's own read-ahead
// moves the unread rest of its buffer to the front for every record, which costs more than the
// records' decryption once the buffer holds many; here a large receive is handed out record by
// record, each byte copied once.
struct BioSource {
  SocketHandle socket = kNoSocket;
  std::unique_ptr<char[]> data;
  std::size_t begin = 0;
  std::size_t end = 0;

  void reset(SocketHandle to) {
    socket = to;
    begin = end = 0;
  }
  std::size_t buffered() const { return end - begin; }
};

BioSource& source_of(BIO* bio) {
  return *static_cast<BioSource*>(BIO_get_data(bio));
}

SocketHandle socket_of(BIO* bio) {
  return source_of(bio).socket;
}

// The socket calls of the platform layer, never blocking and never raising SIGPIPE; a failure
// leaves its Windows Sockets number as the last socket error.
int bio_write(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const long n = socket_send_now(socket_of(bio), data, static_cast<std::size_t>(length));
  if (n == kNothingWaiting) {
    BIO_set_retry_write(bio);
    return -1;
  }
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* buffer, int capacity) {
  BIO_clear_retry_flags(bio);
  BioSource& source = source_of(bio);
  if (source.buffered() == 0 && capacity > 0) {
    if (!source.data) source.data = std::make_unique_for_overwrite<char[]>(kTlsReceiveSize);
    const long n = socket_recv_now(source.socket, source.data.get(), kTlsReceiveSize);
    if (n > 0) {
      source.begin = 0;
      source.end = static_cast<std::size_t>(n);
    } else if (n != kNothingWaiting) {
      return static_cast<int>(n);
    }
  }
  const std::size_t n =
      std::min(source.buffered(), static_cast<std::size_t>(std::max(capacity, 0)));
  if (n == 0) {
    // A server that ends each reply with a small record of its own (the last line, the "."
    // line) holds that record back until the bytes before it are acknowledged (Nagle); a
    // delayed acknowledgement would then cost every reply the delayed-ACK time. Acknowledged
    // now, as the reader is about to wait.
    socket_quick_ack(socket_of(bio));
    BIO_set_retry_read(bio);
    return -1;
  }
  std::memcpy(buffer, source.data.get() + source.begin, n);
  source.begin += n;
  return static_cast<int>(n);
}

long bio_ctrl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qel socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_ctrl(m, bio_ctrl);
      BIO_meth_set_create(m, bio_create);
    }
    return m;
  }();
  return method;
}

// The newest OpenSSL error of this thread in words, or empty.
std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return {};
  const char* text = ERR_reason_error_string(code);
  return text != nullptr ? text : "error " + std::to_string(ERR_GET_REASON(code));
}

bool is_ip_literal(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

struct TlsStream::State {
  SSL_CTX* ctx = nullptr;
  std::string ctx_error;  // why no context could be made
  SSL* ssl = nullptr;
  bool established = false;
  int fatal_error = 0;  // the socket error a failed connection keeps reporting
  std::string peer;     // address of the TCP connection
  std::string key;      // host and address of the current connection
  SSL_SESSION* saved = nullptr;
  std::string saved_key;
  BioSource source;  // the socket as the connection's BIO reads it

  ~State() {
    if (ssl != nullptr) SSL_free(ssl);
    if (saved != nullptr) SSL_SESSION_free(saved);
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }

  // The session the server offers for resuming; the newest one for this host and address wins.
  static int keep_session(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<State*>(SSL_get_app_data(ssl));
    if (self == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
    if (self->saved != nullptr) SSL_SESSION_free(self->saved);
    self->saved = session;
    self->saved_key = self->key;
    return 1;
  }
};

TlsStream::TlsStream(TlsOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  ERR_clear_error();
  s.ctx = SSL_CTX_new(TLS_client_method());
  if (s.ctx == nullptr || socket_method() == nullptr) {
    s.ctx_error = "cannot set up TLS: " + openssl_reason();
    return;
  }
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
  // A server closing without close_notify ends the stream like TCP does; NNTP's own "." line
  // tells a complete reply from a cut one.
  SSL_CTX_set_options(s.ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
  // The TLS 1.3 suites OpenSSL offers by default, AES-128-GCM first: as strong for a download,
  // and with fewer rounds the cheapest to decrypt where the server lets the client choose.
  SSL_CTX_set_ciphersuites(
      s.ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set_default_verify_paths(s.ctx);
  if (!options.ca_file.empty()) {
    // OpenSSL words a missing file as "system lib": the system's own words say more.
    if (std::FILE* f = std::fopen(options.ca_file.c_str(), "r"); f == nullptr) {
      s.ctx_error = "cannot read CA file " + options.ca_file + ": " + systemErrorText(errno);
    } else {
      std::fclose(f);
      if (SSL_CTX_load_verify_locations(s.ctx, options.ca_file.c_str(), nullptr) != 1) {
        s.ctx_error = "cannot read CA file " + options.ca_file + ": " + openssl_reason();
      }
    }
  }
  SSL_CTX_set_session_cache_mode(s.ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(s.ctx, &State::keep_session);
  ERR_clear_error();
}

TlsStream::~TlsStream() {
  close();
}

ByteStream::ConnectResult TlsStream::connect(const SocketAddress& address) {
  close();
  state_->peer = to_string(address);
  return tcp_.connect(address);
}

TlsStream::Io TlsStream::step(int ssl_result) {
  State& s = *state_;
  if (ssl_result == 1) return Io::done;
  switch (SSL_get_error(s.ssl, ssl_result)) {
    case SSL_ERROR_WANT_READ:
      return Io::want_read;
    case SSL_ERROR_WANT_WRITE:
      return Io::want_write;
    case SSL_ERROR_ZERO_RETURN:
      return Io::closed;
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0 && last_socket_error() == 0) return Io::closed;
      s.fatal_error = last_socket_error() != 0 ? last_socket_error() : wsa::kConnectionAborted;
      break;
    default:
      s.fatal_error = wsa::kConnectionAborted;
      break;
  }
  set_last_socket_error(s.fatal_error);
  return Io::failed;
}

bool TlsStream::wait_for(Io io, milliseconds timeout) {
  const unsigned events = io == Io::want_write ? kWaitWrite : kWaitRead;
  const int rc = tcp_.wait(events, timeout, nullptr);
  if (stopped_.load(std::memory_order_acquire)) {
    interrupted();
    return false;
  }
  if (rc == 0) set_last_socket_error(wsa::kTimedOut);
  return rc > 0;
}

long TlsStream::io_failed() {
  State& s = *state_;
  if (stopped_.load(std::memory_order_acquire)) return interrupted();
  if (s.ssl == nullptr || !s.established) {
    set_last_socket_error(wsa::kNotSocket);
    return -1;
  }
  if (s.fatal_error != 0) {
    set_last_socket_error(s.fatal_error);
    return -1;
  }
  return 0;
}

ByteStream::HandshakeResult TlsStream::handshake(std::string_view host, milliseconds timeout,
                                                 std::string& reason) {
  State& s = *state_;
  reason.clear();
  resumed_ = false;
  if (stopped_.load(std::memory_order_acquire)) {
    interrupted();
    return HandshakeResult::failed;
  }
  if (!s.ctx_error.empty()) {
    reason = s.ctx_error;
    return HandshakeResult::failed;
  }
  if (!is_open()) {
    set_last_socket_error(wsa::kNotSocket);
    return HandshakeResult::failed;
  }
  if (s.ssl != nullptr) SSL_free(s.ssl);
  s.established = false;
  s.fatal_error = 0;
  ERR_clear_error();
  s.ssl = SSL_new(s.ctx);
  BIO* bio = s.ssl != nullptr ? BIO_new(socket_method()) : nullptr;
  if (bio == nullptr) {
    reason = "cannot set up TLS: " + openssl_reason();
    return HandshakeResult::failed;
  }
  s.source.reset(handle());
  BIO_set_data(bio, &s.source);
  SSL_set_bio(s.ssl, bio, bio);
  SSL_set_app_data(s.ssl, &s);
  SSL_set_connect_state(s.ssl);

  const std::string name(host);
  if (is_ip_literal(name)) {
    // An address is checked against the certificate's IP entries; SNI carries names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(s.ssl, name.c_str());
    SSL_set_hostflags(s.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(s.ssl, name.c_str());
  }
  s.key = name + " " + s.peer;
  if (s.saved != nullptr && s.saved_key == s.key) SSL_set_session(s.ssl, s.saved);

  const auto deadline = Clock::now() + std::max(timeout, milliseconds(0));
  for (;;) {
    ERR_clear_error();
    const Io io = step(SSL_connect(s.ssl));
    if (io == Io::done) break;
    const long verify = SSL_get_verify_result(s.ssl);
    if (verify != X509_V_OK) {
      reason = X509_verify_cert_error_string(verify);
      return HandshakeResult::not_verified;
    }
    if (io == Io::closed) {
      reason = "connection closed by the server";
      return HandshakeResult::failed;
    }
    if (io == Io::failed) {
      reason = openssl_reason();
      return HandshakeResult::failed;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      set_last_socket_error(wsa::kTimedOut);
      return HandshakeResult::failed;
    }
    if (!wait_for(io, left)) return HandshakeResult::failed;
  }
  // SSL_VERIFY_PEER already refuses a bad chain; a resumed session keeps its peer's certificate.
  if (SSL_get0_peer_certificate(s.ssl) == nullptr || SSL_get_verify_result(s.ssl) != X509_V_OK) {
    reason = "no verified certificate";
    return HandshakeResult::not_verified;
  }
  s.established = true;
  resumed_ = SSL_session_reused(s.ssl) == 1;
  return HandshakeResult::done;
}

long TlsStream::write_some(const char* data, std::size_t length) {
  if (const long bad = io_failed(); bad != 0) return bad;
  State& s = *state_;
  for (;;) {
    std::size_t written = 0;
    ERR_clear_error();
    const Io io = step(SSL_write_ex(s.ssl, data, length, &written));
    if (io == Io::done) return static_cast<long>(written);
    if (io == Io::closed) {
      s.fatal_error = wsa::kShutdown;
      set_last_socket_error(s.fatal_error);
      return -1;
    }
    if (io == Io::failed) return -1;
    if (!wait_for(io, kLongWait) && last_socket_error() != wsa::kTimedOut) return -1;
  }
}

std::string TlsStream::cipher() const {
  const SSL_CIPHER* suite = state_->ssl != nullptr ? SSL_get_current_cipher(state_->ssl) : nullptr;
  const char* name = suite != nullptr ? SSL_CIPHER_standard_name(suite) : nullptr;
  return name != nullptr ? name : "";
}

long TlsStream::read_some(char* buffer, std::size_t capacity) {
  for (;;) {
    const long n = read_now(buffer, capacity);
    if (n != kNothingWaiting) return n;
    if (!wait_for(Io::want_read, kLongWait) && last_socket_error() != wsa::kTimedOut) return -1;
  }
}

long TlsStream::read_now(char* buffer, std::size_t capacity) {
  if (const long bad = io_failed(); bad != 0) return bad;
  State& s = *state_;
  // A record gives at most 16 KB: the records already received are taken in the same call, so
  // a large read costs one call, not one per record.
  std::size_t total = 0;
  // A read that succeeds leaves the error queue as it found it: cleared once, and again only
  // after a step that did not.
  ERR_clear_error();
  for (;;) {
    std::size_t got = 0;
    switch (step(SSL_read_ex(s.ssl, buffer + total, capacity - total, &got))) {
      case Io::done:
        set_last_socket_error(0);
        total += got;
        if (total < capacity && (SSL_has_pending(s.ssl) == 1 || s.source.buffered() > 0)) break;
        return static_cast<long>(total);
      case Io::closed:
        set_last_socket_error(0);
        return static_cast<long>(total);
      case Io::failed:
        // What came before the failure first; the failure stays for the next read.
        return total > 0 ? static_cast<long>(total) : -1;
      case Io::want_read:
        return total > 0 ? static_cast<long>(total) : kNothingWaiting;
      case Io::want_write:
        // Only a key update can want this; its write goes out as soon as the socket lets it.
        if (!wait_for(Io::want_write, kLongWait)) return -1;
        ERR_clear_error();
        break;
    }
  }
}

int TlsStream::wait(unsigned events, milliseconds timeout, unsigned* ready) {
  if (ready != nullptr) *ready = 0;
  if (stopped_.load(std::memory_order_acquire)) return static_cast<int>(interrupted());
  State& s = *state_;
  if (s.ssl == nullptr || !s.established || (events & kWaitRead) == 0) {
    return tcp_.wait(events, timeout, ready);
  }
  const auto deadline = Clock::now() + std::max(timeout, milliseconds(0));
  for (;;) {
    // Decrypted bytes, the end of the stream or its failure: a read returns at once.
    Io need = Io::done;
    if (s.fatal_error == 0 && SSL_pending(s.ssl) == 0) {
      char byte = 0;
      std::size_t got = 0;
      ERR_clear_error();
      need = step(SSL_peek_ex(s.ssl, &byte, 1, &got));
    }
    if (need != Io::want_read && need != Io::want_write) {
      unsigned got = kWaitRead;
      unsigned writable = 0;
      if ((events & kWaitWrite) != 0 && tcp_.wait(kWaitWrite, milliseconds(0), &writable) > 0) {
        got |= writable & kWaitWrite;
      }
      if (ready != nullptr) *ready = got;
      return 1;
    }
    const unsigned socket_events =
        (events & kWaitWrite) | (need == Io::want_read ? kWaitRead : kWaitWrite);
    const auto left = std::clamp(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()),
                                 milliseconds(0), kLongWait);
    unsigned got = 0;
    const int rc = tcp_.wait(socket_events, left, &got);
    if (rc < 0) return rc;
    if (stopped_.load(std::memory_order_acquire)) return static_cast<int>(interrupted());
    if (rc == 0) {
      if (Clock::now() < deadline) continue;
      return 0;
    }
    if ((events & kWaitWrite) != 0 && (got & kWaitWrite) != 0 && need != Io::want_write) {
      if (ready != nullptr) *ready = kWaitWrite;
      return 1;
    }
    // New bytes on the socket: whether they finish a record shows on the next look.
  }
}

void TlsStream::close() {
  State& s = *state_;
  if (s.ssl != nullptr) {
    const int saved = last_socket_error();
    // One close_notify when the connection is sound; nothing waits for the server's.
    if (s.established && s.fatal_error == 0 && !stopped_.load(std::memory_order_acquire)) {
      ERR_clear_error();
      SSL_shutdown(s.ssl);
    }
    SSL_free(s.ssl);
    s.ssl = nullptr;
    s.established = false;
    ERR_clear_error();
    set_last_socket_error(saved);
  }
  tcp_.close();
}

void TlsStream::shutdown() {
  stopped_.store(true, std::memory_order_release);
  tcp_.shutdown();
}

}  // namespace qel
