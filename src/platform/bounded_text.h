// A caller-owned message text with a fixed capacity, standing in for the fixed character
// buffers that callees append their messages to. The capacity counts a terminator as a C
// buffer would, so a text of capacity N holds at most N - 1 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

class BoundedText {
 public:
  explicit BoundedText(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // Characters that can still be added.
  std::size_t room() const {
    return capacity_ > text_.size() + 1 ? capacity_ - 1 - text_.size() : 0;
  }
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }

  void clear() { text_.clear(); }

  // Adds the whole message when it fits; a message that does not fit is dropped (a later,
  // shorter one may still be added). Returns whether it was added.
  bool append(std::string_view message) {
    if (message.size() > room()) return false;
    text_.append(message);
    return true;
  }

  // Adds as much of the message as fits.
  void append_cut(std::string_view message) { text_.append(message.substr(0, room())); }

  // Replaces the text, cut to the capacity.
  void assign(std::string_view text) {
    text_.clear();
    append_cut(text);
  }

 private:
  std::size_t capacity_;
  std::string text_;
};

}  // namespace qel
