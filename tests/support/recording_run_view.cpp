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

std::string RecordingRunView::status_window() const {
  std::lock_guard lock(mutex_);
  return status_window_;
}

std::vector<std::string> RecordingRunView::message_boxes() const {
  std::lock_guard lock(mutex_);
  return message_boxes_;
}

}  // namespace qel::test
