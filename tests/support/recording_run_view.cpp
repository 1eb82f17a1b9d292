#include "support/recording_run_view.h"

namespace qel::test {

void RecordingRunView::status_window_remove_front(std::size_t count) {
  std::lock_guard lock(mutex_);
  status_window_.erase(0, count);
}

void RecordingRunView::status_window_append(std::string_view text) {
  std::lock_guard lock(mutex_);
  status_window_.append(text);
}

void RecordingRunView::message_box(std::string_view text) {
  std::lock_guard lock(mutex_);
  message_boxes_.emplace_back(text);
}

void RecordingRunView::set_status_line(std::string_view text) {
  std::lock_guard lock(mutex_);
  status_line_ = text;
}

void RecordingRunView::set_progress(int position) {
  std::lock_guard lock(mutex_);
  progress_ = position;
}

bool RecordingRunView::option_checked(OptionBox box) {
  std::lock_guard lock(mutex_);
  const auto it = options_.find(box);
  return it != options_.end() && it->second;
}

std::string RecordingRunView::target_directory() {
  std::lock_guard lock(mutex_);
  return target_;
}

void RecordingRunView::set_run_controls(bool running) {
  std::lock_guard lock(mutex_);
  run_controls_.push_back(running);
}

void RecordingRunView::enable_retrim(bool enabled) {
  std::lock_guard lock(mutex_);
  retrim_.push_back(enabled);
}

bool RecordingRunView::show_trim_dialog(DownloadList& list,
                                        std::optional<std::string_view> caption) {
  std::function<bool(DownloadList&, const std::string&)> answer;
  const std::string text(caption.value_or(""));
  {
    std::lock_guard lock(mutex_);
    trim_captions_.push_back(text);
    answer = trim_answer_;
  }
  return answer ? answer(list, text) : true;
}

bool RecordingRunView::ask_yes_no(std::string_view text, std::string_view) {
  std::function<bool(const std::string&)> answer;
  {
    std::lock_guard lock(mutex_);
    answer = question_answer_;
  }
  return answer ? answer(std::string(text)) : false;
}

void RecordingRunView::perform_exit() {
  std::lock_guard lock(mutex_);
  ++exits_;
}

void RecordingRunView::set_option(OptionBox box, bool checked) {
  std::lock_guard lock(mutex_);
  options_[box] = checked;
}

void RecordingRunView::set_target_directory(std::string directory) {
  std::lock_guard lock(mutex_);
  target_ = std::move(directory);
}

void RecordingRunView::on_trim_dialog(std::function<bool(DownloadList&, const std::string&)> f) {
  std::lock_guard lock(mutex_);
  trim_answer_ = std::move(f);
}

void RecordingRunView::on_question(std::function<bool(const std::string&)> answer) {
  std::lock_guard lock(mutex_);
  question_answer_ = std::move(answer);
}

std::string RecordingRunView::status_window() const {
  std::lock_guard lock(mutex_);
  return status_window_;
}

std::vector<std::string> RecordingRunView::message_boxes() const {
  std::lock_guard lock(mutex_);
  return message_boxes_;
}

std::string RecordingRunView::status_line() const {
  std::lock_guard lock(mutex_);
  return status_line_;
}

std::vector<std::string> RecordingRunView::trim_captions() const {
  std::lock_guard lock(mutex_);
  return trim_captions_;
}

std::vector<bool> RecordingRunView::run_controls() const {
  std::lock_guard lock(mutex_);
  return run_controls_;
}

std::vector<bool> RecordingRunView::retrim_enabled() const {
  std::lock_guard lock(mutex_);
  return retrim_;
}

int RecordingRunView::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

int RecordingRunView::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

void RecordingRunView::set_trim_files(std::shared_ptr<const NzbDocument> files) {
  std::lock_guard lock(mutex_);
  trim_files_ = std::move(files);
}

std::shared_ptr<const NzbDocument> RecordingRunView::trim_files() const {
  std::lock_guard lock(mutex_);
  return trim_files_;
}

}  // namespace qel::test
