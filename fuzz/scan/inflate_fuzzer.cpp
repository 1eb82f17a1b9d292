// Compressed server bytes through the inflating readers. The first input byte picks the
// reader: COMPRESS DEFLATE under the reply reader (multi-line replies until the connection
// ends), or the overview inflater in its gzip or xzver form; the second picks how the bytes
// are split into receives. Output is taken in small pieces and capped, as the scan caps it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "nntp/deflate_stream.h"
#include "nntp/transport.h"
#include "scan/overview_inflater.h"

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
  int wait(unsigned events, std::chrono::milliseconds, unsigned* ready) override {
    if (ready != nullptr) *ready = events & (qel::kWaitRead | qel::kWaitWrite);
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

constexpr std::uint64_t kOutputCap = std::uint64_t{8} << 20;

void deflate_reader(std::string_view bytes, std::size_t chunk) {
  ChunkedStream inner(bytes, chunk);
  qel::CompressionCounts counts;
  qel::DeflateStream stream(inner, &counts);
  if (!stream.start({})) return;
  qel::NntpTimeouts timeouts;
  timeouts.max_reply_bytes = 1 << 20;
  qel::ReadBuffers buffers(timeouts);
  for (int replies = 0; replies < 64; ++replies) {
    qel::BoundedText error(512);
    std::string line;
    const long n = buffers.read_line(stream, line, 4096, error);
    if (n <= 0) return;
    qel::TextLines lines;
    if (buffers.read_text_block(stream, lines, error) < 0) return;
    if (counts.inflated > kOutputCap) return;
  }
}

void overview_inflater(std::string_view bytes, std::size_t chunk, bool gzip) {
  qel::OverviewInflater inflater(gzip ? qel::OverviewInflater::Form::gzip
                                      : qel::OverviewInflater::Form::xzver);
  char out[1000];
  std::uint64_t total = 0;
  while (!bytes.empty()) {
    const std::size_t n = std::min(chunk, bytes.size());
    inflater.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    for (;;) {
      const long m = inflater.take(out, sizeof out);
      if (m < 0) return;
      if (m == 0) break;
      total += static_cast<std::uint64_t>(m);
      if (total > kOutputCap) return;
    }
    if (inflater.done()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = static_cast<std::size_t>(data[1] % 64) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 3) {
    case 0:
      deflate_reader(bytes, chunk * 64);
      break;
    case 1:
      overview_inflater(bytes, chunk, true);
      break;
    default:
      overview_inflater(bytes, chunk, false);
      break;
  }
  return 0;
}
