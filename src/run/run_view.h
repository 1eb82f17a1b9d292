// The one interface through which a run talks to whatever shows it: the desktop window,
// the terminal front end, or a recording fake in tests. Calls come from the run's worker
// thread and return when the view has carried them out.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel {

class RunView {
 public:
  virtual ~RunView() = default;

  // The status window mirrors the run log's bounded text: first drop `count` characters
  // from its start, then append.
  virtual void status_window_remove_front(std::size_t count) = 0;
  virtual void status_window_append(std::string_view text) = 0;

  // A modal message box with the default caption and one OK button.
  virtual void message_box(std::string_view text) = 0;
};

}  // namespace qel
