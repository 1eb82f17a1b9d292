// Passes a byte stream on in pieces, inflating it on the way when it is gzip-compressed.
// Compression is told by the content (the gzip magic bytes), never by a file name. Nothing
// is held beyond one output buffer, so a highly compressed input costs time, not memory.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

class GzipFilter {
 public:
  // Takes each piece of output; false stops the stream.
  using Sink = std::function<bool(std::string_view)>;
  static constexpr std::size_t kOutputChunk = 64 * 1024;

  GzipFilter() = default;
  ~GzipFilter();
  GzipFilter(const GzipFilter&) = delete;
  GzipFilter& operator=(const GzipFilter&) = delete;

  // false when the sink stopped or the compressed data is damaged (error() then says so).
  bool push(std::string_view input, const Sink& sink);
  // End of input: false when compressed data was cut short, or as push.
  bool finish(const Sink& sink);

  bool compressed() const { return mode_ == Mode::kGzip; }
  // Empty unless the compressed data was at fault.
  const std::string& error() const { return error_; }

 private:
  enum class Mode { kUnknown, kPlain, kGzip };

  bool decide(const Sink& sink);
  bool pass(std::string_view input, const Sink& sink);
  bool inflate_some(std::string_view input, const Sink& sink);
  bool fail(std::string text);

  Mode mode_ = Mode::kUnknown;
  std::string head_;  // the first bytes, until the magic is told
  z_stream zs_{};
  bool zs_open_ = false;
  bool member_ended_ = false;
  std::unique_ptr<char[]> out_;
  std::string error_;
};

}  // namespace qel
