/*
 * Decodes a compressed listing reply in stages driven by take(): first the status line is copied
 * out plain, then the body is inflated, then a "." line is added unless the inflated lines already
 * ended in one. feed() appends wire bytes to raw_. For gzip the inflater reads raw_ directly; for
 * xzver, xzver_lines() first splits raw_ into lines and yEnc-decodes them into decoded_.
 * more_input() moves either source into zin_, which zlib reads until it is drained. tail_ keeps
 * the last four bytes handed out for the closing check.
 */
#include "scan/overview_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qel {

struct OverviewInflater::Zlib {
  z_stream s{};
  // Set only after inflateInit2 succeeds, so a failed init never reaches inflateEnd.
  bool ready = false;
  ~Zlib() {
    if (ready) inflateEnd(&s);
  }
};

OverviewInflater::OverviewInflater(Form form) : form_(form) {}

OverviewInflater::~OverviewInflater() = default;

// Returns -1 so callers can return its result as their own refusal.
long OverviewInflater::fail(std::string text) {
  phase_ = Phase::failed;
  why_ = std::move(text);
  return -1;
}

void OverviewInflater::feed(std::string_view raw) {
  received_ += raw.size();
  // Once every stored byte was taken, the buffer starts over instead of growing with the whole
  // reply.
  if (raw_pos_ == raw_.size()) {
    raw_.clear();
    raw_pos_ = 0;
  }
  raw_.append(raw);
}

void OverviewInflater::track(const char* bytes, std::size_t count) {
  // Keeps the last four bytes handed out: after "ab\r\n" and then ".", tail_ is "b\r\n.".
  const std::size_t keep = std::min<std::size_t>(count, 4);
  tail_.append(bytes + count - keep, keep);
  if (tail_.size() > 4) tail_.erase(0, tail_.size() - 4);
}

long OverviewInflater::hand_out(char* out, std::size_t capacity, std::string_view bytes) {
  const std::size_t n = std::min(capacity, bytes.size());
  if (n > 0) std::memcpy(out, bytes.data(), n);
  track(out, n);
  return static_cast<long>(n);
}

bool OverviewInflater::start_inflate(const unsigned char* first, std::size_t size) {
  // A zlib header is a multiple of 31 with method 8; gzip starts 1f 8b; anything else is
  // taken as raw deflate.
  int bits = -15;
  if (size >= 2 && first[0] == 0x1f && first[1] == 0x8b) {
    bits = 16 + 15;
  } else if (size >= 2 && (first[0] & 0x0f) == 8 && ((first[0] << 8) | first[1]) % 31 == 0) {
    bits = 15;
  }
  z_ = std::make_unique<Zlib>();
  if (inflateInit2(&z_->s, bits) != Z_OK) return false;
  z_->ready = true;
  return true;
}

long OverviewInflater::inflate_some(char* out, std::size_t capacity) {
  z_stream& s = z_->s;
  s.next_out = reinterpret_cast<Bytef*>(out);
  // avail_out is a uInt, so a huge buffer is offered 1 GiB at a time.
  s.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
  const uInt asked = s.avail_out;
  const int rc = inflate(&s, Z_SYNC_FLUSH);
  const long produced = static_cast<long>(asked - s.avail_out);
  if (rc == Z_STREAM_END) {
    // Decoded bytes behind the stream's end are dropped. In the gzip form, trailing bytes stay in
    // the inflater's input for after_stream.
    stream_ended_ = true;
    decoded_.clear();
  } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
    return fail("compressed overview data corrupt");
  }
  track(out, static_cast<std::size_t>(produced));
  return produced;
}

