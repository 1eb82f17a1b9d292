// TLS for tests: certificates made on the spot, and a TLS front on 127.0.0.1 that puts a
// plain test server (the scripted news server) behind TLS, cutting its replies into records of
// a chosen size and, on request, stalling in the middle of a record.
//
//   TempDir dir;
//   const TestCertificates certs = make_test_certificates(dir.path(), "srv", {"localhost"},
//                                                         {"127.0.0.1"});
//   ScriptedNntpServer plain;  ...
//   TlsFront front(plain.port(), certs);
//   front.set_record_size(3);   // every reply as records of three bytes
//   ... connect a TlsStream trusting certs.ca_file to 127.0.0.1:front.port() ...
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

struct TestCertificates {
  std::string ca_file;    // the CA's certificate (PEM)
  std::string cert_file;  // the server's certificate, signed by the CA
  std::string key_file;   // the server's private key
};

// A new CA and a server certificate signed by it for the DNS names and IP addresses given,
// written as <stem>-ca.pem, <stem>-cert.pem and <stem>-key.pem into the directory.
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& stem,
                                        const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses);

class TlsFront {
 public:
  TlsFront(int backend_port, const TestCertificates& certificates);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  // Each record carries at most this many bytes of the backend's replies (default 16384).
  // Whatever the backend sent at once goes to the client in one send, records and all.
  void set_record_size(std::size_t bytes) { record_size_ = bytes; }
  // Once a connection has carried this many reply bytes, its next record goes out only in
  // part and nothing follows.
  void stall_mid_record_after(std::size_t bytes) { stall_after_ = bytes; }

  std::size_t accepted() const { return accepted_.load(); }
  // Handshakes completed, and those that resumed an earlier session.
  std::size_t handshakes() const { return handshakes_.load(); }
  std::size_t resumed() const { return resumed_.load(); }

  // Ends every connection and the listener. Idempotent.
  void stop();

 private:
  void accept_loop();
  void serve(int client);

  int backend_port_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<std::size_t> record_size_{16384};
  std::atomic<std::size_t> stall_after_{0};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> handshakes_{0};
  std::atomic<std::size_t> resumed_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A plain TCP relay on 127.0.0.1 to a server port that can break one connection: drop it, or
// stall it, once the server has sent it a given number of bytes. For faults in the middle of
// an encrypted reply of a real server.
class FaultRelay {
 public:
  explicit FaultRelay(int backend_port);
  ~FaultRelay();
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  int port() const { return port_; }
  // The connection numbered `connection` (0: the first accepted) is closed (drop) or goes
  // silent both ways (stall) after the server has sent it that many bytes.
  void drop_after(std::size_t connection, std::size_t bytes);
  void stall_after(std::size_t connection, std::size_t bytes);
  std::size_t accepted() const { return accepted_.load(); }
  // Whether the fault has happened.
  bool faulted() const { return faulted_.load(); }
  void stop();

 private:
  void accept_loop();
  void serve(int client, std::size_t index);

  int backend_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<std::size_t> fault_connection_{static_cast<std::size_t>(-1)};
  std::atomic<std::size_t> fault_after_{0};
  std::atomic<bool> fault_drop_{true};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<bool> faulted_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qel::test
