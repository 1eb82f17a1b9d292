// The inflating layer of a compressed connection on its own, fed from memory: compressed bytes
// arriving in pieces cut anywhere, a stream that ends, and one that turns corrupt after good
// replies. Whichever inflater the build uses must give every reply whole from the bytes that
// carry it, without waiting for more: the server sends nothing more until the next command.
#include "nntp/deflate_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "nntp/socket_error_text.h"

namespace qel {
namespace {

// Serves bytes in the pieces between the cuts, never past the gate: what lies beyond it has not
// arrived yet. A blocking receive at the gate would wait for ever on a real connection; here it
// is noted and ends the stream.
class PiecewiseStream : public ByteStream {
 public:
  PiecewiseStream(std::string bytes, std::set<std::size_t> cuts)
      : bytes_(std::move(bytes)), cuts_(std::move(cuts)) {}
  std::size_t gate = 0;
  bool stalled = false;
  std::size_t served() const { return at_; }

  ConnectResult connect(const SocketAddress&) override { return ConnectResult::connected; }
  long write_some(const char*, std::size_t length) override { return static_cast<long>(length); }
  long read_some(char* buffer, std::size_t capacity) override {
    if (at_ == gate) {
      stalled = true;
      return 0;
    }
    return serve(buffer, capacity);
  }
  long read_now(char* buffer, std::size_t capacity) override {
    return at_ == gate ? kNothingWaiting : serve(buffer, capacity);
  }
  int wait(unsigned events, std::chrono::milliseconds, unsigned* ready) override {
    if (ready != nullptr) *ready = events;
    return 1;
  }
  void close() override {}
  void shutdown() override {}
  SocketHandle handle() const override { return 5; }

 private:
  long serve(char* buffer, std::size_t capacity) {
    const auto cut = cuts_.upper_bound(at_);
    const std::size_t end =
        std::min({gate, cut == cuts_.end() ? bytes_.size() : *cut, at_ + capacity});
    std::memcpy(buffer, bytes_.data() + at_, end - at_);
    const auto n = static_cast<long>(end - at_);
    at_ = end;
    return n;
  }

