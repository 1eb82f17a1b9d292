// Starting another program without a shell: an argument vector, a working directory, its
// standard output and error read through one pipe line by line, bounded by a time-out and a
// cancel check polled while it runs. Stopping ends its whole process group and reaps it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct ChildProcessOptions {
  std::string program;                   // a path with a "/" (see find_program_on_path)
  std::vector<std::string> arguments;    // after argv[0], which is the program's last name part
  std::string working_directory;         // empty: the caller's
  std::chrono::milliseconds timeout{0};  // 0: none
  std::function<bool()> cancelled;
  // Each line of output; lines end at "\n" or "\r" (progress is often redrawn with "\r"),
  // empty ones are not passed on, and a very long one is passed on in pieces.
  std::function<void(std::string_view line)> on_line;
  std::chrono::milliseconds poll_interval{100};
  // After SIGTERM, how long the program may take to end before SIGKILL.
  std::chrono::milliseconds kill_grace{2000};
};

enum class ChildOutcome { Exited, Signalled, TimedOut, Cancelled, NotStarted };

struct ChildProcessResult {
  ChildOutcome outcome = ChildOutcome::NotStarted;
  int exit_code = -1;  // Exited: its status; Signalled: the signal
  int error = 0;       // NotStarted: the errno (ENOENT when the program is not there)
};

// 0 when the program ran and ended by itself (whatever its exit code), -1 otherwise.
int run_child_process(const ChildProcessOptions& options, ChildProcessResult& result);

// The first executable file called name in the absolute directories of path_value (a PATH
// text); empty when there is none. Relative entries (and empty ones, which mean ".") are
// passed over: they would find a program in whatever directory the child starts in, such as
// a download's target directory.
std::string find_program_on_path(std::string_view name, std::string_view path_value);

}  // namespace qel
