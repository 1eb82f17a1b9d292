#include "run/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/message_format.h"
#include "run/run_view.h"

namespace qel {

namespace {
constexpr const char* kLogNames[] = {"dadezar.txt", "dadezar-1.txt", "dadezar-2.txt"};
}

// Takes the status window's changes for later delivery.
class RunLog::Recorder final : public RunView {
 public:
  explicit Recorder(std::vector<ViewCall>& calls) : calls_(calls) {}
  void status_window_remove_front(std::size_t count) override {
    calls_.push_back({ViewCall::Kind::remove_front, count, {}});
  }
  void status_window_append(std::string_view text) override {
    calls_.push_back({ViewCall::Kind::append, 0, std::string(text)});
  }
  void message_box(std::string_view text) override {
    calls_.push_back({ViewCall::Kind::message_box, 0, std::string(text)});
  }

 private:
  std::vector<ViewCall>& calls_;
};

RunLog::RunLog(RunView* view, std::function<int()> level, std::filesystem::path directory)
    : view_(view), level_(std::move(level)), directory_(std::move(directory)) {
  direct_write_ = [this](std::string_view text) { log_direct(text); };
  direct_stream_ = open_hook_file(&direct_write_);
}

RunLog::~RunLog() = default;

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
    message += systemErrorText(errno);
    message += ")\r\n";
    open_failed_ = true;
    pending_.push_back({ViewCall::Kind::message_box, 0, std::move(message)});
  }
}

void RunLog::append_locked(std::string_view text) {
  if (level_ && level_() > 0) {
    if (!file_ && !open_failed_) rotate_and_open();
    if (file_) {
      std::fwrite(text.data(), 1, text.size(), file_.get());
      if (!ends_in_line_end(text)) std::fwrite("\r\n", 1, 2, file_.get());
      std::fflush(file_.get());
    }
  }
  Recorder recorder(pending_);
  window_.add(text, &recorder);
}

bool RunLog::append(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (text.empty()) return true;
    append_locked(text);
  }
  deliver();
  return true;
}

void RunLog::deliver() {
  std::unique_lock lock(mutex_);
  if (delivering_) return;  // that thread carries out ours too, in order
  delivering_ = true;
  while (!pending_.empty()) {
    std::vector<ViewCall> calls;
    calls.swap(pending_);
    lock.unlock();
    if (view_ != nullptr) {
      for (const auto& call : calls) {
        switch (call.kind) {
          case ViewCall::Kind::remove_front:
            view_->status_window_remove_front(call.count);
            break;
          case ViewCall::Kind::append:
            view_->status_window_append(call.text);
            break;
          case ViewCall::Kind::message_box:
            view_->message_box(call.text);
            break;
        }
      }
    }
    lock.lock();
  }
  delivering_ = false;
}

std::FILE* RunLog::log_file() const {
  std::lock_guard lock(mutex_);
  return file_ && !stopped_ ? direct_stream_.get() : nullptr;
}

void RunLog::write_direct_locked(std::string_view text) {
  if (file_) std::fwrite(text.data(), 1, text.size(), file_.get());
}

void RunLog::log_direct(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!stopped_) write_direct_locked(text);
}

void RunLog::stop(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_ && !line.empty()) append_locked(line);
    stopped_ = true;
  }
  deliver();
}

void RunLog::stop_closing(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!stopped_) write_direct_locked(line);
  stopped_ = true;
  file_.reset();
  open_failed_ = false;
}

void RunLog::start() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

void RunLog::close() {
  std::lock_guard lock(mutex_);
  file_.reset();
  open_failed_ = false;
}

void RunLog::clear_status_window() {
  {
    std::lock_guard lock(mutex_);
    Recorder recorder(pending_);
    window_.clear(&recorder);
  }
  deliver();
}

void RunLog::show(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    Recorder recorder(pending_);
    window_.add(text, &recorder);
  }
  deliver();
}

}  // namespace qel
