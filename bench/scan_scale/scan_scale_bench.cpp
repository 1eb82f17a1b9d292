// How a whole header scan grows with the group: `qel-cli --list` against a loopback server
// whose group holds N generated overview lines (RAR volume sets with their PAR2 files, long
// yEnc subjects, message-ids, posters), first with an empty cache (XOVER, analysis, cache
// write: the wall clock of the whole process) and then again over the cache it wrote (cache
// read and analysis, nothing fetched). The reference is a bare loop that asks the same server
// for the same XOVER reply and only splits it into lines.
//
// Memory: the peak of RssAnon (anonymous resident memory: heap and stacks, not the page cache
// of files read or mapped) of the qel-cli process, sampled from /proc/<pid>/status every 5 ms
// while it runs, divided by N. The samples miss at most a 5 ms spike; ru_maxrss (all resident
// memory, file pages included) is printed beside it as an upper bound.
//
// usage: scan_scale_bench QEL_CLI DATA_DIR N [ROUNDS]
// The listing is generated once into DATA_DIR (about 330 bytes a header) and reused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback_listener.h"
#include "common/xover_generator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kGroup = "alt.binaries.scale";
// Articles per entry of the listing's offset index.
constexpr std::int64_t kIndexStep = 4096;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scan_scale_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the listing on disk ----

struct Listing {
  std::string path;
  std::int64_t articles = 0;  // the group's last article number
  std::int64_t lines = 0;     // headers: the generator leaves some numbers out
  std::uint64_t size = 0;
  // Byte offset of the first line whose article number is at least 1 + i * kIndexStep.
  std::vector<std::uint64_t> index;
};

Listing make_listing(const std::string& dir, std::int64_t articles) {
  Listing l;
  l.articles = articles;
  l.path = dir + "/xover-" + std::to_string(articles) + ".txt";
  const std::string index_path = dir + "/xover-" + std::to_string(articles) + ".idx";
  fs::create_directories(dir);
  if (fs::exists(index_path) && fs::exists(l.path)) {
    std::ifstream in(index_path, std::ios::binary);
    std::uint64_t v = 0;
    if (in.read(reinterpret_cast<char*>(&v), sizeof v)) l.lines = static_cast<std::int64_t>(v);
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) l.index.push_back(v);
    l.size = fs::file_size(l.path);
    if (!l.index.empty()) return l;
    l.index.clear();
  }
  std::fprintf(stderr, "scan_scale_bench: generating %lld overview lines into %s\n",
               static_cast<long long>(articles), l.path.c_str());
  std::FILE* out = std::fopen(l.path.c_str(), "wb");
  if (out == nullptr) fail("cannot write " + l.path);
  std::uint64_t written = 0;
  const auto flush = [&](std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const std::int64_t article = std::atoll(text.c_str() + at);
      while (static_cast<std::int64_t>(l.index.size()) * kIndexStep < article)
        l.index.push_back(written + at);
      ++l.lines;
      const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
      if (nl == nullptr) fail("generator wrote half a line");
      at = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) fail("write " + l.path);
    written += text.size();
    text.clear();
  };
  std::string buffer;
  qel::bench::Generator().stream(static_cast<int>(articles), buffer, flush);
  flush(buffer);
  if (std::fclose(out) != 0) fail("write " + l.path);
  std::ofstream idx(index_path, std::ios::binary);
  const auto lines = static_cast<std::uint64_t>(l.lines);
  idx.write(reinterpret_cast<const char*>(&lines), sizeof lines);
  idx.write(reinterpret_cast<const char*>(l.index.data()),
            static_cast<std::streamsize>(l.index.size() * sizeof(std::uint64_t)));
  l.size = written;
  return l;
}

// Byte offset of the first line whose article number is at least `a`; the end of the file
// past the last one.
std::uint64_t offset_of(const Listing& l, int fd, std::int64_t a) {
  if (a > l.articles) return l.size;
  if (a < 1) a = 1;
  const std::size_t slot = static_cast<std::size_t>((a - 1) / kIndexStep);
  if (slot >= l.index.size()) return l.size;
  std::uint64_t off = l.index[slot];
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size() - 1, static_cast<off_t>(off));
    if (n <= 0) return l.size;
    buf[static_cast<std::size_t>(n)] = '\0';
    std::size_t at = 0;
    for (;;) {
      const void* nl = std::memchr(buf.data() + at, '\n', static_cast<std::size_t>(n) - at);
      if (nl == nullptr) break;
      if (std::atoll(buf.data() + at) >= a) return off + at;
      at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    }
    if (at == 0) return l.size;
    off += at;
  }
}

// ---- the server ----