int OverviewInflater::xzver_line(std::string_view line) {
  if (stream_ended_) return 0;  // lines behind the end of the stream carry nothing
  if (line.starts_with("=ybegin")) {
    if (seen_ybegin_) return static_cast<int>(fail("second =ybegin in one reply"));
    seen_ybegin_ = true;
    in_yenc_ = true;
    return 0;
  }
  if (line.starts_with("=ypart")) return 0;
  if (line.starts_with("=yend")) {
    in_yenc_ = false;
    return 0;
  }
  if (!in_yenc_) return static_cast<int>(fail("compressed overview data outside its yEnc block"));
  // Each character gives one byte, 42 less; "=" takes the next one 64 less again. An escape
  // cut off at the line end adds nothing.
  const std::size_t at = decoded_.size();
  // Decoding never yields more bytes than it reads, so the line's length is room enough; the
  // buffer is cut back to what was written. For example, "k" (107) gives 'A' (65).
  decoded_.resize(at + line.size());
  char* out = decoded_.data() + at;
  const char* in = line.data();
  const char* const end = in + line.size();
  while (in < end) {
    unsigned char c = static_cast<unsigned char>(*in++);
    if (c == '=') {
      if (in == end) break;
      c = static_cast<unsigned char>(static_cast<unsigned char>(*in++) - 64);
    }
    *out++ = static_cast<char>(static_cast<unsigned char>(c - 42));
  }
  decoded_.resize(static_cast<std::size_t>(out - decoded_.data()));
  return 0;
}

int OverviewInflater::xzver_lines() {
  while (!dot_seen_) {
    const std::string_view rest(raw_.data() + raw_pos_, raw_.size() - raw_pos_);
    if (rest.empty()) return 0;
    const std::size_t lf = rest.find('\n');
    const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
    // The limit counts the unfinished part already held, so a line split over many receives is
    // held to it as well.
    if (line_.size() + take > kMaxRawLine)
      return static_cast<int>(fail("compressed overview line too long"));
    raw_pos_ += take;
    if (lf == std::string_view::npos) {
      // A line without its LF yet waits in line_ for the next feed.
      line_.append(rest);
      return 0;
    }
    // A line that came in one receive is read where it lies.
    std::string_view line = rest.substr(0, take);
    if (!line_.empty()) {
      line_.append(line);
      line = line_;
    }
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int r = 0;
    // The end test comes before unstuffing, so ".." is a data line holding "." and does not end
    // the reply.
    if (line == ".") {
      dot_seen_ = true;
    } else {
      if (line.starts_with("..")) line.remove_prefix(1);
      r = xzver_line(line);
    }
    line_.clear();
    if (r < 0) return -1;
  }
  return 0;
}

long OverviewInflater::inflate_fill(char* out, std::size_t capacity) {
  std::size_t got = 0;
  // Loops because one inflate call may stop short while more input waits in raw_ or decoded_.
  while (got < capacity && !stream_ended_ && more_input()) {
    const long n = inflate_some(out + got, capacity - got);
    if (n < 0) return -1;
    got += static_cast<std::size_t>(n);
    // No output while input is still left: the loop stops here instead of calling inflate again on
    // the same bytes.
    if (n == 0 && z_->s.avail_in > 0) break;
  }
  // more_input() can fail during setup and return false, which ends the loop without a negative
  // count.
  if (phase_ == Phase::failed) return -1;
  return static_cast<long>(got);
}

bool OverviewInflater::more_input() {
  // The inflater's input is refilled only once it took all of it: it points into zin_.
  if (z_ != nullptr && z_->s.avail_in > 0) return true;
  zin_.clear();
  if (form_ == Form::gzip) {
    // gzip input is every raw byte not yet taken; xzver input is what the yEnc lines decoded to.
    zin_.assign(raw_, raw_pos_);
    raw_pos_ = raw_.size();
  } else {
    zin_.swap(decoded_);
  }
  if (zin_.empty()) return false;
  if (z_ == nullptr) {
    // The header needs two bytes; one alone waits for the next.
    if (zin_.size() < 2) {
      if (form_ == Form::gzip) {
        raw_ = zin_;
        raw_pos_ = 0;
      } else {
        decoded_.swap(zin_);
      }
      zin_.clear();
      return false;
    }
    if (!start_inflate(reinterpret_cast<const unsigned char*>(zin_.data()), zin_.size())) {
      fail("out of memory");
      return false;
    }
  }
  // zin_ is not touched again until avail_in drops to 0, so these pointers stay valid.
  z_->s.next_in = reinterpret_cast<Bytef*>(zin_.data());
  z_->s.avail_in = static_cast<uInt>(zin_.size());
  return true;
}

