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

}  // namespace
}  // namespace qel
