/*
 * Writes an article's lines to one file as text, each line ending in CRLF. Only a regular file is
 * written, and any existing content is removed first. A failure to open, to check the file type or
 * to truncate is reported in messages and gives -1. A failure on close is reported, but the result
 * is still 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decode/decode_driver.h"
#include "platform/message_format.h"

namespace qel {

int writeArticleText(const TextLines& lines, const std::string& path, BoundedText& messages) {
  // No link is followed and nothing but a regular file is written, so a planted link or pipe
  // neither redirects nor blocks the write.
  FileHandle file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  int error = file.valid() ? 0 : errno;
  struct stat st;
  // A directory, FIFO or device at the path is turned into EINVAL, so it gets the same "Cannot
  // open" message as a failed open.
  if (error == 0 && (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))) error = EINVAL;
  // The file is emptied only after the type check has passed, so only a regular file is emptied.
  // An older, longer file leaves no tail behind.
  if (error == 0 && ::ftruncate(file.get(), 0) != 0) error = errno;
  if (error != 0) {
    messages.append(formatText("Cannot open %s for write (%s)%s", path.c_str(),
                               systemErrorText(error).c_str(), "\r\n"));
    return -1;
  }
  BufferedWriter out;
  out.open(std::move(file));
  for (const std::string_view line : lines) {
    // Room is reserved for the line plus CRLF in one call, so each line goes to the writer whole.
    std::uint8_t* p = out.reserve(line.size() + 2);
    std::memcpy(p, line.data(), line.size());
    p[line.size()] = '\r';
    p[line.size() + 1] = '\n';
    out.commit(line.size() + 2);
  }
  const int closeError = out.close();
  if (closeError != 0) {
    messages.append(formatText("Close error on %s  (%s)%s", path.c_str(),
                               systemErrorText(closeError).c_str(), "\r\n"));
  }
  return 0;
}

}  // namespace qel
