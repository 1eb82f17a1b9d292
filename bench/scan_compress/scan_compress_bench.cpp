// The header scan of a large group with and without COMPRESS DEFLATE, in the same run: a
// server thread answers "xover 1-N" with N generated overview lines, plain or deflated (the
// deflated reply is made once beforehand, so the server's own compression costs nothing in
// the timing, as on a server with cores to spare). The client scans through HeaderScan into
// file sets, as a run does, connecting to the server directly or to a relay in front of it.
// usage: scan_compress_bench SERVER_PORT CONNECT_PORT [ARTICLES] [ROUNDS]
// Prints one line: "<plain s> <compressed s> <articles> <plain bytes> <wire bytes>".
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "analysis/header_records.h"
#include "common/xover_generator.h"
#include "nntp/session.h"
#include "scan/header_scan.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kGroup = "alt.binaries.test";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scan_compress_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string raw_deflate(const std::string& bytes) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, bytes.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_SYNC_FLUSH);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

class Server {
 public:
  Server(int port, const std::string& plain, const std::string& packed)
      : plain_(plain), packed_(packed) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
      fail("cannot listen on port " + std::to_string(port));
    }
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c);
      }
    });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

 private:
  static void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  static void send_text(int fd, const std::string& text) { send_all(fd, text.data(), text.size()); }
  // Plain commands up to COMPRESS; after it the one command that follows is the listing.
  void serve(int fd) {
    send_text(fd, "200 bench news server ready\r\n");
    std::string pending;
    bool compressed = false;
    char buf[4096];
    for (;;) {
      const std::size_t lf = pending.find('\n');
      if (compressed && !pending.empty()) {
        // The compressed listing command: its bytes need not be read as text.
        send_all(fd, packed_.data(), packed_.size());
        pending.clear();
        continue;
      }
      if (lf == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      const std::string command = pending.substr(0, lf + 1);
      pending.erase(0, lf + 1);
      if (command.starts_with("CAPABILITIES")) {
        send_text(fd, "101 Capability list:\r\nVERSION 2\r\nREADER\r\nCOMPRESS DEFLATE\r\n.\r\n");
      } else if (command.starts_with("COMPRESS DEFLATE")) {
        send_text(fd, "206 Compression active\r\n");
        compressed = true;
      } else if (command.starts_with("xover ")) {
        send_all(fd, plain_.data(), plain_.size());
      } else {
        send_text(fd, "500 what?\r\n");
      }
    }
    ::close(fd);
  }

  const std::string& plain_;
  const std::string& packed_;
  int fd_ = -1;
  std::thread thread_;
};

class Host : public qel::ScanHost {
 public:
  void append(std::string_view text) override { messages.emplace_back(text); }
  int message_level() const override { return 0; }
  std::FILE* log_file() const override { return nullptr; }
  void add_bytes(std::uint64_t) override {}
  void show_progress(std::string_view, std::string_view, int) override {}
  void set_status_line(std::string_view) override {}
  bool reconnect(std::string_view) override { return false; }
  bool stopped() const override { return false; }
  std::vector<std::string> messages;
};

// Seconds for one scan; the wire bytes of a compressed one in `wire`.
double scan_once(int port, int articles, bool compress, std::size_t& sets, std::uint64_t& wire) {
  qel::NntpSession session(qel::NntpTimeouts{std::chrono::seconds(120)});
  session.host = "127.0.0.1";
  session.port = std::to_string(port);
  session.compress = compress;
  qel::BoundedText status(32768);
  const auto start = Clock::now();
  if (qel::open_news_server(session, status) == qel::kNoSocket) fail(status.str());
  if (session.deflate_active() != compress) fail("compression not as asked: " + status.str());
  qel::HeaderAnalysis analysis;
  qel::AnalysisOptions options;
  options.type_mask = 0xfff;
  options.join_binary_split = true;
  Host host;
  qel::HeaderScan scan(session, analysis, nullptr, host, options);
  if (scan.scan_headers(kGroup, 1, articles, -1) != 0) fail("scan failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!host.messages.empty()) fail("scan logged: " + host.messages.front());
  sets = analysis.file_sets().size();
  wire = session.compression_counts().received;
  session.close();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: scan_compress_bench SERVER_PORT CONNECT_PORT [ARTICLES] [ROUNDS]");
  const int server_port = std::atoi(argv[1]);
  const int connect_port = std::atoi(argv[2]);
  const int articles = argc > 3 ? std::atoi(argv[3]) : 1000000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
  qel::bench::Generator generator;
  const std::string plain = generator.make(articles);
  const std::string packed = raw_deflate(plain);
  Server server(server_port, plain, packed);
  double best_plain = 1e30, best_packed = 1e30;
  std::uint64_t wire = 0;
  for (int i = 0; i < rounds; ++i) {
    std::size_t plain_sets = 0, packed_sets = 0;
    std::uint64_t none = 0;
    best_plain = std::min(best_plain, scan_once(connect_port, articles, false, plain_sets, none));
    best_packed = std::min(best_packed, scan_once(connect_port, articles, true, packed_sets, wire));
    if (plain_sets != packed_sets || plain_sets == 0) fail("the two scans found different sets");
  }
  std::printf("%.3f %.3f %d %zu %llu\n", best_plain, best_packed, articles, plain.size(),
              static_cast<unsigned long long>(wire));
  return 0;
}
