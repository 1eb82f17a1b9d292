#include "cli/cli_view.h"

#include <fnmatch.h>

namespace qel {

namespace {

// Subjects, names and replies come from the server: their control characters (an escape
// sequence, say) must not drive the user's terminal. The log file keeps the bytes as they were.
char terminal_safe(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7f ? '?' : c;
}

}  // namespace

CliView::CliView(const RunSettings& settings, std::vector<std::string> selects, bool progress)
    : settings_(settings), selects_(std::move(selects)), progress_(progress) {}

void CliView::clear_progress_locked() {
  if (progress_shown_) {
    std::fputs("\r\033[K", stderr);
    progress_shown_ = false;
  }
}

void CliView::clear_progress() {
  std::lock_guard lock(mutex_);
  clear_progress_locked();
}

void CliView::status_window_append(std::string_view text) {
  std::lock_guard lock(mutex_);
  clear_progress_locked();
  // Terminal lines end in a line feed alone. Written into room made up front: a printed list
  // passes here a block at a time, megabytes in all.
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out[size++] = terminal_safe(text[i]);
  }
  std::fwrite(out.data(), 1, size, stdout);
  std::fflush(stdout);
}

void CliView::message_box(std::string_view text) {
  std::lock_guard lock(mutex_);
  clear_progress_locked();
  std::string shown(text);
  for (char& c : shown) c = terminal_safe(c);
  std::fprintf(stderr, "qel-cli: %s\n", shown.c_str());
}

void CliView::set_status_line(std::string_view text) {
  std::lock_guard lock(mutex_);
  status_line_ = text;
}

void CliView::set_percentage(std::string_view text) {
  std::lock_guard lock(mutex_);
  percent_ = text;
}

void CliView::set_rate(std::string_view text) {
  std::lock_guard lock(mutex_);
  rate_ = text;
}

void CliView::set_rate_timer(bool running) {
  std::lock_guard lock(mutex_);
  rate_timer_ = running;
}

bool CliView::option_checked(OptionBox box) {
  switch (box) {
    case OptionBox::join_binary_split:
      return settings_.join_binary_split;
    case OptionBox::trim_filelist:
      return settings_.trim_filelist || !selects_.empty();
    case OptionBox::retrim_filelist:
      return false;  // nobody to offer the list to again
    case OptionBox::delete_failed_files:
      return settings_.delete_failed_files;
    case OptionBox::disconnect_dialup:
      return settings_.disconnect_dialup;
    case OptionBox::shutdown_computer:
      return settings_.shutdown_computer;
  }
  return false;
}

bool CliView::show_trim_dialog(DownloadList& list, std::optional<std::string_view>) {
  if (selects_.empty()) return true;
  for (auto& entry : list) {
    if (!entry.shown()) continue;
    const std::string name(entry.name());
    bool wanted = false;
    for (const auto& pattern : selects_) {
      wanted = wanted || ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    }
    if (!wanted) entry.set_kept(false);
  }
  return true;
}

void CliView::draw_progress(const std::string& rate_text) {
  if (!progress_) return;
  std::lock_guard lock(mutex_);
  if (rate_timer_) rate_ = rate_text;
  std::string line = status_line_;
  if (!percent_.empty()) line += "  " + percent_;
  if (!rate_.empty()) line += "  " + rate_;
  if (line.size() > 150) line.resize(150);
  for (char& c : line) c = terminal_safe(c);
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

}  // namespace qel
