// The run shown in a terminal: status-window messages on standard output as they come, a
// one-line progress display on standard error when that is a terminal, and answers instead of
// questions (the trim list keeps the files that --select names).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "run/run_view.h"
#include "settings/run_settings.h"

namespace qel {

class CliView : public RunView {
 public:
  CliView(const RunSettings& settings, std::vector<std::string> selects, bool progress);

  void status_window_remove_front(std::size_t) override {}
  void status_window_append(std::string_view text) override;
  void message_box(std::string_view text) override;
  void set_status_line(std::string_view text) override;
  void set_percentage(std::string_view text) override;
  void set_rate(std::string_view text) override;
  void set_rate_timer(bool running) override;
  bool option_checked(OptionBox box) override;
  std::string target_directory() override { return settings_.target_directory; }
  bool show_trim_dialog(DownloadList& list, std::optional<std::string_view> caption) override;
  // Only Stop asks, and in a terminal Stop is Ctrl-C: always Yes.
  bool ask_yes_no(std::string_view, std::string_view) override { return true; }

  std::string status_line() {
    std::lock_guard lock(mutex_);
    return status_line_;
  }

  // Redraws the progress line (once a second).
  void draw_progress(const std::string& rate_text);
  void clear_progress();

 private:
  void clear_progress_locked();

  const RunSettings& settings_;
  std::vector<std::string> selects_;
  bool progress_;
  std::mutex mutex_;
  std::string status_line_;
  std::string percent_;
  std::string rate_;
  bool rate_timer_ = false;
  bool progress_shown_ = false;
};

}  // namespace qel
