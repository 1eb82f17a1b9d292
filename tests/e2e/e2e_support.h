// Helpers for the end-to-end tests: qel-cli run as a child process, articles posted to the test
// news server, and a few raw NNTP look-ups to know what the server holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the child was killed or did not start
  bool timed_out = false;
  std::string out;
  std::string err;
  long peak_rss_kb = -1;  // the child's largest resident set, when it was reaped
};

// A child started from argv[0] with the arguments, no standard input and both outputs
// captured. A child still running when the object goes is killed.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void send_signal(int signal) const;
  // Collects both outputs until the child closes them and reaps it; a child still running
  // after the time-out is killed.
  ProcessResult finish(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Runs argv as a ChildProcess to its end.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// The numbers of a GROUP reply: count, first, last; all -1 when the group cannot be selected.
struct GroupInfo {
  std::int64_t count = -1;
  std::int64_t first = -1;
  std::int64_t last = -1;
};
GroupInfo group_info(int port, std::string_view group);

// Posts raw article files (headers, blank line, body) over one connection; an error text, or
// empty when all were accepted.
std::string post_articles(int port, const std::vector<std::filesystem::path>& files);

// The server's whole reply to one command (an ARTICLE or BODY: status line, lines and "."
// line, as sent), on a connection of its own; empty when the server cannot be reached.
std::string raw_reply(int port, const std::string& command);

// A raw article with the headers the server needs.
std::string make_article(std::string_view group, std::string_view subject,
                         std::string_view message_id, std::string_view body);

// Text unique to this test process, for message-ids and names.
std::string unique_token();

// Lines of a text (split at LF, a CR before it dropped).
std::vector<std::string> lines_of(std::string_view text);

// The lines that begin with the prefix.
std::vector<std::string> lines_starting(std::string_view text, std::string_view prefix);

// Bytes that look random but are the same on every run.
std::string seeded_bytes(std::size_t size, std::uint32_t seed);

// A TCP port on 127.0.0.1 bound but not listening: every connect is refused. The port is held
// while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qel::test