long OverviewInflater::take(char* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  for (;;) {
    if (!pending_.empty()) {
      const long n = hand_out(out, capacity, pending_);
      pending_.erase(0, static_cast<std::size_t>(n));
      // Once the last pending bytes of a closing reply are out, done() turns true.
      if (pending_.empty() && phase_ == Phase::closing) phase_ = Phase::done;
      return n;
    }
    switch (phase_) {
      case Phase::done:
      case Phase::closing:
        phase_ = Phase::done;
        return 0;
      case Phase::failed:
        return -1;
      case Phase::status: {
        const std::string_view rest(raw_.data() + raw_pos_, raw_.size() - raw_pos_);
        const std::size_t lf = rest.find('\n');
        const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
        // The limit counts the part of the status line already held, so a status line spread over
        // many feeds is capped too.
        if (line_.size() + take > kMaxRawLine) return fail("status line too long");
        line_.append(rest.substr(0, take));
        raw_pos_ += take;
        if (lf == std::string_view::npos) return 0;
        // A refusal has no lines: it is handed on as it is and ends the reply.
        phase_ = line_.starts_with("2") ? Phase::body : Phase::closing;
        pending_ = std::exchange(line_, {});
        continue;
      }
      case Phase::body: {
        if (form_ == Form::gzip) {
          if (stream_ended_) {
            phase_ = Phase::after_stream;
            continue;
          }
          const long n = inflate_fill(out, capacity);
          // -1 passes straight through; 0 with the stream not yet ended means more input is
          // needed.
          if (n != 0 || !stream_ended_) return n;  // 0: more input needed
          continue;
        }
        // xzver: every raw line that waits is decoded at once, then as much inflated as fits.
        if (xzver_lines() < 0) return -1;
        const long n = inflate_fill(out, capacity);
        if (n != 0) return n;
        if (!dot_seen_) return 0;  // more input needed
        // The body's "." line came before the zlib stream ended.
        if (!stream_ended_) return fail("compressed overview data cut off");
        phase_ = Phase::after_stream;
        continue;
      }
      case Phase::after_stream: {
        if (form_ == Form::gzip) {
          // The plain "." line the TERMINATOR form puts behind the stream.
          z_stream& s = z_->s;
          // Bytes zlib left unused after the stream end, then anything newer in raw_, are gathered
          // to be checked as the trailing line.
          line_.append(reinterpret_cast<const char*>(s.next_in), s.avail_in);
          s.avail_in = 0;
          line_.append(raw_, raw_pos_);
          raw_pos_ = raw_.size();
          // A partial ".\r\n", or nothing yet, waits for more bytes; anything other than exactly
          // ".\r\n" or ".\n" is refused.
          if (line_.size() < 3 && std::string_view(".\r\n").starts_with(line_)) return 0;
          if (line_ != ".\r\n" && line_ != ".\n") {
            return fail("unexpected bytes behind the compressed overview");
          }
          line_.clear();
        }
        // The reply ends in one "." line, whether or not the compressed lines held it.
        if (!tail_.empty() && tail_.back() != '\n') pending_ += "\r\n";
        if (!pending_.empty() || !std::string_view(tail_).ends_with("\n.\r\n")) {
          pending_ += ".\r\n";
        }
        phase_ = Phase::closing;
        continue;
      }
    }
  }
}

}  // namespace qel