// Answers GROUP, XOVER a-b (the listing's lines a..b, sent with sendfile), MODE READER and
// QUIT; one thread per connection.
class Server {
 public:
  explicit Server(const Listing& listing) : listing_(listing) {
    if (!listener_.open()) fail(std::string("listen: ") + std::strerror(errno));
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
    for (auto& t : sessions_) t.join();
  }
  int port() const { return listener_.port; }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_.fd, nullptr, nullptr);
      if (fd < 0 || stop_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      sessions_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool send_range(int fd, int data, std::int64_t a, std::int64_t b) {
    if (!send_text(fd, "224 Overview information follows\r\n")) return false;
    if (b > listing_.articles) b = listing_.articles;
    if (a <= b) {
      off_t from = static_cast<off_t>(offset_of(listing_, data, a));
      const off_t to = static_cast<off_t>(offset_of(listing_, data, b + 1));
      while (from < to) {
        const ssize_t n = ::sendfile(fd, data, &from, static_cast<std::size_t>(to - from));
        if (n <= 0) return false;
      }
    }
    return send_text(fd, ".\r\n");
  }

  void serve(int fd) {
    const int data = ::open(listing_.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string in;
    char buf[4096];
    bool open = send_text(fd, "200 scale bench server ready\r\n");
    while (open) {
      const std::size_t nl = in.find('\n');
      if (nl == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      std::string line = in.substr(0, nl);
      in.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string upper = line;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      long long a = 0, b = 0;
      if (upper.rfind("GROUP ", 0) == 0) {
        const std::string n = std::to_string(listing_.articles);
        open = send_text(fd, "211 " + n + " 1 " + n + " " + line.substr(6) + "\r\n");
      } else if (std::sscanf(upper.c_str(), "XOVER %lld-%lld", &a, &b) == 2) {
        open = send_range(fd, data, a, b);
      } else if (upper == "QUIT") {
        send_text(fd, "205 bye\r\n");
        break;
      } else if (upper == "MODE READER") {
        open = send_text(fd, "200 reader\r\n");
      } else {
        open = send_text(fd, "500 what?\r\n");
      }
    }
    if (data >= 0) ::close(data);
    ::close(fd);
  }

  const Listing& listing_;
  qel::bench::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

// ---- the bare loop ----

// Connects, asks for the whole listing and splits the reply into lines: lines per second.
double bare_loop(int port, const Listing& l) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
  std::vector<char> buf(64 * 1024);
  std::string partial;
  std::int64_t lines = 0;
  bool greeted = false;
  const auto start = Clock::now();
  bool done = false;
  while (!done) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) fail("bare loop: reply cut short");
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) {
        partial.append(p, end);
        break;
      }
      const bool dot =
          partial.empty() ? (nl - p == 2 && p[0] == '.') : (partial == "." && nl - p == 1);
      partial.clear();
      ++lines;
      p = nl + 1;
      if (!greeted) {
        greeted = true;
        const std::string command = "XOVER 1-" + std::to_string(l.articles) + "\r\n";
        if (::send(fd, command.data(), command.size(), 0) != static_cast<ssize_t>(command.size()))
          fail("send");
      } else if (dot) {
        done = true;
      }
    }
  }
  const double seconds = seconds_since(start);
  ::close(fd);
  lines -= 3;  // greeting, status line, "."
  if (lines != l.lines) fail("bare loop read " + std::to_string(lines) + " lines");
  return static_cast<double>(lines) / seconds;
}

// ---- qel-cli ----

long rss_anon_kib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) {
      kib = std::atol(line + 8);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

struct CliRun {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of qel-cli
  long peak_anon_kib = 0;
  long maxrss_kib = 0;
  std::string found;  // the "Found N files" line
};

CliRun run_cli(const std::string& cli, const std::string& work, int port,
               const std::vector<std::string>& extra) {
  std::vector<std::string> args = {cli,
                                   "--settings",
                                   work + "/qel.ini",
                                   "--server",
                                   "127.0.0.1:" + std::to_string(port),
                                   "--group",
                                   kGroup,
                                   "--types",
                                   "mpg,jpg,avi,mp3,wav,gif,mov,zip,rar,wma,wmv,ogg",
                                   "--all",
                                   "--target",
                                   work + "/target",
                                   "--cache-dir",
                                   work + "/cache",
                                   "--no-compress",
                                   "--level",
                                   "0",
                                   "--max-header-mb",
                                   "1000000",
                                   "--list"};
  args.insert(args.end(), extra.begin(), extra.end());
  // SCAN_SCALE_WRAP="perf record -g -o FILE --" runs qel-cli under a profiler (the memory
  // figures are then the profiler's).
  if (const char* wrap = std::getenv("SCAN_SCALE_WRAP"); wrap != nullptr && *wrap != 0) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = wrap;; ++p) {
      if (*p == ' ' || *p == 0) {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*p == 0) break;
      } else {
        word += *p;
      }
    }
    args.insert(args.begin(), words.begin(), words.end());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = work + "/cli-out.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, (work + "/cli-err.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CliRun r;
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    fail("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  for (;;) {
    const long kib = rss_anon_kib(pid);
    r.peak_anon_kib = std::max(r.peak_anon_kib, kib);
    const pid_t w = ::wait4(pid, &status, WNOHANG, &usage);
    if (w == pid) break;
    if (w < 0) fail("wait4");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.seconds = seconds_since(start);
  r.maxrss_kib = usage.ru_maxrss;
  r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("qel-cli ended with status " + std::to_string(WEXITSTATUS(status)) + ", see " + work +
         "/cli-out.txt");
  }
  std::ifstream out(out_path);
  std::string line;
  while (std::getline(out, line)) {
    if (line.rfind("Found ", 0) == 0) r.found = line;
  }
  if (r.found.empty()) fail("qel-cli listed nothing, see " + out_path);
  return r;
}

