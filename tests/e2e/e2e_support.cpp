#include "e2e/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <random>

#include "support/test_config.h"

namespace qel::test {

namespace {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string read_reply_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  Fd out_write{out_pipe[1]}, err_write{err_pipe[1]};
  out_ = out_pipe[0];
  err_ = err_pipe[0];

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void ChildProcess::send_signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

ProcessResult ChildProcess::finish(std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (pid_ <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;  // ignored by poll from now on
        --open_pipes;
      }
    }
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid_, &status, 0, &usage) == pid_) result.peak_rss_kb = usage.ru_maxrss;
  pid_ = -1;
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ChildProcess child(argv);
  return child.finish(timeout);
}

GroupInfo group_info(int port, std::string_view group) {
  GroupInfo info;
  Fd fd{connect_loopback(port)};
  if (fd.fd < 0 || !read_reply_line(fd.fd).starts_with("200")) return info;
  const std::string command = "GROUP " + std::string(group) + "\r\n";
  if (::write(fd.fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
    return info;
  }
  const std::string reply = read_reply_line(fd.fd);
  std::int64_t code = 0, count = 0, first = 0, last = 0;
  if (std::sscanf(reply.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &code, &count,
                  &first, &last) == 4 &&
      code == 211) {
    info = GroupInfo{count, first, last};
  }
  const std::string quit = "QUIT\r\n";
  [[maybe_unused]] const ssize_t sent = ::write(fd.fd, quit.data(), quit.size());
  return info;
}

std::string raw_reply(int port, const std::string& command) {
  Fd fd{connect_loopback(port)};
  if (fd.fd < 0 || !read_reply_line(fd.fd).starts_with("200")) return {};
  const std::string line = command + "\r\n";
  if (::write(fd.fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  std::string reply;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
    const bool multi = reply.starts_with("220") || reply.starts_with("222");
    if (!multi && reply.find("\r\n") != std::string::npos) break;
    if (multi && reply.ends_with("\r\n.\r\n")) break;
  }
  const std::string quit = "QUIT\r\n";
  [[maybe_unused]] const ssize_t sent = ::write(fd.fd, quit.data(), quit.size());
  return reply;
}

std::string post_articles(int port, const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> argv = {"python3", std::string(kInn2ScriptDir) + "/post-article.py",
                                   "-p", std::to_string(port)};
  for (const auto& f : files) argv.push_back(f.string());
  const ProcessResult r = run_process(argv, std::chrono::seconds(30));
  if (r.exit_code == 0) return {};
  return "post-article.py failed (" + std::to_string(r.exit_code) + "): " + r.out + r.err;
}

std::string make_article(std::string_view group, std::string_view subject,
                         std::string_view message_id, std::string_view body) {
  std::string text = "From: E2E Poster <e2e@example.com>\n";
  text += "Newsgroups: " + std::string(group) + "\n";
  text += "Subject: " + std::string(subject) + "\n";
  text += "Message-ID: " + std::string(message_id) + "\n\n";
  text += body;
  return text;
}

std::string unique_token() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lx%x", static_cast<unsigned long>(std::time(nullptr)),
                static_cast<unsigned>(::getpid()));
  return buf;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> lines_starting(std::string_view text, std::string_view prefix) {
  std::vector<std::string> found;
  for (auto& line : lines_of(text)) {
    if (line.starts_with(prefix)) found.push_back(std::move(line));
  }
  return found;
}

std::string seeded_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(gen() & 0xff);
  return bytes;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qel::test
