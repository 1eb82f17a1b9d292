// The header scan of a large group with and without compression, in the same run: a server
// thread answers "xover 1-N" with N generated overview lines, plain or compressed in one of
// the forms servers offer: COMPRESS DEFLATE (the default), XFEATURE COMPRESS GZIP or XZVER.
// The compressed reply is made once beforehand, so the server's own compression costs nothing
// in the timing, as on a server with cores to spare. The client scans through HeaderScan into
// file sets, as a run does, connecting to the server directly or to a relay in front of it.
// usage: scan_compress_bench SERVER_PORT CONNECT_PORT [ARTICLES] [ROUNDS] [deflate|gzip|xzver]
// Prints one line: "<plain s> <compressed s> <articles> <plain bytes> <wire bytes> <plain cpu s>
// <compressed cpu s>", the CPU seconds being the client's (the process less the server thread)
// in the rounds timed best.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

enum class Form { deflate, gzip, xzver };

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Raw deflate flushed and not finished (COMPRESS DEFLATE), or a finished zlib stream.
std::string compress(std::string_view bytes, bool raw) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, bytes.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, raw ? Z_SYNC_FLUSH : Z_FINISH);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// yEnc lines of 128 characters, the critical characters escaped ("." too at a line start).
std::string yenc_lines(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 32);
  std::size_t column = 0;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(static_cast<unsigned char>(byte) + 42);
    if (c == 0 || c == '\n' || c == '\r' || c == '=' || (column == 0 && c == '.')) {
      out += '=';
      out += static_cast<char>(static_cast<unsigned char>(c + 64));
      column += 2;
    } else {
      out += static_cast<char>(c);
      ++column;
    }
    if (column >= 128) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column > 0) out += "\r\n";
  return out;
}

// The listing reply in the form's compressed shape; `plain` is the whole plain reply.
std::string packed_reply(const std::string& plain, Form form) {
  const std::size_t body = plain.find('\n') + 1;
  switch (form) {
    case Form::deflate:
      return compress(plain, true);
    case Form::gzip:
      return "224 compressed overview follows\r\n" +
             compress(std::string_view(plain).substr(body), false) + ".\r\n";
    case Form::xzver:
      return "224 compressed data follows\r\n=ybegin line=128 size=-1\r\n" +
             yenc_lines(
                 compress(std::string_view(plain).substr(body, plain.size() - body - 3), false)) +
             "=yend\r\n.\r\n";
  }
  return {};
}

class Server {
 public:
  Server(int port, const std::string& plain, const std::string& packed, Form form)
      : plain_(plain), packed_(packed), form_(form) {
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
  // The server thread's CPU seconds, as of its last send: a reply is sent before it is read.
  double cpu() const { return cpu_.load(); }

 private:
  void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL);
      if (n <= 0) break;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    cpu_.store(cpu_seconds(CLOCK_THREAD_CPUTIME_ID));
  }
  void send_text(int fd, const std::string& text) { send_all(fd, text.data(), text.size()); }
  // Plain commands up to COMPRESS; after it the one command that follows is the listing.
  void serve(int fd) {
    send_text(fd, "200 bench news server ready\r\n");
    std::string pending;
    bool compressed = false;
    bool gzip = false;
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
        const char* offer = form_ == Form::deflate ? "COMPRESS DEFLATE"
                            : form_ == Form::gzip  ? "XFEATURE-COMPRESS GZIP TERMINATOR"
                                                   : "XZVER";
        send_text(fd, std::string("101 Capability list:\r\nVERSION 2\r\nREADER\r\n") + offer +
                          "\r\n.\r\n");
      } else if (command.starts_with("COMPRESS DEFLATE")) {
        send_text(fd, "206 Compression active\r\n");
        compressed = true;
      } else if (command.starts_with("XFEATURE COMPRESS GZIP")) {
        send_text(fd, "290 feature enabled\r\n");
        gzip = true;
      } else if (command.starts_with("XZVER ")) {
        send_all(fd, packed_.data(), packed_.size());
      } else if (command.starts_with("xover ")) {
        const std::string& reply = gzip ? packed_ : plain_;
        send_all(fd, reply.data(), reply.size());
      } else {
        send_text(fd, "500 what?\r\n");
      }
    }
    ::close(fd);
  }

  const std::string& plain_;
  const std::string& packed_;
  Form form_;
  int fd_ = -1;
  std::atomic<double> cpu_{0};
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

struct Scan {
  double seconds = 0;
  double cpu = 0;  // the client's
};

// One scan timed; the wire bytes of a compressed one in `wire`.
Scan scan_once(const Server& server, int port, int articles, bool compress, Form form,
               std::size_t& sets, std::uint64_t& wire) {
  qel::NntpSession session(qel::NntpTimeouts{std::chrono::seconds(120)});
  session.host = "127.0.0.1";
  session.port = std::to_string(port);
  session.compress = compress;
  qel::BoundedText status(32768);
  const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - server.cpu();
  const auto start = Clock::now();
  if (qel::open_news_server(session, status) == qel::kNoSocket) fail(status.str());
  const bool in_use = form == Form::deflate ? session.deflate_active()
                                            : session.overview_compression() !=
                                                  qel::NntpSession::OverviewCompression::none;
  if (in_use != compress) fail("compression not as asked: " + status.str());
  qel::HeaderAnalysis analysis;
  qel::AnalysisOptions options;
  options.type_mask = 0xfff;
  options.join_binary_split = true;
  Host host;
  qel::HeaderScan scan(session, analysis, nullptr, host, options);
  if (scan.scan_headers(kGroup, 1, articles, -1) != 0) fail("scan failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - server.cpu() - cpu_start;
  if (!host.messages.empty()) fail("scan logged: " + host.messages.front());
  sets = analysis.file_sets().size();
  wire = session.compression_counts().received;
  session.close();
  return {seconds, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fail("usage: scan_compress_bench SERVER_PORT CONNECT_PORT [ARTICLES] [ROUNDS] [FORM]");
  }
  const int server_port = std::atoi(argv[1]);
  const int connect_port = std::atoi(argv[2]);
  const int articles = argc > 3 ? std::atoi(argv[3]) : 1000000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
  const std::string form_name = argc > 5 ? argv[5] : "deflate";
  const Form form = form_name == "gzip"    ? Form::gzip
                    : form_name == "xzver" ? Form::xzver
                                           : Form::deflate;
  if (form == Form::deflate && form_name != "deflate") fail("unknown form " + form_name);
  qel::bench::Generator generator;
  const std::string plain = generator.make(articles);
  const std::string packed = packed_reply(plain, form);
  Server server(server_port, plain, packed, form);
  Scan best_plain{1e30}, best_packed{1e30};
  std::uint64_t wire = 0;
  for (int i = 0; i < rounds; ++i) {
    std::size_t plain_sets = 0, packed_sets = 0;
    std::uint64_t none = 0;
    const Scan plain_scan =
        scan_once(server, connect_port, articles, false, form, plain_sets, none);
    const Scan packed_scan =
        scan_once(server, connect_port, articles, true, form, packed_sets, wire);
    if (plain_sets != packed_sets || plain_sets == 0) fail("the two scans found different sets");
    if (plain_scan.seconds < best_plain.seconds) best_plain = plain_scan;
    if (packed_scan.seconds < best_packed.seconds) best_packed = packed_scan;
  }
  std::printf("%.3f %.3f %d %zu %llu %.3f %.3f\n", best_plain.seconds, best_packed.seconds,
              articles, plain.size(), static_cast<unsigned long long>(wire), best_plain.cpu,
              best_packed.cpu);
  return 0;
}