struct Spread {
  std::vector<double> v;
  double median() const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[s.size() / 2];
  }
  double lo() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
  double hi() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

std::string size_name(std::int64_t n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

}  // namespace

// The relay of bench/download_wan in front of the server: every connection gets the round trip
// and its own rate cap, as a provider caps each connection.
struct Relay {
  pid_t pid = -1;
  int port = 0;
  Relay(const std::string& script, int server_port, const std::string& rtt_ms,
        const std::string& rate) {
    {
      qel::bench::LoopbackListener probe;  // a free port, handed on to the relay
      if (!probe.open()) fail("no free port for the relay");
      port = probe.port;
    }
    std::vector<std::string> args = {
        "python3", "-u", script, std::to_string(port), std::to_string(server_port), rtt_ms, rate};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      fail("cannot start the relay");
    }
    // Ready once it takes connections.
    for (int i = 0; i < 100; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fail("the relay did not come up");
  }
  ~Relay() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// SCAN_SCALE_RELAY=RELAY_SCRIPT: one scan over one connection and one over CONNECTIONS (4), both
// through the relay (SCAN_SCALE_RTT_MS 60, SCAN_SCALE_RATE_MB_S 10 a connection), empty cache.
int wan_main(const std::string& cli, const std::string& data_dir, std::int64_t n,
             const std::string& relay_script) {
  const auto env = [](const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr && *value != 0 ? value : otherwise);
  };
  const std::string connections = env("SCAN_SCALE_CONNECTIONS", "4");
  const Listing listing = make_listing(data_dir, n);
  Server server(listing);
  Relay relay(relay_script, server.port(), env("SCAN_SCALE_RTT_MS", "60"),
              env("SCAN_SCALE_RATE_MB_S", "10"));
  const std::string work = data_dir + "/work-wan";
  const auto headers = static_cast<double>(listing.lines);
  double rate[2] = {0, 0};
  std::string found[2];
  for (int i = 0; i < 2; ++i) {
    fs::remove_all(work);
    fs::create_directories(work + "/target");
    fs::create_directories(work + "/cache");
    const CliRun r = run_cli(cli, work, relay.port, {"--connections", i == 0 ? "1" : connections});
    rate[i] = headers / r.seconds;
    found[i] = r.found;
  }
  fs::remove_all(work);
  if (found[0] != found[1]) fail("one connection and several found different files");
  std::printf("scan_scale_wan %s: %lld headers, %s\n", size_name(n).c_str(),
              static_cast<long long>(listing.lines), found[0].c_str());
  std::printf(
      "bench scan_scale_wan: ours %.0f headers/s over %s connections, %.0f headers/s over "
      "one, ratio %.2f\n",
      rate[1], connections.c_str(), rate[0], rate[1] / rate[0]);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: scan_scale_bench QEL_CLI DATA_DIR N [ROUNDS] [CLI_OPTION...]");
  if (const char* relay = std::getenv("SCAN_SCALE_RELAY"); relay != nullptr && *relay != 0) {
    ::signal(SIGPIPE, SIG_IGN);
    return wan_main(fs::absolute(argv[1]).string(), fs::absolute(argv[2]).string(),
                    std::atoll(argv[3]), relay);
  }
  const std::string cli = fs::absolute(argv[1]).string();
  const std::string data_dir = fs::absolute(argv[2]).string();
  const std::int64_t n = std::atoll(argv[3]);
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  std::vector<std::string> extra(argv + std::min(argc, 5), argv + argc);
  if (n < 1 || n > 2000000000) fail("N out of range");
  ::signal(SIGPIPE, SIG_IGN);

  const Listing listing = make_listing(data_dir, n);
  Server server(listing);
  const std::string work = data_dir + "/work-" + size_name(n);
  const auto headers = static_cast<double>(listing.lines);

