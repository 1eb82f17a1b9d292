// A RunView that records what a run shows, mirrors the status window, and answers what it is
// asked from a script, so tests can check a run's output without a window.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_view.h"

namespace qel::test {

class RecordingRunView : public RunView {
 public:
  void status_window_remove_front(std::size_t count) override;
  void status_window_append(std::string_view text) override;
  void message_box(std::string_view text) override;

  // What the status window shows now.
  std::string status_window() const;
  std::vector<std::string> message_boxes() const;

 protected:
  mutable std::mutex mutex_;
  std::string status_window_;
  std::vector<std::string> message_boxes_;
};

}  // namespace qel::test
