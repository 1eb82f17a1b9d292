// Bulky header text (subjects, message-ids) kept on disk instead of in memory: appended to an
// unnamed temporary file as the scan goes, read back through a read-only mapping, so it costs
// page cache (which the system may drop) and not the process's own memory. A group of a hundred
// million headers then holds only small fixed-size records in memory.
//
// Views handed out stay valid until the next append or clear: an append may move the mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

class SpillFile {
 public:
  // Appends are gathered into writes of this size.
  static constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Where the file goes (created on the first append); empty: the system's temporary
  // directory. Clears what is held.
  void set_directory(std::string directory);
  // Uses `fd` (owned from now on) as the file: tests hand in one that refuses writes.
  void use_descriptor(int fd);

  // The offset of the appended text, or UINT64_MAX once writing failed (nothing is kept then).
  std::uint64_t append(std::string_view text);
  // The text at `offset`: empty when it is not there (writing failed before it was kept).
  std::string_view view(std::uint64_t offset, std::size_t size);

  // Bytes appended so far, and how many of them reached the file.
  std::uint64_t size() const { return written_ + buffer_.size(); }
  // Writing failed: errno of the failure (ENOSPC for a full disk), 0 while all is well.
  int error() const { return error_; }
  // Where the failure happened: texts from this offset on are lost.
  std::uint64_t kept_size() const { return written_; }
  const std::string& where() const { return directory_; }
  // Memory it holds beyond its fixed write buffer: every text when no file could be made.
  std::uint64_t memory_bytes() const {
    return buffer_.size() > kWriteBlock ? buffer_.capacity() : 0;
  }

  // Gives the file a name, after writing out what is buffered: it becomes an ordinary file
  // holding every text appended, in order. 0, or the errno of the failure (a file that was
  // not made unnamed cannot be named).
  int link_as(const std::string& path);

  // Drops everything and closes the file.
  void clear();

 private:
  bool open_file();
  bool flush();
  bool map_to(std::uint64_t size);
  void unmap();

  std::string directory_;
  int fd_ = -1;
  bool opened_ = false;   // an open was tried
  bool unnamed_ = false;  // made without a name, so it can be given one
  std::string buffer_;    // appended, not yet written
  std::uint64_t written_ = 0;
  const char* map_ = nullptr;
  std::uint64_t mapped_ = 0;
  int error_ = 0;
};

}  // namespace qel
