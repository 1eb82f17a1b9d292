// The lines of one multi-line reply (an article body, a HEAD block), without CR LF and with
// dot-stuffing undone. Kept in one buffer so a 5000-line article costs two allocations, not
// one per line. An empty list stands for "none".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel {

namespace detail {

// A growing array of plain values that grows with realloc: a large block is moved by
// remapping its pages rather than copied, so a reply of hundreds of megabytes is written once.
template <class T>
class GrowBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowBuffer() = default;
  GrowBuffer(const GrowBuffer& other) { append(other.data_, other.size_); }
  GrowBuffer(GrowBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowBuffer& operator=(GrowBuffer other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~GrowBuffer() { std::free(data_); }

  void append(const T* values, std::size_t count) {
    if (count == 0) return;
    std::memcpy(room(count), values, count * sizeof(T));
    size_ += count;
  }
  void push_back(T value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }
  // Space for at least `count` more values behind the stored ones; commit() what was written.
  T* room(std::size_t count) {
    if (count > capacity_ - size_) grow(size_ + count);
    return data_ + size_;
  }
  void commit(std::size_t count) { size_ += count; }
  void resize_down(std::size_t size) { size_ = std::min(size_, size); }
  void reserve(std::size_t count) {
    if (count > capacity_) reallocate(count);
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void grow(std::size_t needed) { reallocate(std::max({needed, capacity_ * 2, std::size_t{64}})); }
  void reallocate(std::size_t count) {
    if (size_ == 0 && data_ != nullptr) {
      // Nothing stored: a fresh block, rather than one the old contents are copied into.
      std::free(std::exchange(data_, nullptr));
      capacity_ = 0;
    }
    void* moved = std::realloc(data_, count * sizeof(T));
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(moved);
    capacity_ = count;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace detail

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

   private:
    const TextLines* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  TextLines() = default;
  TextLines(std::initializer_list<std::string_view> lines) {
    for (auto l : lines) append(l);
  }

  void append(std::string_view line) {
    const std::size_t begin = data_.size();
    data_.append(line.data(), line.size());
    spans_.push_back({begin, data_.size()});
  }
  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const Span& span = spans_[i];
    return std::string_view(data_.data() + span.begin, span.end - span.begin);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void reserve(std::size_t lines, std::size_t bytes) {
    spans_.reserve(lines);
    data_.reserve(bytes);
  }
  void clear() {
    data_.clear();
    spans_.clear();
  }
  // Bytes of memory held, used or not.
  std::size_t capacity_bytes() const { return data_.capacity() + spans_.capacity() * sizeof(Span); }

  // For a reader that receives a reply straight into the storage and then marks its lines
  // there: bytes between the lines (line ends, stuffed dots) stay stored but belong to no line.
  // Room for at least `bytes` more stored bytes; raw_commit() what was written into it.
  char* raw_room(std::size_t bytes) { return data_.room(bytes); }
  void raw_commit(std::size_t bytes) { data_.commit(bytes); }
  std::size_t raw_size() const { return data_.size(); }
  std::size_t raw_capacity() const { return data_.capacity(); }
  const char* raw_data() const { return data_.data(); }
  // Forgets stored bytes from `size` on; none of them may belong to a line.
  void raw_drop(std::size_t size) { data_.resize_down(size); }
  // Adds the line stored at [begin, end).
  void add_stored_line(std::size_t begin, std::size_t end) { spans_.push_back({begin, end}); }

 private:
  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  detail::GrowBuffer<char> data_;
  detail::GrowBuffer<Span> spans_;
};

// Releases the lines and their memory.
inline void free_text_lines(TextLines& lines) {
  lines.clear();
  lines = TextLines();
}

}  // namespace qel
