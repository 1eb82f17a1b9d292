#include "analysis/byte_positions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qel::text_scan {
namespace {

std::vector<std::size_t> positions_one_by_one(std::string_view text, char byte, std::size_t limit) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < text.size() && out.size() < limit; ++i) {
    if (text[i] == byte) out.push_back(i);
  }
  return out;
}

// Every length across the sixteen-byte steps, bytes with the high bit set, the sought byte at
// the ends of a step, and a visitor that stops early: the same places as a byte-by-byte walk.
TEST(ForEachPosition, FindsWhatAByteByByteWalkFinds) {
  std::mt19937 random(7);
  const char sought[] = {'\t', '.', '\0', static_cast<char>(0xe9)};
  for (const char byte : sought) {
    for (std::size_t size = 0; size <= 70; ++size) {
      for (int round = 0; round < 20; ++round) {
        std::string text(size, 'x');
        for (char& c : text) {
          const auto pick = random() % 8;
          c = pick == 0 ? byte : pick == 1 ? static_cast<char>(0x89 + round) : 'a' + pick;
        }
        const std::size_t limit = round % 3 == 0 ? 2 : SIZE_MAX;
        std::vector<std::size_t> seen;
        for_each_position(text, byte, [&](std::size_t at) {
          seen.push_back(at);
          return seen.size() < limit;
        });
        ASSERT_EQ(seen, positions_one_by_one(text, byte, limit))
            << "size " << size << " byte " << int(byte) << " round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace qel::text_scan
