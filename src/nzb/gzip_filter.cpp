#include "nzb/gzip_filter.h"

#include <algorithm>
#include <utility>

namespace qel {

namespace {
constexpr unsigned char kMagic0 = 0x1f;
constexpr unsigned char kMagic1 = 0x8b;
}  // namespace

GzipFilter::~GzipFilter() {
  if (zs_open_) inflateEnd(&zs_);
}

bool GzipFilter::fail(std::string text) {
  error_ = std::move(text);
  return false;
}

bool GzipFilter::push(std::string_view input, const Sink& sink) {
  if (!error_.empty()) return false;
  if (mode_ == Mode::kUnknown) {
    const std::size_t take = std::min(input.size(), 2 - head_.size());
    head_.append(input.substr(0, take));
    input.remove_prefix(take);
    if (head_.size() < 2) return true;
    if (!decide(sink)) return false;
  }
  return pass(input, sink);
}

bool GzipFilter::finish(const Sink& sink) {
  if (!error_.empty()) return false;
  if (mode_ == Mode::kUnknown && !decide(sink)) return false;
  if (mode_ == Mode::kGzip && !member_ended_) return fail("compressed data cut short");
  return true;
}

bool GzipFilter::decide(const Sink& sink) {
  const bool gzip = head_.size() == 2 && static_cast<unsigned char>(head_[0]) == kMagic0 &&
                    static_cast<unsigned char>(head_[1]) == kMagic1;
  mode_ = gzip ? Mode::kGzip : Mode::kPlain;
  if (gzip) {
    // 15 + 32: the largest window, gzip or zlib header told by zlib itself.
    if (inflateInit2(&zs_, 15 + 32) != Z_OK) return fail("out of memory for decompression");
    zs_open_ = true;
    out_ = std::make_unique_for_overwrite<char[]>(kOutputChunk);
  }
  std::string head;
  head.swap(head_);
  return pass(head, sink);
}

bool GzipFilter::pass(std::string_view input, const Sink& sink) {
  if (input.empty()) return true;
  if (mode_ == Mode::kPlain) return sink(input);
  return inflate_some(input, sink);
}

bool GzipFilter::inflate_some(std::string_view input, const Sink& sink) {
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs_.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    if (member_ended_) {
      // Concatenated gzip members read as one stream, as gzip itself reads them.
      if (zs_.avail_in == 0) return true;
      if (inflateReset(&zs_) != Z_OK) return fail("compressed data damaged");
      member_ended_ = false;
    }
    zs_.next_out = reinterpret_cast<Bytef*>(out_.get());
    zs_.avail_out = static_cast<uInt>(kOutputChunk);
    const int r = inflate(&zs_, Z_NO_FLUSH);
    const std::size_t produced = kOutputChunk - zs_.avail_out;
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      return fail(std::string("compressed data damaged (") +
                  (zs_.msg != nullptr ? zs_.msg : "inflate failed") + ")");
    }
    if (produced > 0 && !sink(std::string_view(out_.get(), produced))) return false;
    if (r == Z_STREAM_END) {
      member_ended_ = true;
      continue;
    }
    // More output may wait while the buffer came back full; otherwise more input is needed.
    if (zs_.avail_out != 0 && zs_.avail_in == 0) return true;
    if (r == Z_BUF_ERROR && produced == 0) return true;
  }
}

}  // namespace qel