  Spread scan_rate, cached_rate, loop_rate, scan_bytes, cached_bytes, scan_cpu, cached_cpu;
  long scan_maxrss = 0;
  std::uint64_t cache_disk = 0;
  std::string found;
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(work);
    fs::create_directories(work + "/target");
    fs::create_directories(work + "/cache");
    const CliRun scan = run_cli(cli, work, server.port(), extra);
    cache_disk = 0;
    for (const auto& e : fs::directory_iterator(work + "/cache")) cache_disk += e.file_size();
    const CliRun cached = run_cli(cli, work, server.port(), extra);
    // The cached run also lists single-part posts under 100 lines, which a fetched header
    // would have dropped: the lists differ by those.
    found = scan.found + " (cached: " + cached.found + ")";
    scan_rate.v.push_back(headers / scan.seconds);
    scan_cpu.v.push_back(headers / scan.cpu_seconds);
    cached_cpu.v.push_back(headers / cached.cpu_seconds);
    cached_rate.v.push_back(headers / cached.seconds);
    scan_bytes.v.push_back(static_cast<double>(scan.peak_anon_kib) * 1024.0 / headers);
    cached_bytes.v.push_back(static_cast<double>(cached.peak_anon_kib) * 1024.0 / headers);
    scan_maxrss = std::max(scan_maxrss, scan.maxrss_kib);
    loop_rate.v.push_back(bare_loop(server.port(), listing));
  }
  // SCAN_SCALE_KEEP=1 leaves the last round's cache files and output in place.
  if (const char* keep = std::getenv("SCAN_SCALE_KEEP"); keep == nullptr || *keep != '1') {
    fs::remove_all(work);
  }

  const std::string name = size_name(n);
  std::printf("scan_scale %s: %lld headers, %.0f MB of overview, %s\n", name.c_str(),
              static_cast<long long>(listing.lines), static_cast<double>(listing.size) / 1e6,
              found.c_str());
  std::printf(
      "  qel-cli --list, empty cache: %.2fM headers/s (spread %.2f..%.2f over %d rounds), peak "
      "RssAnon %.1f bytes/header (%.1f..%.1f), ru_maxrss %.1f bytes/header\n",
      scan_rate.median() / 1e6, scan_rate.lo() / 1e6, scan_rate.hi() / 1e6, rounds,
      scan_bytes.median(), scan_bytes.lo(), scan_bytes.hi(),
      static_cast<double>(scan_maxrss) * 1024.0 / headers);
  std::printf(
      "  qel-cli --list, cached: %.2fM headers/s (%.2f..%.2f), peak RssAnon %.1f bytes/header "
      "(%.1f..%.1f)\n",
      cached_rate.median() / 1e6, cached_rate.lo() / 1e6, cached_rate.hi() / 1e6,
      cached_bytes.median(), cached_bytes.lo(), cached_bytes.hi());
  std::printf(
      "  per CPU second of qel-cli (less noisy on a shared machine): empty cache %.2fM "
      "headers/s (%.2f..%.2f), cached %.2fM headers/s (%.2f..%.2f)\n",
      scan_cpu.median() / 1e6, scan_cpu.lo() / 1e6, scan_cpu.hi() / 1e6, cached_cpu.median() / 1e6,
      cached_cpu.lo() / 1e6, cached_cpu.hi() / 1e6);
  std::printf("  cache on disk: %.1f bytes/header; bare loop %.2fM lines/s (%.2f..%.2f)\n",
              static_cast<double>(cache_disk) / headers, loop_rate.median() / 1e6,
              loop_rate.lo() / 1e6, loop_rate.hi() / 1e6);
  std::printf("bench scan_scale_%s: ours %.0f headers/s, bare loop %.0f lines/s, ratio %.3f\n",
              name.c_str(), scan_rate.median(), loop_rate.median(),
              scan_rate.median() / loop_rate.median());
  std::printf(
      "bench scan_scale_%s_cached: ours %.0f headers/s, bare loop %.0f lines/s, ratio %.3f\n",
      name.c_str(), cached_rate.median(), loop_rate.median(),
      cached_rate.median() / loop_rate.median());
  std::printf(
      "bench scan_scale_%s_memory: ours %.1f bytes/header, goal %d bytes/header, ratio %.3f\n",
      name.c_str(), scan_bytes.median(), n >= 100000000 ? 40 : 50,
      scan_bytes.median() / (n >= 100000000 ? 40.0 : 50.0));
  // As a test: SCAN_SCALE_MAX_BYTES fails the run when a scan held more a header than that.
  if (const char* most = std::getenv("SCAN_SCALE_MAX_BYTES"); most != nullptr && *most != 0) {
    const double limit = std::atof(most);
    if (std::max(scan_bytes.hi(), cached_bytes.hi()) > limit) {
      fail("more than " + std::string(most) + " bytes a header held");
    }
  }
  return 0;
}
