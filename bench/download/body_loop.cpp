// The limit of one connection: BODY for every message-id of a list, one after the other, each
// reply read to its "." line and thrown away. Prints the bytes received and the seconds taken.
// With OUTPUT_FILE each reply is also written there as received, to show what one copy of the
// bytes into a file costs on top.
// usage: download_body_loop PORT IDS_FILE [OUTPUT_FILE]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "body loop: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

bool send_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one reply: the status line alone (multi_line false) or up to the "\r\n.\r\n" that ends
// a multi-line reply. Only one command is outstanding, so the end of a reply is the end of
// what was received. Returns the bytes read, or -1; `code` gets the reply's first three bytes.
long read_reply(int fd, std::vector<char>& buffer, bool multi_line, char (&code)[4], int out = -1) {
  long total = 0;
  std::memset(code, 0, sizeof code);
  char tail[5] = {};  // the last bytes seen, for an end marker split across reads
  std::size_t tail_size = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return -1;
    if (total == 0) {
      std::memcpy(code, buffer.data(), std::min<std::size_t>(3, n));
      if (code[0] != '2') multi_line = false;  // a refusal is one line
    }
    total += n;
    if (out >= 0 && ::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) fail("write");
    const char* data = buffer.data();
    const std::size_t size = static_cast<std::size_t>(n);
    const char* marker = multi_line ? "\r\n.\r\n" : "\r\n";
    const std::size_t marker_size = multi_line ? 5 : 2;
    // The last marker_size bytes of tail + data.
    char last[5];
    std::size_t have = 0;
    if (size >= marker_size) {
      std::memcpy(last, data + size - marker_size, marker_size);
      have = marker_size;
    } else {
      const std::size_t from_tail = std::min(tail_size, marker_size - size);
      std::memcpy(last, tail + tail_size - from_tail, from_tail);
      std::memcpy(last + from_tail, data, size);
      have = from_tail + size;
    }
    if (have == marker_size && std::memcmp(last, marker, marker_size) == 0) return total;
    std::memcpy(tail, last, have);
    tail_size = have;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: download_body_loop PORT IDS_FILE [OUTPUT_FILE]\n");
    return 2;
  }
  std::vector<std::string> ids;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  std::vector<char> buffer(kBufferSize);

  const auto start = std::chrono::steady_clock::now();
  const int out = argc == 4 ? ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (argc == 4 && out < 0) fail("open");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect");
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char code[4];
  if (read_reply(fd, buffer, false, code) < 0) fail("greeting");

  long long bytes = 0;
  for (const auto& id : ids) {
    if (!send_all(fd, "BODY " + id + "\r\n")) fail("send");
    const long n = read_reply(fd, buffer, true, code, out);
    if (n < 0) fail("receive");
    if (std::strcmp(code, "222") != 0) {
      std::fprintf(stderr, "body loop: BODY %s refused\n", id.c_str());
      return 1;
    }
    bytes += n;
  }
  send_all(fd, "QUIT\r\n");
  ::close(fd);
  if (out >= 0 && ::close(out) != 0) fail("close");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld %.6f %zu\n", bytes, seconds, ids.size());
  return 0;
}
