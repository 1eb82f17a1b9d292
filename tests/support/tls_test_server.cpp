#include "support/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>

namespace qel::test {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  check(fd >= 0, "socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  check(::listen(fd, 16) == 0, "listen");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits until one of the descriptors is readable or the wake pipe is; false when woken.
bool wait_readable(int wake, std::initializer_list<int> fds, std::vector<bool>& readable) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  p.push_back({wake, POLLIN, 0});
  while (::poll(p.data(), p.size(), -1) < 0) {
  }
  if (p.back().revents != 0) return false;
  readable.assign(fds.size(), false);
  for (std::size_t i = 0; i + 1 < p.size(); ++i) readable[i] = p[i].revents != 0;
  return true;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "cannot write a PEM file");
  const bool ok = cert != nullptr
                      ? PEM_write_X509(f, cert) == 1
                      : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "PEM write");
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  return cert;
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& stem,
                                        const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses) {
  static std::atomic<long> serial{1000};
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(ca_key != nullptr && key != nullptr, "key generation");
  X509* ca = make_certificate(ca_key, stem + " test CA", nullptr, ++serial);
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, ca_key, EVP_sha256()) > 0, "CA signature");

  const std::string cn = dns_names.empty() ? "test server" : dns_names.front();
  X509* cert = make_certificate(key, cn, ca, ++serial);
  add_extension(cert, ca, NID_basic_constraints, "CA:FALSE");
  add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
  std::string alt;
  for (const auto& name : dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& ip : ip_addresses) alt += (alt.empty() ? "IP:" : ",IP:") + ip;
  if (!alt.empty()) add_extension(cert, ca, NID_subject_alt_name, alt);
  check(X509_sign(cert, ca_key, EVP_sha256()) > 0, "server signature");

  TestCertificates files{(dir / (stem + "-ca.pem")).string(), (dir / (stem + "-cert.pem")).string(),
                         (dir / (stem + "-key.pem")).string()};
  write_pem(files.ca_file, ca, nullptr);
  write_pem(files.cert_file, cert, nullptr);
  write_pem(files.key_file, nullptr, key);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return files;
}

TlsFront::TlsFront(int backend_port, const TestCertificates& certificates)
    : backend_port_(backend_port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "context");
  check(SSL_CTX_use_certificate_file(ctx, certificates.cert_file.c_str(), SSL_FILETYPE_PEM) == 1,
        "certificate");
  check(SSL_CTX_use_PrivateKey_file(ctx, certificates.key_file.c_str(), SSL_FILETYPE_PEM) == 1,
        "key");
  ctx_ = ctx;
  check(::pipe(wake_) == 0, "pipe");
  listener_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsFront::stop() {
  if (stopping_.exchange(true)) return;
  (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TlsFront::accept_loop() {
  std::vector<bool> readable;
  while (wait_readable(wake_[0], {listener_}, readable)) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client] { serve(client); });
  }
}

void TlsFront::serve(int client) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  int backend = -1;
  std::vector<bool> readable;
  char buffer[65536];
  std::size_t carried = 0;  // reply bytes sent to the client

  // The encrypted bytes waiting in `out`, sent whole or (to stall) only their first part.
  const auto flush = [&](std::size_t limit = static_cast<std::size_t>(-1)) {
    std::string bytes;
    char chunk[16384];
    int n;
    while ((n = BIO_read(out, chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
    return send_all(client, bytes.data(), std::min(limit, bytes.size()));
  };
  // Feeds what the client sent into the TLS engine; false when it closed or the front stops.
  const auto receive = [&] {
    if (!wait_readable(wake_[0], {client}, readable)) return false;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    BIO_write(in, buffer, static_cast<int>(n));
    return true;
  };

  for (;;) {
    const int r = SSL_do_handshake(ssl);
    flush();
    if (r == 1) break;
    if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ || !receive()) goto done;
  }
  ++handshakes_;
  if (SSL_session_reused(ssl) == 1) ++resumed_;
  backend = connect_loopback(backend_port_);
  if (backend < 0) goto done;

  while (wait_readable(wake_[0], {client, backend}, readable)) {
    if (readable[0]) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      BIO_write(in, buffer, static_cast<int>(n));
      int got;
      while ((got = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        if (!send_all(backend, buffer, static_cast<std::size_t>(got))) goto done;
      }
      flush();
    }
    if (readable[1]) {
      const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
      if (n <= 0) break;  // the backend dropped the connection: so does the front, abruptly
      const std::size_t record = std::max<std::size_t>(1, record_size_.load());
      const std::size_t stall = stall_after_.load();
      for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += record) {
        const std::size_t piece = std::min(record, static_cast<std::size_t>(n) - at);
        if (stall != 0 && carried < stall && carried + piece >= stall) {
          // The records before whole, half of this one, then silence until the client goes.
          flush();
          SSL_write(ssl, buffer + at, static_cast<int>(piece));
          const std::size_t pending = BIO_ctrl_pending(out);
          flush(pending / 2);
          while (receive()) {
          }
          goto done;
        }
        SSL_write(ssl, buffer + at, static_cast<int>(piece));
        carried += piece;
      }
      if (!flush()) break;
    }
  }
done:
  SSL_free(ssl);
  if (backend >= 0) ::close(backend);
  ::close(client);
}

FaultRelay::FaultRelay(int backend_port) : backend_port_(backend_port) {
  check(::pipe(wake_) == 0, "pipe");
  listener_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultRelay::~FaultRelay() {
  stop();
}

void FaultRelay::drop_after(std::size_t connection, std::size_t bytes) {
  fault_after_ = bytes;
  fault_drop_ = true;
  fault_connection_ = connection;
}

void FaultRelay::stall_after(std::size_t connection, std::size_t bytes) {
  fault_after_ = bytes;
  fault_drop_ = false;
  fault_connection_ = connection;
}

void FaultRelay::stop() {
  if (stopping_.exchange(true)) return;
  (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FaultRelay::accept_loop() {
  std::vector<bool> readable;
  while (wait_readable(wake_[0], {listener_}, readable)) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    const std::size_t index = accepted_++;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client, index] { serve(client, index); });
  }
}

void FaultRelay::serve(int client, std::size_t index) {
  const int backend = connect_loopback(backend_port_);
  std::vector<bool> readable;
  char buffer[65536];
  std::size_t carried = 0;
  const bool faulty = index == fault_connection_.load();
  while (backend >= 0 && wait_readable(wake_[0], {client, backend}, readable)) {
    if (readable[0]) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(backend, buffer, static_cast<std::size_t>(n))) break;
    }
    if (readable[1]) {
      const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::size_t pass = static_cast<std::size_t>(n);
      const std::size_t limit = fault_after_.load();
      const bool hit = faulty && carried + pass >= limit;
      if (hit) pass = limit - carried;
      if (!send_all(client, buffer, pass)) break;
      carried += pass;
      if (hit) {
        faulted_ = true;
        if (fault_drop_.load()) break;
        // Silent both ways until the client goes.
        while (wait_readable(wake_[0], {client}, readable) &&
               ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        break;
      }
    }
  }
  if (backend >= 0) ::close(backend);
  ::close(client);
}

}  // namespace qel::test
