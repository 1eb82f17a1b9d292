// Turns a compressed listing reply back into the plain reply the header parsers read, as its
// bytes arrive. Two forms servers use for overview data when COMPRESS is not on:
// - gzip (XFEATURE COMPRESS GZIP TERMINATOR): the status line plain, then one zlib (or gzip,
//   or raw deflate) stream of the reply's lines, then a plain "." line;
// - xzver (XZVER): the status line plain, then an ordinary multi-line reply whose lines are
//   one yEnc block (=ybegin ... =yend) of a zlib stream of the reply's lines.
// The output is the status line, the lines, and one "." line. Output is handed out in
// pieces no larger than the caller's buffer, so a small reply that inflates beyond measure
// meets the scan's byte limit, not the memory's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

class OverviewInflater {
 public:
  enum class Form { gzip, xzver };

  explicit OverviewInflater(Form form);
  ~OverviewInflater();
  OverviewInflater(const OverviewInflater&) = delete;
  OverviewInflater& operator=(const OverviewInflater&) = delete;

  Form form() const { return form_; }
  // Bytes taken from the wire for the reply so far.
  std::uint64_t received() const { return received_; }

  // Received bytes of the reply. Take every output piece before feeding more.
  void feed(std::string_view raw);
  // The next piece of the plain reply: bytes stored, 0 when more input is needed or the
  // reply is done, -1 when the data is refused (why() tells).
  long take(char* out, std::size_t capacity);
  // The whole plain reply, its "." line included, was handed out.
  bool done() const { return phase_ == Phase::done; }
  const std::string& why() const { return why_; }

  // Longest raw line taken in the xzver form and longest status line.
  static constexpr std::size_t kMaxRawLine = 16 * 1024;

 private:
  struct Zlib;
  // closing: the pending bytes are the reply's last.
  enum class Phase { status, body, after_stream, closing, done, failed };

  long fail(std::string text);
  // Starts the inflater on the first bytes of a stream (its header tells zlib from gzip or
  // raw deflate); false when zlib could not be set up.
  bool start_inflate(const unsigned char* first, std::size_t size);
  // Inflates what waits: bytes stored, or -1.
  long inflate_some(char* out, std::size_t capacity);
  // One raw line of the xzver body (its CR LF off, unstuffed): -1 on refusal, else 0.
  int xzver_line(std::string_view line);
  // Every complete raw line of the xzver body that waits, up to the "." line: -1 on refusal.
  int xzver_lines();
  // Inflates what waits into as much of the buffer as it fills: bytes stored, or -1.
  long inflate_fill(char* out, std::size_t capacity);
  void track(const char* bytes, std::size_t count);
  long hand_out(char* out, std::size_t capacity, std::string_view bytes);
  // Gives the inflater its next input; false when none waits (or on failure).
  bool more_input();

  Form form_;
  Phase phase_ = Phase::status;
  std::unique_ptr<Zlib> z_;
  std::string raw_;          // received, not yet taken
  std::size_t raw_pos_ = 0;  // first byte of raw_ not yet taken
  std::string line_;         // unfinished raw line (status line, xzver lines)
  std::string decoded_;      // yEnc-decoded bytes waiting for the inflater
  std::string zin_;          // the inflater's current input
  std::string pending_;      // plain bytes still to hand out
  std::string tail_;         // last bytes handed out, to see whether a "." line ended it
  bool in_yenc_ = false;
  bool seen_ybegin_ = false;
  bool dot_seen_ = false;  // the xzver body's "." line was read
  bool stream_ended_ = false;
  std::uint64_t received_ = 0;
  std::string why_;
};

}  // namespace qel
