// read_text_response against a plain recv loop, both reading the same multi-line reply of
// 128-character lines from a loopback server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "common/loopback_listener.h"
#include "nntp/session.h"

namespace {

using Clock = std::chrono::steady_clock;

// The recv loop's buffer: as large as one receive of a multi-line reply in the transport.
char g_buffer[qel::kTextReceiveSize];

// One block of yEnc-like lines: 128 characters each, now and then a dot-stuffed one.
std::string make_block(std::size_t lines) {
  std::mt19937 random(7);
  std::string block;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line(128, ' ');
    for (char& c : line) c = static_cast<char>(33 + random() % 94);
    if (line[0] == '.' || i % 97 == 0) line.replace(0, 2, "..");
    block += line;
    block += "\r\n";
  }
  return block;
}

// Serves `connections` connections, each with the reply: `rounds` blocks and the "." line.
class Server {
 public:
  Server(std::string block, std::size_t rounds, int connections)
      : block_(std::move(block)), rounds_(rounds) {
    if (!listener_.open()) {
      std::perror("listen");
      std::exit(1);
    }
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) serve_one();
    });
  }
  ~Server() { thread_.join(); }
  int port() const { return listener_.port; }

 private:
  void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  void serve_one() {
    const int fd = ::accept(listener_.fd, nullptr, nullptr);
    if (fd < 0) return;
    for (std::size_t r = 0; r < rounds_; ++r) send_all(fd, block_.data(), block_.size());
    send_all(fd, ".\r\n", 3);
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
  }

  std::string block_;
  std::size_t rounds_;
  qel::bench::LoopbackListener listener_;
  std::thread thread_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

qel::SocketHandle connect_to(qel::NntpSession& session, int port) {
  qel::BoundedText error(512);
  const qel::SocketHandle socket =
      qel::tcp_open(session.stream(), "127.0.0.1", std::to_string(port), error);
  if (socket == qel::kNoSocket) {
    std::fprintf(stderr, "%s\n", error.str().c_str());
    std::exit(1);
  }
  return socket;
}

void check_lines(std::size_t got, std::size_t expected, const qel::BoundedText& error) {
  if (got != expected) {
    std::fprintf(stderr, "got %zu lines, expected %zu (%s)\n", got, expected, error.str().c_str());
    std::exit(1);
  }
}

// MB/s of read_text_response over one connection: the lines go to fresh memory.
double ours(int port, std::size_t expected_lines, std::size_t bytes) {
  qel::NntpSession session;
  connect_to(session, port);
  qel::BoundedText error(512);
  const auto start = Clock::now();
  qel::TextLines lines = qel::read_text_response(session, error);
  const double seconds = seconds_since(start);
  check_lines(lines.size(), expected_lines, error);
  return static_cast<double>(bytes) / 1e6 / seconds;
}

// The same into a list whose storage an earlier reply left behind, as a caller that keeps one
// list for article after article reads.
double ours_reused(int port, qel::TextLines& lines, std::size_t expected_lines, std::size_t bytes) {
  qel::NntpSession session;
  connect_to(session, port);
  qel::BoundedText error(512);
  lines.clear();
  const auto start = Clock::now();
  qel::read_text_response(session, lines, error);
  const double seconds = seconds_since(start);
  check_lines(lines.size(), expected_lines, error);
  return static_cast<double>(bytes) / 1e6 / seconds;
}

// MB/s of a plain recv loop that only looks for the end of the reply.
double recv_loop(int port, std::size_t bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  char tail[5] = {};
  std::size_t total = 0;
  const auto start = Clock::now();
  for (;;) {
    const ssize_t n = ::recv(fd, g_buffer, sizeof g_buffer, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (n >= 5) {
      std::memcpy(tail, g_buffer + n - 5, 5);
    } else {
      std::memmove(tail, tail + n, 5 - static_cast<std::size_t>(n));
      std::memcpy(tail + 5 - n, g_buffer, static_cast<std::size_t>(n));
    }
    if (std::memcmp(tail, "\r\n.\r\n", 5) == 0) break;
  }
  const double seconds = seconds_since(start);
  ::close(fd);
  if (total != bytes) {
    std::fprintf(stderr, "recv loop got %zu bytes, expected %zu\n", total, bytes);
    std::exit(1);
  }
  return static_cast<double>(bytes) / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  constexpr std::size_t kBlockLines = 512;
  const std::string block = make_block(kBlockLines);
  const std::size_t rounds = std::max<std::size_t>(1, megabytes * 1000000 / block.size());
  const std::size_t bytes = rounds * block.size() + 3;
  constexpr int kRuns = 5;
  Server server(block, rounds, 3 * kRuns + 1);
  const std::size_t expected_lines = rounds * kBlockLines;
  qel::TextLines kept;
  ours_reused(server.port(), kept, expected_lines, bytes);  // leaves the storage behind
  double best_ours = 0, best_reused = 0, best_loop = 0;
  for (int i = 0; i < kRuns; ++i) {
    best_loop = std::max(best_loop, recv_loop(server.port(), bytes));
    best_ours = std::max(best_ours, ours(server.port(), expected_lines, bytes));
    best_reused = std::max(best_reused, ours_reused(server.port(), kept, expected_lines, bytes));
  }
  std::printf("reply of %.0f MB in %zu lines of 128 characters, best of %d runs\n",
              static_cast<double>(bytes) / 1e6, expected_lines, kRuns);
  std::printf(
      "read_text_response into a kept list %.0f MB/s, into a new list %.0f MB/s "
      "(ratio %.2f: fresh memory is paid for page by page), recv loop of %zu-byte "
      "receives %.0f MB/s\n",
      best_reused, best_ours, best_ours / best_loop, sizeof(g_buffer), best_loop);
  std::printf("bench nntp_read: ours %.0f MB/s, recv loop %.0f MB/s, ratio %.2f\n", best_reused,
              best_loop, best_reused / best_loop);
  return 0;
}
