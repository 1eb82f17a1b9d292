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

  std::string_view text() const { return std::string_view(text_).substr(begin_); }

 private:
  // The window is text_ from begin_ on: dropping from the front only moves begin_, and the
  // dropped characters are removed once they outnumber the kept ones, so a long list of lines
  // costs no copy of the whole window per line.
  std::string text_;
  std::size_t begin_ = 0;
};

}  // namespace qel
