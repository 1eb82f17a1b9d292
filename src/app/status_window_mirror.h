// The status window's document kept in step with the run's bounded text, which counts bytes
// and ends lines in "\r\n": each appended piece is shown as UTF-8 (a byte that is not part of a
// valid sequence shows as U+FFFD) without its carriage returns, and a cut of n bytes from the
// front is turned into the number of shown characters to delete.
#pragma once

#include <QString>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace qel {

// What a piece of the run's text looks like in the window.
QString shown_text(std::string_view bytes);

class StatusWindowMirror {
 public:
  // The text to add at the end of the document.
  QString append(std::string_view bytes);
  // The number of characters to delete from the start of the document.
  int remove_front(std::size_t count);
  // Shown characters the document must hold.
  int shown_size() const;

 private:
  struct Piece {
    std::string bytes;
    std::size_t cut = 0;  // bytes already taken from the front
    int shown = 0;
  };
  std::deque<Piece> pieces_;
};

}  // namespace qel
