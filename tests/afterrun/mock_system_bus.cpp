#include "afterrun/mock_system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace qel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads one line (without its end) before the deadline; false at the end or on time-out.
bool read_line(int fd, std::string& buffer, std::string& line, Clock::time_point deadline) {
  for (;;) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

MockSystemBus::MockSystemBus(const std::vector<std::string>& options) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> argv{QEL_DBUS_PYTHON, QEL_MOCK_SYSTEM_BUS};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;  // built before the fork: the child only calls exec
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A process group of its own, so the bus and the mocks go with the helper.
    ::setpgid(0, 0);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_helper_ = in[1];
  from_helper_ = out[0];
  if (pid_ < 0) return;
  ::setpgid(pid_, pid_);
  std::string line;
  if (read_line(from_helper_, buffer_, line, Clock::now() + std::chrono::seconds(30)) &&
      line.starts_with("ADDRESS ")) {
    address_ = line.substr(8);
  }
}

std::vector<std::string> MockSystemBus::finish() {
  std::vector<std::string> calls;
  if (to_helper_ >= 0) {
    ::close(to_helper_);
    to_helper_ = -1;
  }
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (from_helper_ >= 0 && read_line(from_helper_, buffer_, line, deadline)) {
    if (line.starts_with("CALL ")) calls.push_back(line.substr(5));
  }
  stop();
  return calls;
}

void MockSystemBus::stop() {
  if (to_helper_ >= 0) ::close(to_helper_);
  if (from_helper_ >= 0) ::close(from_helper_);
  to_helper_ = from_helper_ = -1;
  if (pid_ > 0) {
    // Whatever of the group is still running (a helper that did not end in time).
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

MockSystemBus::~MockSystemBus() {
  stop();
}

}  // namespace qel::test
