#include "nzb/nzb_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "nzb/gzip_filter.h"
#include "nzb/nzb_parser.h"

namespace qel {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads through `next` (which fills a buffer and returns its size, 0 at the end, -1 on a
// fault it has reported to the parser) into the parser, inflating on the way when needed.
template <typename Next>
int read_stream(Next next, std::string_view name, NzbDocument& doc, std::string& status,
                const NzbLimits& limits) {
  doc = NzbDocument{};
  int result = -1;
  std::string out;
  {
    NzbParser parser(name, doc, limits);
    GzipFilter gzip;
    const GzipFilter::Sink sink = [&parser](std::string_view bytes) { return parser.feed(bytes); };
    bool ok = !parser.failed();
    while (ok) {
      std::string_view chunk;
      const int r = next(parser, chunk);
      if (r < 0) {
        ok = false;
        break;
      }
      if (r == 0) break;
      ok = gzip.push(chunk, sink);
    }
    if (ok) ok = gzip.finish(sink);
    if (!gzip.error().empty()) parser.fail_outside(gzip.error());
    if (ok) ok = parser.finish();
    if (ok) {
      out = parser.warnings();
      result = 0;
    } else {
      out = parser.error();
    }
  }
  if (result != 0) doc = NzbDocument{};  // nothing of a failed read passes as good
  status += out;
  return result;
}

}  // namespace

int read_nzb_bytes(std::string_view bytes, std::string_view display_name, NzbDocument& doc,
                   std::string& status, const NzbLimits& limits) {
  auto next = [&bytes](NzbParser&, std::string_view& chunk) {
    chunk = bytes.substr(0, kReadChunk);
    bytes.remove_prefix(chunk.size());
    return chunk.empty() ? 0 : 1;
  };
  return read_stream(next, display_name, doc, status, limits);
}

int read_nzb_file(const std::string& path, NzbDocument& doc, std::string& status,
                  const NzbLimits& limits) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  const int open_error = errno;
  struct stat st {};
  const bool regular = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
  bool first = true;
  auto next = [&](NzbParser& parser, std::string_view& chunk) {
    if (first) {
      first = false;
      if (fd.get() < 0) {
        parser.fail_outside(std::string("cannot open (") + std::strerror(open_error) + ")");
        return -1;
      }
      if (!regular) {
        parser.fail_outside("not a regular file");
        return -1;
      }
    }
    ssize_t n;
    do {
      n = ::read(fd.get(), buffer.get(), kReadChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      parser.fail_outside(std::string("cannot read (") + std::strerror(errno) + ")");
      return -1;
    }
    chunk = std::string_view(buffer.get(), static_cast<std::size_t>(n));
    return n > 0 ? 1 : 0;
  };
  return read_stream(next, path, doc, status, limits);
}

}  // namespace qel
