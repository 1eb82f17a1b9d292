// The header scan of a large group end to end: a loopback server answers "xover 1-1000000"
// with a million generated overview lines, and scan_headers turns them into file sets and
// header cache records; then cache_save writes the cache file and cache_read_file reads it
// back. The reference is a plain recv loop taking the same reply in receives of the same
// size. Reports headers per second, seconds per million records for save and for reload, and
// the peak memory per cached header.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "analysis/header_records.h"
#include "cache/header_cache.h"
#include "common/loopback_listener.h"
#include "common/process_memory.h"
#include "common/xover_generator.h"
#include "scan/header_scan.h"
#include "nntp/session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Articles 1..articles (a million unless the first argument says otherwise, as for a run
// under a profiler); the generator leaves a few numbers out (parts never posted).
constexpr int kArticles = 1000000;
constexpr int kRounds = 3;
const std::string kGroup = "alt.binaries.test";
const std::string kServer = "127.0.0.1";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scan_cache_bench: %s\n", what.c_str());
  std::exit(1);
}

// Greets, reads one command and answers it with the pre-generated reply in large sends, then
// waits for the client to close. Serves a fixed number of connections in turn.
class Server {
 public:
  Server(const std::string& reply, int connections) : reply_(reply) {
    if (!listener_.open()) fail(std::string("listen: ") + std::strerror(errno));
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) serve_one();
    });
  }
  ~Server() { thread_.join(); }
  int port() const { return listener_.port; }

 private:
  static void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, std::min<std::size_t>(size, 1 << 22), MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  void serve_one() {
    const int fd = ::accept(listener_.fd, nullptr, nullptr);
    if (fd < 0) return;
    static constexpr char kGreeting[] = "200 bench news server ready\r\n";
    send_all(fd, kGreeting, sizeof kGreeting - 1);
    std::string command;
    char buf[256];
    while (command.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      command.append(buf, static_cast<std::size_t>(n));
    }
    if (command.rfind("xover ", 0) == 0) {
      send_all(fd, reply_.data(), reply_.size());
    } else if (!command.empty()) {
      send_all(fd, "500 what?\r\n", 11);
    }
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  }

  const std::string& reply_;
  qel::bench::LoopbackListener listener_;
  std::thread thread_;
};

// The run's side of the scan, doing as little as a run would: nothing is shown.
class Host : public qel::ScanHost {
 public:
  void append(std::string_view text) override { messages.emplace_back(text); }
  int message_level() const override { return 0; }
  std::FILE* log_file() const override { return nullptr; }
  void add_bytes(std::uint64_t count) override { bytes += count; }
  void show_progress(std::string_view, std::string_view, int position) override {
    last_position = position;
  }
  void set_status_line(std::string_view) override {}
  bool reconnect(std::string_view) override { return false; }
  bool stopped() const override { return false; }

  std::vector<std::string> messages;
  std::uint64_t bytes = 0;
  int last_position = 0;
};

using qel::bench::reset_peak;
using qel::bench::status_kib;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qel-bench-cache-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Round {
  double scan = 0, save = 0, load = 0;
  long peak_kib = 0;  // VmHWM after the scan
  std::size_t sets = 0;
  int saved = 0;
};

