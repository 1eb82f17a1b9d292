/*
 * Checks that CliView scrubs status text for a terminal by capturing what it writes to standard
 * output through a pipe swapped in for file descriptor 1.
 */
#include "cli/cli_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qel {
namespace {

// What the view writes to standard output while `write` runs.
template <class Write>
std::string captured_stdout(Write write) {
  // Flushing before and after the swap keeps earlier buffered output out of the capture and pushes
  // the view's output into the pipe.
  std::fflush(stdout);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  write();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // The read reaches end of file only because both write ends, the pipe's own and the dup on
  // descriptor 1, were closed above.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  return out;
}

TEST(CliView, TerminalGetsPlainLineEndsAndNoControlCharacters) {
  RunSettings settings;
  CliView view(settings, {}, false);
  const std::string out = captured_stdout([&] {
    view.status_window_append("Creating \"a\x1b[2Jb\x07.bin\"\r\n");
    view.status_window_append("col\tumn\r\nbare\rcr\x7f\n");
  });
  // CR LF and a lone LF become LF and tabs stay, while escape, bell, a lone CR and DEL each become
  // '?'.
  EXPECT_EQ(out, "Creating \"a?[2Jb?.bin\"\ncol\tumn\nbare?cr?\n");
}

}  // namespace
}  // namespace qel
