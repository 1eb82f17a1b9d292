#include "run/status_window_text.h"

#include "run/run_view.h"

namespace qel {

bool ends_in_line_end(std::string_view message) {
  return message.size() >= 2 && message[message.size() - 2] == '\r';
}

void StatusWindowText::add(std::string_view message, RunView* view) {
  // A message longer than the window keeps its newest characters.
  if (message.size() > kBound) message.remove_prefix(message.size() - kBound);
  const std::size_t n = text_.size() - begin_;
  if (n + message.size() > kBound) {
    const std::size_t cut = n + message.size() - kBound;
    begin_ += cut;
    if (begin_ > kBound) {
      text_.erase(0, begin_);
      begin_ = 0;
    }
    if (view != nullptr) view->status_window_remove_front(cut);
  }
  text_.append(message);
  if (view != nullptr) view->status_window_append(message);
  if (!ends_in_line_end(message)) {
    text_.append("\r\n");
    if (view != nullptr) view->status_window_append("\r\n");
  }
}

void StatusWindowText::clear(RunView* view) {
  if (view != nullptr && text_.size() > begin_)
    view->status_window_remove_front(text_.size() - begin_);
  text_.clear();
  begin_ = 0;
}

}  // namespace qel
