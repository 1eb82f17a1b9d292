/*
 * Wraps POSIX descriptors for the decoders' output: it creates new files without following links,
 * moves a name aside without replacing anything, writes until every byte is out, and opens
 * temporary files that never get a visible name. BufferedWriter gathers output in a growable
 * buffer and hands it to writeAll on flush. Each successful flush also passes the bytes and their
 * file offset to an attached observer. The writer keeps its first error, so later flushes stop
 * writing but still drop their bytes, and close reports that error ahead of the close's own.
 */
#include "decode/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qel {

int FileHandle::close() {
  // An empty handle closes as a no-op returning 0, so reset and the destructor may call this
  // repeatedly.
  if (fd_ < 0) return 0;
  // Releasing first leaves the handle at -1 whatever close returns, so the same number is never
  // closed twice.
  const int fd = release();
  // A failing close still releases the descriptor on Linux; EINTR must not be retried.
  return ::close(fd) == 0 ? 0 : errno;
}

bool pathExists(const std::string& path) {
  struct stat st;
  // Any lstat failure, not only a missing name, counts as absent.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string moveAside(const std::string& name, const std::string& suffix) {
  constexpr int kTries = 100;
  for (int n = 0; n < kTries; ++n) {
    // For name "a.bin" and suffix ".bad" this tries "a.bin.bad", then "a.bin.1.bad", up to
    // "a.bin.99.bad".
    std::string moved = name + (n == 0 ? "" : "." + std::to_string(n)) + suffix;
    // RENAME_NOREPLACE makes the rename fail with EEXIST rather than replace a file, so checking
    // and moving are one step.
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0) {
      return moved;
    }
    // Any other failure, such as a missing source, stops at once with the rename's errno.
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

FileHandle createNewFile(const std::string& path, bool readWrite) {
  const int mode = readWrite ? O_RDWR : O_WRONLY;
  // O_CREAT with O_EXCL fails when anything, a link included, stands under the name; a failing
  // open gives a handle of -1 with errno set.
  return FileHandle(::open(path.c_str(), mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

namespace {

// Writes all of data through op(bytes, count, done so far); a short write goes on from where
// it stopped, and a write of nothing means the device is full.
template <class Op>
bool writeLoop(const void* data, std::size_t size, Op op) {
  const auto* p = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    // The count done so far is passed so that pwrite can place each retry after the bytes already
    // written.
    const ssize_t n = op(p + done, size - done, done);
    if (n < 0) {
      // An interrupted call is retried with the same remaining piece.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size) {
  return writeLoop(data, size,
                   [fd](const char* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

bool pwriteAll(int fd, const void* data, std::size_t size, std::int64_t offset) {
  return writeLoop(data, size, [fd, offset](const char* p, std::size_t n, std::size_t done) {
    // With offset 1000 and a first pwrite of 300 bytes, the next call writes the rest at 1300.
    return ::pwrite(fd, p, n, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
}

FileHandle openUnnamedTempFile(const std::string& directory) {
  const std::string dir = directory.empty() ? std::string(".") : directory;
  // O_TMPFILE takes the directory and makes a file with no name there.
  FileHandle file(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid()) return file;
  // File systems without O_TMPFILE: a private name, unlinked at once.
  std::string pattern = dir;
  // dir is never empty here, since "" was replaced by ".", so back() is valid.
  if (pattern.back() != '/') pattern += '/';
  pattern += ".qel-part-XXXXXX";
  // mkostemp rewrites the XXXXXX in pattern, so pattern then holds the real name to unlink.
  file = FileHandle(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.valid()) ::unlink(pattern.c_str());
  return file;
}

void BufferedWriter::open(FileHandle file) {
  // Counters and observer are reset, so offsets for the new file start at 0 and an earlier
  // observer sees none of it.
  file_ = std::move(file);
  used_ = 0;
  flushed_ = 0;
  error_ = 0;
  observer_ = nullptr;
  observedName_.clear();
}

void BufferedWriter::makeRoom(std::size_t n) {
  flush();
  // After the flush used_ is 0; the buffer grows to the larger of n and capacity and never
  // shrinks, so reserving 100000 with capacity 65536 gives 100000.
  if (buffer_.size() < std::max(n, capacity_)) buffer_.resize(std::max(n, capacity_));
}

void BufferedWriter::write(const void* data, std::size_t size) {
  // Going through reserve lets a block larger than the buffer still fit in one piece.
  std::memcpy(reserve(size), data, size);
  commit(size);
}

bool BufferedWriter::flush() {
  if (used_ > 0) {
    // After the first error nothing more is written and the observer is skipped.
    if (error_ == 0 && !writeAll(file_.get(), buffer_.data(), used_)) error_ = errno;
    if (error_ == 0 && observer_ != nullptr) {
      observer_->outputWritten(observedName_, flushed_, buffer_.data(), used_);
    }
    // The bytes are dropped even on error, so the buffer does not stay full.
    flushed_ += used_;
    used_ = 0;
  }
  return error_ == 0;
}

int BufferedWriter::close() {
  if (!file_.valid()) return 0;
  flush();
  const int closeError = file_.close();
  // A write error outranks the close error.
  const int result = error_ != 0 ? error_ : closeError;
  error_ = 0;
  return result;
}

}  // namespace qel