  std::string bytes_;
  std::set<std::size_t> cuts_;
  std::size_t at_ = 0;
};

// One raw deflate stream, as a server writes it: each reply flushed to a byte boundary.
class Deflater {
 public:
  Deflater() { deflateInit2(&s_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
  ~Deflater() { deflateEnd(&s_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  std::string add(std::string_view text, int flush = Z_SYNC_FLUSH) {
    std::string out(deflateBound(&s_, text.size()) + 64, '\0');
    s_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s_.avail_in = static_cast<uInt>(text.size());
    s_.next_out = reinterpret_cast<Bytef*>(out.data());
    s_.avail_out = static_cast<uInt>(out.size());
    deflate(&s_, flush);
    out.resize(out.size() - s_.avail_out);
    return out;
  }

 private:
  z_stream s_{};
};

std::string body(int lines, int seed) {
  std::string text = "224 overview follows\r\n";
  for (int i = 0; i < lines; ++i) {
    const int n = (i * 7919 + seed) % 100000;
    text += std::to_string(n) + "\tRe: part " + std::to_string(n % 97) + " of \"file" +
            std::to_string(n % 13) + ".rar\" yEnc (" + std::to_string(n % 50) +
            "/50)\tposter@example.com\t<" + std::to_string(n * 31) + "@news>\t\t" +
            std::to_string(n * 3 % 700000) + "\t" + std::to_string(n % 5000) + "\r\n";
  }
  return text + ".\r\n";
}

// Up to `n` bytes, fewer when the stream ends or fails first; the last result in `last`.
std::string read_up_to(DeflateStream& stream, std::size_t n, long& last) {
  std::string got;
  char buffer[4096];
  last = 1;
  while (got.size() < n) {
    last = stream.read_some(buffer, std::min(sizeof buffer, n - got.size()));
    if (last <= 0) break;
    got.append(buffer, static_cast<std::size_t>(last));
  }
  return got;
}

struct Replies {
  std::vector<std::string> plain;
  std::string wire;
  std::vector<std::size_t> ends;  // where each reply's compressed bytes end
};

Replies compressed_replies(const std::vector<std::string>& plain, bool finish_last) {
  Replies r{plain, {}, {}};
  Deflater d;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const bool last = i + 1 == plain.size();
    r.wire += d.add(plain[i], last && finish_last ? Z_FINISH : Z_SYNC_FLUSH);
    r.ends.push_back(r.wire.size());
  }
  return r;
}

// Each reply read whole once its own bytes have arrived, with the counts the log reports.
void expect_replies_arrive_whole(const Replies& r, const std::set<std::size_t>& cuts,
                                 const std::string& label) {
  PiecewiseStream inner(r.wire, cuts);
  CompressionCounts counts;
  DeflateStream stream(inner, &counts);
  ASSERT_TRUE(stream.start({}));
  std::uint64_t inflated = 0;
  for (std::size_t i = 0; i < r.plain.size(); ++i) {
    inner.gate = r.ends[i];
    long last = 0;
    const std::string got = read_up_to(stream, r.plain[i].size(), last);
    ASSERT_EQ(got, r.plain[i]) << label << ", reply " << i << ", last read " << last;
    ASSERT_FALSE(inner.stalled) << label << ", reply " << i;
    inflated += got.size();
  }
  EXPECT_EQ(counts.received, inner.served()) << label;
  EXPECT_EQ(counts.inflated, inflated) << label;
}

TEST(DeflateStream, RepliesArriveWholeWhereverTheBytesAreCut) {
  const Replies r = compressed_replies(
      {"211 5 1 5 alt.test\r\n", body(60, 1), "423 no such article\r\n", body(20, 2)}, false);
  // Every single cut, then pieces of a few fixed sizes.
  for (std::size_t cut = 1; cut < r.wire.size(); ++cut) {
    expect_replies_arrive_whole(r, {cut}, "cut at " + std::to_string(cut));
  }
  for (const std::size_t piece : {1, 2, 3, 5, 8, 13, 64, 1000}) {
    std::set<std::size_t> cuts;
    for (std::size_t at = piece; at < r.wire.size(); at += piece) cuts.insert(at);
    expect_replies_arrive_whole(r, cuts, "pieces of " + std::to_string(piece));
  }
}

TEST(DeflateStream, LongRepliesInflateBeyondTheBlocksKeptAhead) {
  // Several times the blocks kept ahead, each reply in one arrival or in small pieces.
  const Replies r =
      compressed_replies({body(20000, 3), "211 5 1 5 alt.test\r\n", body(9000, 4)}, false);
  ASSERT_GT(r.plain[0].size(), 2 * DeflateStream::kBlocks * DeflateStream::kBlockSize);
  expect_replies_arrive_whole(r, {}, "whole");
  std::set<std::size_t> cuts;
  for (std::size_t at = 1000; at < r.wire.size(); at += 1000) cuts.insert(at);
  expect_replies_arrive_whole(r, cuts, "pieces of 1000");
}

TEST(DeflateStream, FinalBlockEndsTheStreamAndWhatFollowsItIsIgnored) {
  Replies r = compressed_replies({"211 5 1 5 alt.test\r\n", body(50, 5)}, true);
  r.wire += "bytes behind the end";
  for (const std::size_t piece : {1, 7, 100000}) {
    std::set<std::size_t> cuts;
    for (std::size_t at = piece; at < r.wire.size(); at += piece) cuts.insert(at);
    expect_replies_arrive_whole(r, cuts, "pieces of " + std::to_string(piece));

    PiecewiseStream inner(r.wire, cuts);
    inner.gate = r.wire.size();
    DeflateStream stream(inner, nullptr);
    ASSERT_TRUE(stream.start({}));
    long last = 0;
    const std::string got = read_up_to(stream, 1 << 20, last);
    EXPECT_EQ(got, r.plain[0] + r.plain[1]) << piece;
    EXPECT_EQ(last, 0) << piece;
    EXPECT_FALSE(stream.corrupt()) << piece;
  }
}

TEST(DeflateStream, CorruptBytesAfterGoodRepliesFailTheReadAfterThem) {
  const Replies r = compressed_replies({"211 5 1 5 alt.test\r\n", body(4000, 6)}, false);
  const struct {
    std::string bytes;
    const char* what;
  } tails[] = {
      {"\xff\xfe\xfd garbage that is no deflate", "a block of the reserved type"},
      {std::string("\x00\x05\x00\x00\x00hello", 10), "a stored block whose length check fails"},
      // Fixed codes: literal/length symbol 286, which no stream may use.
      {std::string("\x1a\x03\x00\x00", 4), "an invalid literal/length symbol"},
      // Fixed codes: a match with distance symbol 30, which no stream may use.
      {std::string("\x02\x3e\x00\x00", 4), "an invalid distance symbol"},
  };
  for (const auto& tail : tails) {
    PiecewiseStream inner(r.wire + tail.bytes, {});
    CompressionCounts counts;
    DeflateStream stream(inner, &counts);
    ASSERT_TRUE(stream.start({}));
    long last = 0;
    for (std::size_t i = 0; i < r.plain.size(); ++i) {
      inner.gate = r.ends[i];
      ASSERT_EQ(read_up_to(stream, r.plain[i].size(), last), r.plain[i]) << tail.what;
    }
    inner.gate = r.wire.size() + tail.bytes.size();
    char buffer[256];
    set_last_socket_error(0);
    EXPECT_EQ(stream.read_some(buffer, sizeof buffer), -1) << tail.what;
    EXPECT_EQ(last_socket_error(), kCompressedDataCorrupt) << tail.what;
    EXPECT_TRUE(stream.corrupt()) << tail.what;
    EXPECT_EQ(stream.read_now(buffer, sizeof buffer), -1) << tail.what;
    EXPECT_EQ(counts.inflated, r.plain[0].size() + r.plain[1].size()) << tail.what;
    EXPECT_EQ(counts.received, inner.served()) << tail.what;
  }
}

}  // namespace
}  // namespace qel
