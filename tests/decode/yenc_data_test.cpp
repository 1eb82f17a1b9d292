#include "decode/yenc_data.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qel {
namespace {

std::vector<std::uint8_t> decodeWith(std::string_view kernel, const std::string& line) {
  std::vector<std::uint8_t> out(line.size() + kYencDecodeSlack);
  out.resize(yencDecodeLineUsing(kernel, line, out.data()));
  return out;
}

TEST(YencData, DecodesPlainAndEscapedCharacters) {
  // '*' + 42 wraps to 0; "=}" is an escaped '=' (0x3D + 64 + 42 = 0x93 -> 0x3D... as encoded).
  const std::string line = std::string("*+,") + "=@" + "=J" + "=}" + "\xFF";
  const std::vector<std::uint8_t> want = {0,
                                          1,
                                          2,
                                          static_cast<std::uint8_t>('@' - 106),
                                          static_cast<std::uint8_t>('J' - 106),
                                          static_cast<std::uint8_t>('}' - 106),
                                          static_cast<std::uint8_t>(0xFF - 42)};
  for (const char* k : {"scalar", "sse2", "avx2", "avx512"})
    EXPECT_EQ(decodeWith(k, line), want) << k;
}

TEST(YencData, LoneEqualsAtTheEndGivesNothing) {
  for (const char* k : {"scalar", "sse2", "avx2", "avx512"}) {
    EXPECT_EQ(decodeWith(k, "+="), std::vector<std::uint8_t>{1}) << k;
    EXPECT_TRUE(decodeWith(k, "=").empty()) << k;
    // At the very end of a 32-byte block.
    std::string block(31, '+');
    block += '=';
    EXPECT_EQ(decodeWith(k, block).size(), 31u) << k;
  }
}

// Random lines of every length, dense with escapes, decode alike in every form.
TEST(YencData, VectorFormsMatchTheByteLoop) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t len = rng() % 300;
    std::string line;
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned r = rng() % 100;
      line += r < 15 ? '=' : static_cast<char>(rng());
    }
    const auto want = decodeWith("scalar", line);
    ASSERT_EQ(decodeWith("sse2", line), want) << round;
    ASSERT_EQ(decodeWith("avx2", line), want) << round;
    ASSERT_EQ(decodeWith("avx512", line), want) << round;
    std::vector<std::uint8_t> out(line.size() + kYencDecodeSlack);
    out.resize(yencDecodeLine(line, out.data()));
    ASSERT_EQ(out, want);
  }
}

// The lines loops against the byte loop taken one line at a time, with the same stops: an end
// line, a line the room cannot take with its slack, or enough bytes written.
YencLinesDecoded byLines(const TextLines& lines, std::size_t i, std::vector<std::uint8_t>& out,
                         std::size_t room, std::size_t enough) {
  std::size_t o = 0;
  for (; i < lines.size() && o < enough; ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("=yend ") || line.size() + kYencDecodeSlack > room - o) break;
    o += yencDecodeLineScalar(line, out.data() + o);
  }
  return {i, o};
}

TEST(YencData, LinesLoopsMatchTheByteLoopLineByLine) {
  std::mt19937 rng(27);
  const std::string special = std::string("=\r\n\0.", 5);
  for (int round = 0; round < 2000; ++round) {
    // Lines stored as a reply is: each with its line end behind it, a stuffed dot before some.
    TextLines lines;
    const std::size_t count = 1 + rng() % 40;
    for (std::size_t n = 0; n < count; ++n) {
      std::string line;
      const std::size_t len = rng() % 3 == 0 ? rng() % 8 : 100 + rng() % 100;
      for (std::size_t i = 0; i < len; ++i) {
        line += rng() % 100 < 15 ? special[rng() % special.size()] : static_cast<char>(rng());
      }
      if (rng() % 50 == 0) line = "=yend size=1";
      const std::string stored = (rng() % 10 == 0 ? "." : "") + line + "\r\n";
      const std::size_t at = lines.raw_size();
      std::copy(stored.begin(), stored.end(), lines.raw_room(stored.size()));
      lines.raw_commit(stored.size());
      const std::size_t begin = at + (stored.size() - 2 - line.size());
      lines.add_stored_line(begin, begin + line.size());
    }
    const std::size_t index = rng() % count;
    const std::size_t room = kYencDecodeSlack + rng() % 6000;
    const std::size_t enough = 1 + rng() % 4000;
    std::vector<std::uint8_t> want(room);
    const YencLinesDecoded expected = byLines(lines, index, want, room, enough);
    want.resize(expected.bytes);
    for (const char* k : {"scalar", "sse2", "avx2", "avx512"}) {
      std::vector<std::uint8_t> got(room);
      const YencLinesDecoded done = yencLinesLoopUsing(k)(lines, index, got.data(), room, enough);
      got.resize(done.bytes);
      ASSERT_EQ(done.next, expected.next) << k << " " << round;
      ASSERT_EQ(got, want) << k << " " << round;
    }
  }
}

}  // namespace
}  // namespace qel
