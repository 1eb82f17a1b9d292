#include "run/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "run/run_view.h"

namespace qel {

namespace {
constexpr const char* kLogNames[] = {"dadezar.txt", "dadezar-1.txt", "dadezar-2.txt"};
}

RunLog::RunLog(RunView* view, std::function<int()> level, std::filesystem::path directory)
    : view_(view), level_(std::move(level)), directory_(std::move(directory)) {}

void RunLog::rotate_and_open() {
  const auto path = [&](int i) { return directory_ / kLogNames[i]; };
  std::error_code ec;
  // A name counts as there whatever stands under it, a dangling link included: each is moved
  // or removed itself, never what it points to.
  const auto there = [&](int i) {
    return std::filesystem::exists(std::filesystem::symlink_status(path(i), ec));
  };
  // Each step is tried on its own; failed deletes and renames do not stop the open.
  if (there(2)) std::filesystem::remove(path(2), ec);
  if (there(1)) std::filesystem::rename(path(1), path(2), ec);
  if (there(0)) std::filesystem::rename(path(0), path(1), ec);
  // Made new, as the decoders make their outputs: a link or a pipe planted under the name
  // makes the open fail instead of sending the log elsewhere.
  const int fd =
      ::open(path(0).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) ::close(fd);
  }
  if (!file_) {
    std::string message = "Cannot open dadezar.txt (";
    message += std::strerror(errno);
    message += ")\r\n";
    open_failed_ = true;
    if (view_ != nullptr) view_->message_box(message);
  }
}

void RunLog::append(std::string_view text) {
  if (text.empty()) return;
  if (level_ && level_() > 0) {
    if (!file_ && !open_failed_) rotate_and_open();
    if (file_) {
      std::fwrite(text.data(), 1, text.size(), file_.get());
      if (!ends_in_line_end(text)) std::fwrite("\r\n", 1, 2, file_.get());
      std::fflush(file_.get());
    }
  }
  window_.add(text, view_);
}

void RunLog::log_direct(std::string_view text) {
  if (file_) std::fwrite(text.data(), 1, text.size(), file_.get());
}

void RunLog::close() {
  file_.reset();
  open_failed_ = false;
}

void RunLog::clear_status_window() {
  window_.clear(view_);
}

}  // namespace qel
