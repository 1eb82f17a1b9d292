// The lines of one multi-line reply (an article body, a HEAD block), without CR LF and with
// dot-stuffing undone. Kept in one buffer so a 5000-line article costs two allocations, not
// one per line. An empty list stands for "none".
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class TextLines {
 public:
  // Longest line a reply delivers; longer lines arrive in pieces.
  static constexpr std::size_t kMaxLine = 4095;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const TextLines* owner, std::size_t index) : owner_(owner), index_(index) {}
    std::string_view operator*() const { return (*owner_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    const_iterator& operator--() {
      --index_;
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      index_ += static_cast<std::size_t>(n);
      return *this;
    }
    const_iterator operator+(difference_type n) const { return {owner_, index_ + n}; }
    difference_type operator-(const const_iterator& o) const {
      return static_cast<difference_type>(index_) - static_cast<difference_type>(o.index_);
    }
    bool operator==(const const_iterator& o) const { return index_ == o.index_; }
    std::size_t index() const { return index_; }

   private:
    const TextLines* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  TextLines() = default;
  TextLines(std::initializer_list<std::string_view> lines) {
    for (auto l : lines) append(l);
  }

  void append(std::string_view line) {
    data_.append(line);
    ends_.push_back(data_.size());
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(begin, ends_[i] - begin);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // Bytes of text held, line ends not counted.
  std::size_t text_bytes() const { return data_.size(); }
  void reserve(std::size_t lines, std::size_t bytes) {
    ends_.reserve(lines);
    data_.reserve(bytes);
  }
  void clear() {
    data_.clear();
    ends_.clear();
  }

 private:
  std::string data_;
  std::vector<std::size_t> ends_;
};

// Releases the lines and their memory.
inline void free_text_lines(TextLines& lines) {
  lines.clear();
  lines = TextLines();
}

}  // namespace qel
