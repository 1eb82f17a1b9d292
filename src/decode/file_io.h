// File descriptors and buffered output for the decoders. Output files are made without
// following symbolic links, so a link or a pipe planted under an output name is never
// written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/output_observer.h"

namespace qel {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; 0, or the errno of a failing close.
  int close();
  void reset() { (void)close(); }

 private:
  int fd_ = -1;
};

// Whether anything (file, link, pipe, directory) stands under the name; links are not followed.
bool pathExists(const std::string& path);

// Moves a failed output off its good name to the first free "<name><suffix>",
// "<name>.1<suffix>" ... (never replacing anything); the new name, or "" with errno set when
// none could be had.
std::string moveAside(const std::string& name, const std::string& suffix);

// A new regular file for writing; fails (errno set) when anything exists under the name.
FileHandle createNewFile(const std::string& path, bool readWrite = false);

// Writes all bytes; false with errno set on failure.
bool writeAll(int fd, const void* data, std::size_t size);
bool pwriteAll(int fd, const void* data, std::size_t size, std::int64_t offset);

// An unnamed temporary file in the file system of the directory ("" = current directory);
// it vanishes when closed. Invalid with errno set on failure.
FileHandle openUnnamedTempFile(const std::string& directory);

// Output through a buffer, so that many short lines cost few system calls. The first failure
// is kept and reported by flush and close.
class BufferedWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 1 << 16;

  explicit BufferedWriter(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  void open(FileHandle file);
  bool isOpen() const { return file_.valid(); }
  // What is written from now on is shown to observer as the file named name.
  void observe(OutputObserver* observer, std::string name) {
    observer_ = observer;
    observedName_ = std::move(name);
  }

  // Room for at least n bytes at the returned place; commit says how many were used.
  std::uint8_t* reserve(std::size_t n) {
    if (buffer_.size() - used_ < n) makeRoom(n);
    return buffer_.data() + used_;
  }
  void commit(std::size_t n) { used_ += n; }
  void write(const void* data, std::size_t size);

  // false once any write failed; error() is its errno.
  bool flush();
  int error() const { return error_; }
  // Flushes and closes; 0, or the errno of the first failure.
  int close();

 private:
  void makeRoom(std::size_t n);

  std::size_t capacity_;
  FileHandle file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;  // bytes written to the file so far
  int error_ = 0;
  OutputObserver* observer_ = nullptr;
  std::string observedName_;
};

}  // namespace qel
