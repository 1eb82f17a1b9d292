// Server bytes through the reply reader: status lines and multi-line replies, one after the
// other until the connection ends. The first input byte picks how the bytes are split into
// receives; the same bytes received one at a time must give the same lines and results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/transport.h"

namespace {

// Serves the input in receives of a fixed size, then the end of the connection.
class ChunkedStream : public qel::ByteStream {
 public:
  ChunkedStream(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  ConnectResult connect(const qel::SocketAddress&) override { return ConnectResult::connected; }
  long write_some(const char*, std::size_t length) override { return static_cast<long>(length); }
  long read_some(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    qel::set_last_socket_error(0);
    return static_cast<long>(n);
  }
  long read_now(char* buffer, std::size_t capacity) override { return read_some(buffer, capacity); }
  int wait(unsigned, std::chrono::milliseconds, unsigned* ready) override {
    if (ready != nullptr) *ready = qel::kWaitRead;
    return 1;
  }
  void close() override {}
  void shutdown() override {}
  qel::SocketHandle handle() const override { return 5; }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// Everything the reader gives: alternately a status line and a multi-line reply.
std::vector<std::string> read_all(std::string_view bytes, std::size_t chunk) {
  ChunkedStream stream(bytes, chunk);
  qel::ReadBuffers buffers;
  std::vector<std::string> out;
  for (int round = 0; round < 10000; ++round) {
    qel::BoundedText error(512);
    std::string line;
    const long n = buffers.read_line(stream, line, 512, error);
    out.push_back("status " + std::to_string(n) + " " + line + "|" + error.str());
    if (n <= 0) break;
    qel::TextLines lines;
    error.clear();
    const int rc = buffers.read_text_block(stream, lines, error);
    for (std::string_view text : lines) {
      if (text.size() > qel::TextLines::kMaxLine || text.find('\n') != std::string_view::npos) {
        std::abort();
      }
      out.emplace_back(text);
    }
    out.push_back("end " + std::to_string(rc) + "|" + error.str());
    if (rc <= 0) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] == 0 ? 65536 : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (read_all(bytes, chunk) != read_all(bytes, 1)) std::abort();
  return 0;
}