Round run_ours(int port, const std::string& directory, int articles, int headers) {
  Round r;
  qel::NntpSession session;
  session.host = kServer;
  session.port = std::to_string(port);
  qel::BoundedText status(32768);
  if (qel::open_news_server(session, status) == qel::kNoSocket) fail(status.str());

  // Every round starts as a first run: no cache file yet.
  std::filesystem::remove(qel::cache_file_name(directory, kServer, kGroup));
  auto cache = std::make_unique<qel::HeaderCache>();
  cache->settings.cache_enabled = 1;
  cache->settings.cache_directory = directory;
  if (cache->cache_load_group(kServer, kGroup, 1, status) != 0) fail(status.str());
  qel::AnalysisOptions options;
  options.type_mask = 0xfff;
  options.join_binary_split = true;
  Host host;
  {
    auto analysis = std::make_unique<qel::HeaderAnalysis>();
    qel::HeaderScan scan(session, *analysis, cache.get(), host, options);
    const auto start = Clock::now();
    const int result = scan.scan_headers(kGroup, 1, articles, -1);
    r.scan = seconds_since(start);
    r.peak_kib = status_kib("VmHWM:");
    if (result != 0) fail("scan_headers failed");
    if (!host.messages.empty()) fail("scan logged: " + host.messages.front());
    if (cache->record_count() != static_cast<std::size_t>(headers)) {
      fail("cached " + std::to_string(cache->record_count()) + " headers");
    }
    r.sets = analysis->file_sets().size();
    session.close();
  }

  auto start = Clock::now();
  r.saved = cache->cache_save(status);
  r.save = seconds_since(start);
  if (r.saved != headers) fail("saved " + std::to_string(r.saved) + ": " + status.str());
  const std::string file = cache->current_file();
  cache.reset();

  qel::HeaderCache reload;
  reload.settings.cache_enabled = 1;
  reload.settings.cache_directory = directory;
  start = Clock::now();
  if (reload.cache_read_file(file, status) != 0) fail(status.str());
  r.load = seconds_since(start);
  if (reload.record_count() != static_cast<std::size_t>(headers)) {
    fail("reloaded " + std::to_string(reload.record_count()) + " records");
  }
  // Every overview line had a size: all of them come back from the companion file.
  if (reload.sized_record_count() != static_cast<std::size_t>(headers)) {
    fail("reloaded " + std::to_string(reload.sized_record_count()) + " sizes: " + status.str());
  }
  return r;
}

// The same reply taken by recv in receives of the scan's size, doing nothing with it.
double run_reference(int port, int articles, std::size_t reply_size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
  char buf[qel::kReceiveSize];
  std::size_t got = 0;
  // The greeting line first, then the command.
  while (std::memchr(buf, '\n', got) == nullptr) {
    const ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
    if (n <= 0) fail("greeting");
    got += static_cast<std::size_t>(n);
  }
  const std::string command = "xover 1-" + std::to_string(articles) + "\r\n";
  const auto start = Clock::now();
  if (::send(fd, command.data(), command.size(), 0) != static_cast<ssize_t>(command.size())) {
    fail("send");
  }
  std::size_t total = 0;
  while (total < reply_size) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) fail("reference reply cut short");
    total += static_cast<std::size_t>(n);
  }
  const double seconds = seconds_since(start);
  ::close(fd);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int articles = argc > 1 ? std::max(1, std::atoi(argv[1])) : kArticles;
  const std::string reply = qel::bench::Generator().make(articles);
  // Every line but the status line and the "." line is one header.
  const int headers = static_cast<int>(std::count(reply.begin(), reply.end(), '\n')) - 2;
  // Static, so that it is removed also when a failure ends the program with exit().
  static const ScratchDir dir;
  Server server(reply, 2 * kRounds);

  const long rss_before = status_kib("VmRSS:");
  const bool peak_reset = reset_peak();
  Round best;
  double best_reference = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const Round r = run_ours(server.port(), dir.path(), articles, headers);
    if (i == 0) {
      best = r;
    } else {
      best.scan = std::min(best.scan, r.scan);
      best.save = std::min(best.save, r.save);
      best.load = std::min(best.load, r.load);
    }
    best_reference = std::min(best_reference, run_reference(server.port(), articles, reply.size()));
  }

  const double bytes_per_header =
      static_cast<double>(std::max(0L, best.peak_kib - rss_before)) * 1024.0 / headers;
  const double ours_rate = headers / best.scan;
  const double reference_rate = headers / best_reference;
  const double save_per_million = best.save * 1e6 / headers;
  const double load_per_million = best.load * 1e6 / headers;
  std::printf("input: %d XOVER lines, %.1f MB; %zu file sets, %d headers cached\n", headers,
              static_cast<double>(reply.size()) / 1e6, best.sets, best.saved);
  std::printf("scan_headers into file sets and cache: %.0f headers/s (goal >= 500000)\n",
              ours_rate);
  std::printf(
      "cache_save: %.3f s per million records; cache_read_file: %.3f s per million "
      "(goal: together < 1 s)\n",
      save_per_million, load_per_million);
  std::printf("peak memory during the scan: %.0f bytes per cached header (goal < 400)%s\n",
              bytes_per_header, peak_reset ? "" : " (peak not reset: upper bound)");
  std::printf("bench scan_cache: ours %.0f headers/s, recv loop %.0f headers/s, ratio %.3f\n",
              ours_rate, reference_rate, ours_rate / reference_rate);
  return 0;
}
