#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxLine = 64 * 1024;

class FdCloser {
 public:
  explicit FdCloser(int fd = -1) : fd_(fd) {}
  ~FdCloser() { reset(); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Splits output into lines at "\n" and "\r".
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n' || c == '\r') {
        flush();
      } else {
        line_ += c;
        if (line_.size() >= kMaxLine) flush();
      }
    }
  }
  void flush() {
    if (!line_.empty() && sink_) sink_(line_);
    line_.clear();
  }

 private:
  const std::function<void(std::string_view)>& sink_;
  std::string line_;
};

// Reads what the pipe holds now; false at its end.
bool drain(int fd, LineSplitter& lines) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      lines.feed(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void setResult(int status, ChildProcessResult& result) {
  if (WIFEXITED(status)) {
    result.outcome = ChildOutcome::Exited;
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.outcome = ChildOutcome::Signalled;
    result.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
}

// Ends the child's process group, gently first, and reaps the child.
void endGroup(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(-pid, SIGTERM);
  const auto until = Clock::now() + grace;
  int status = 0;
  while (Clock::now() < until) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      ::kill(-pid, SIGKILL);  // whatever it started goes with it
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int spawn(const ChildProcessOptions& options, int outputFd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
  // Its own process group, so that stopping it reaches what it starts; default signal
  // handling and no blocked signals, whatever this process has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string& program = options.program;
  const auto slash = program.rfind('/');
  std::vector<std::string> args;
  args.push_back(slash == std::string::npos ? program : program.substr(slash + 1));
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int error =
      program.find('/') == std::string::npos
          ? ENOENT
          : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

int run_child_process(const ChildProcessOptions& options, ChildProcessResult& result) {
  result = ChildProcessResult{};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.error = errno;
    return -1;
  }
  FdCloser readEnd(fds[0]), writeEnd(fds[1]);
  pid_t pid = -1;
  if (const int error = spawn(options, writeEnd.get(), pid); error != 0) {
    result.error = error;
    return -1;
  }
  writeEnd.reset();
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  LineSplitter lines(options.on_line);
  const auto deadline = Clock::now() + options.timeout;
  bool pipeOpen = true;
  const int interval =
      static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, options.poll_interval.count()));
  for (;;) {
    if (pipeOpen) {
      pollfd p{readEnd.get(), POLLIN, 0};
      if (::poll(&p, 1, interval) > 0) pipeOpen = drain(readEnd.get(), lines);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (pipeOpen) drain(readEnd.get(), lines);
      lines.flush();
      setResult(status, result);
      return 0;
    }
    const bool cancelled = options.cancelled && options.cancelled();
    const bool late = options.timeout.count() > 0 && Clock::now() >= deadline;
    if (cancelled || late) {
      endGroup(pid, options.kill_grace);
      if (pipeOpen) drain(readEnd.get(), lines);
      lines.flush();
      result.outcome = cancelled ? ChildOutcome::Cancelled : ChildOutcome::TimedOut;
      return -1;
    }
  }
}

std::string find_program_on_path(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  while (true) {
    const auto colon = path_value.find(':');
    const std::string_view dir = path_value.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate.append(name);
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return {};
    path_value.remove_prefix(colon + 1);
  }
}

}  // namespace qel
