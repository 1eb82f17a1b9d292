// The status window's text as bounded logic: the newest messages, at most kBound characters
// before a line end is added, trimmed from the start. A front end mirrors the changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

class RunView;

// True when the message's second-to-last character is a carriage return. Texts shorter than
// two characters never end in a line end (nothing before the text is read).
bool ends_in_line_end(std::string_view message);

class StatusWindowText {
 public:
  static constexpr std::size_t kBound = 64534;

  // Adds one message, dropping the oldest characters first so the window and the message
  // together hold at most kBound characters; adds "\r\n" when the message lacks a line end.
  // Every change is passed on to the view, when there is one.
  void add(std::string_view message, RunView* view);
  void clear(RunView* view);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace qel
