// The overview inflater on whole replies cut into receives of every size, and on the bad ones.
#include "scan/overview_inflater.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using Form = OverviewInflater::Form;

// Builds 300 overview lines whose subjects share a name per group of three, e.g. n=4 gives
// "holiday 1.jpg (2/3)", so the text is long and repetitive enough to compress well.
std::string plain_text() {
  std::string text;
  for (int n = 1; n <= 300; ++n) {
    text += test::xover_line(n, "holiday " + std::to_string(n / 3) + ".jpg (" +
                                    std::to_string(n % 3 + 1) + "/3)") +
            "\r\n";
  }
  return text;
}

// yEnc lines that leave a leading "." as it is and dot-stuff it instead, as servers may.
std::string stuffed_yenc_lines(std::string_view bytes) {
  // Encodes bytes as yEnc by hand rather than with the fixture helper, so that lines beginning
  // with "." get dot-stuffed and the inflater must strip the extra dot before decoding.
  std::string out;
  std::string line;
  const auto end_line = [&] {
    if (line.starts_with('.')) out += '.';
    out += line + "\r\n";
    line.clear();
  };
  for (const char byte : bytes) {
    // yEnc adds 42 modulo 256; e.g. byte 4 becomes 46, which is '.'.
    const auto c = static_cast<unsigned char>(static_cast<unsigned char>(byte) + 42);
    // Breaking the line just before a dot makes that dot lead the next line, so end_line must
    // stuff it.
    if (c == '.' && !line.empty()) end_line();  // many lines start with "."
    // These characters are escaped as '=' followed by the value plus 64, e.g. '=' (61) becomes
    // "=}" (125).
    if (c == 0 || c == '\n' || c == '\r' || c == '=') {
      line += '=';
      line += static_cast<char>(static_cast<unsigned char>(c + 64));
    } else {
      line += static_cast<char>(c);
    }
    if (line.size() >= 64) end_line();
  }
  if (!line.empty()) end_line();
  return out;
}

// done stays false when the inflater refuses, because inflate returns before reading it.
struct Outcome {
  std::string text;
  std::string why;  // empty unless refused
  bool done = false;
};

// Feeds the reply in pieces of `chunk` bytes and drains take() into an out_size buffer until it
// returns 0; a negative result stops at once and keeps why(). done() is read only after every
// piece has been fed.
Outcome inflate(Form form, std::string_view reply, std::size_t chunk, std::size_t out_size) {
  OverviewInflater inflater(form);
  std::vector<char> out(out_size);
  Outcome o;
  for (std::size_t at = 0; at < reply.size(); at += chunk) {
    inflater.feed(reply.substr(at, chunk));
    for (;;) {
      const long m = inflater.take(out.data(), out.size());
      if (m < 0) {
        o.why = inflater.why();
        return o;
      }
      if (m == 0) break;
      o.text.append(out.data(), static_cast<std::size_t>(m));
    }
  }
  o.done = inflater.done();
  return o;
}

TEST(OverviewInflaterTest, EveryReceiveAndOutputSizeGivesThePlainReply) {
  const std::string text = plain_text();
  const std::string packed = test::zlib_compress(text);
  const std::string stuffed = stuffed_yenc_lines(packed);
  // Without a stuffed line, the dot-stuffed case would exercise nothing beyond the plain xzver
  // case.
  ASSERT_NE(stuffed.find("\r\n.."), std::string::npos);
  struct Case {
    const char* name;
    Form form;
    std::string reply;
  } cases[] = {
      {"gzip, dot inside", Form::gzip, "224 z\r\n" + test::zlib_compress(text + ".\r\n") + ".\r\n"},
      {"gzip, dot behind", Form::gzip, "224 z\r\n" + test::zlib_compress(text) + ".\r\n"},
      {"xzver", Form::xzver,
       "224 x\r\n=ybegin line=128 size=-1\r\n" + test::yenc_lines(packed) +
           "=yend crc=FFFFFFFF\r\n.\r\n"},
      {"xzver dot-stuffed", Form::xzver,
       "224 x\r\n=ybegin line=64 size=-1\r\n" + stuffed + "=yend\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    // The output is the reply's own status line, then the plain text and one terminator, whether
    // the final dot was compressed or sent after the data.
    const std::string want = c.reply.substr(0, c.reply.find('\n') + 1) + text + ".\r\n";
    // Small sizes cut through CRLFs, escapes and yEnc lines at every offset; the last size feeds
    // the whole reply at once.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{61},
                                    std::size_t{4096}, c.reply.size()}) {
      // A one-byte buffer makes take() hand out its output a byte at a time.
      for (const std::size_t out_size : {std::size_t{1}, std::size_t{100}, std::size_t{65536}}) {
        const Outcome o = inflate(c.form, c.reply, chunk, out_size);
        EXPECT_EQ(o.why, "") << c.name << " chunk " << chunk << " out " << out_size;
        EXPECT_TRUE(o.done) << c.name << " chunk " << chunk << " out " << out_size;
        EXPECT_EQ(o.text, want) << c.name << " chunk " << chunk << " out " << out_size;
      }
    }
  }
}

TEST(OverviewInflaterTest, BadXzverRepliesAreRefused) {
  const std::string packed = test::zlib_compress(plain_text());
  const std::string head = "224 x\r\n=ybegin line=128 size=-1\r\n";
  std::string corrupt = packed;
  // Flipping bits in the middle of the deflate stream makes inflation fail partway through the
  // data.
  corrupt[40] = static_cast<char>(corrupt[40] ^ 0x55);
  corrupt[41] = static_cast<char>(corrupt[41] ^ 0x55);
  struct Case {
    const char* name;
    std::string reply;
    std::string why;
  } cases[] = {
      {"cut off", head + test::yenc_lines(packed.substr(0, packed.size() / 2)) + "=yend\r\n.\r\n",
       "compressed overview data cut off"},
      {"second block", head + "=yend\r\n=ybegin line=128\r\n" + test::yenc_lines(packed) + ".\r\n",
       "second =ybegin in one reply"},
      {"outside the block", "224 x\r\n" + test::yenc_lines(packed) + ".\r\n",
       "compressed overview data outside its yEnc block"},
      {"corrupt", head + test::yenc_lines(corrupt) + "=yend\r\n.\r\n",
       "compressed overview data corrupt"},
      {"endless line", head + std::string(20000, 'a'), "compressed overview line too long"},
  };
  for (const Case& c : cases) {
    // The reason for refusal must be the same whether the reply arrives in three-byte pieces or
    // all at once.
    for (const std::size_t chunk : {std::size_t{3}, c.reply.size()}) {
      EXPECT_EQ(inflate(Form::xzver, c.reply, chunk, 4096).why, c.why) << c.name << " " << chunk;
    }
  }
}

}  // namespace
}  // namespace qel
