// The run's side of the view. Once the window is closing, calls from the run no longer reach
// the view and get the answers of a window that is gone (unchecked boxes, No, Cancel), so a
// worker that is still finishing never waits for a window thread that is waiting for it.
#pragma once

#include <atomic>

#include "run/run_view.h"

namespace qel {

class ViewGuard final : public RunView {
 public:
  explicit ViewGuard(RunView& view) : view_(view) {}

  void close() { closed_ = true; }
  bool closed() const { return closed_; }

  void status_window_remove_front(std::size_t count) override {
    if (!closed_) view_.status_window_remove_front(count);
  }
  void status_window_append(std::string_view text) override {
    if (!closed_) view_.status_window_append(text);
  }
  void message_box(std::string_view text) override {
    if (!closed_) view_.message_box(text);
  }
  void set_status_line(std::string_view text) override {
    if (!closed_) view_.set_status_line(text);
  }
  void set_percentage(std::string_view text) override {
    if (!closed_) view_.set_percentage(text);
  }
  void set_progress(int position) override {
    if (!closed_) view_.set_progress(position);
  }
  void set_rate(std::string_view text) override {
    if (!closed_) view_.set_rate(text);
  }
  void set_rate_timer(bool on) override {
    if (!closed_) view_.set_rate_timer(on);
  }
  bool option_checked(OptionBox box) override { return !closed_ && view_.option_checked(box); }
  std::string target_directory() override {
    return closed_ ? std::string() : view_.target_directory();
  }
  void set_run_controls(bool running) override {
    if (!closed_) view_.set_run_controls(running);
  }
  void enable_retrim(bool enabled) override {
    if (!closed_) view_.enable_retrim(enabled);
  }
  bool show_trim_dialog(DownloadList& list, std::optional<std::string_view> caption) override {
    return !closed_ && view_.show_trim_dialog(list, caption);
  }
  void set_trim_files(std::shared_ptr<const NzbDocument> files) override {
    if (!closed_) view_.set_trim_files(std::move(files));
  }
  bool ask_yes_no(std::string_view text, std::string_view caption) override {
    return !closed_ && view_.ask_yes_no(text, caption);
  }
  void perform_exit() override {
    if (!closed_) view_.perform_exit();
  }

 private:
  RunView& view_;
  std::atomic<bool> closed_{false};
};

}  // namespace qel
