/*
 * Checks the CRC-32 routines: the table form against a fixed check result and two table entries,
 * then the general and slice-by-8 forms, and one update split in two, against the table form on
 * random data. The final result is the complement of the running value, so kCrc32Start and every
 * update result are uncomplemented running values.
 */
#include "decode/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qel {
namespace {

TEST(Crc32, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(~crc32TableUpdate(kCrc32Start, check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(~crc32Update(kCrc32Start, check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(crc32Table()[1], 0x77073096u);
  EXPECT_EQ(crc32Table()[255], 0x2D02EF8Du);
  // A null pointer with zero length leaves the running value unchanged.
  EXPECT_EQ(crc32Update(kCrc32Start, nullptr, 0), kCrc32Start);
}

// Every length around the folding and slicing block sizes, at every alignment, and split into
// two updates, gives the value of the table form.
TEST(Crc32, FastFormsEqualTheTableForm) {
  // A fixed seed repeats the same bytes on every run; 4200 bytes covers the largest length, 4096,
  // plus the largest offset, 15.
  std::mt19937 rng(7);
  std::vector<unsigned char> data(4200);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  for (std::size_t len : {0u,   1u,   7u,   8u,   15u,  16u,  63u,  64u,   65u,   127u, 128u,
                          200u, 255u, 256u, 257u, 300u, 511u, 512u, 1000u, 2096u, 4096u}) {
    for (std::size_t off = 0; off < 16; ++off) {
      const unsigned char* p = data.data() + off;
      const std::uint32_t want = crc32TableUpdate(kCrc32Start, p, len);
      ASSERT_EQ(crc32Update(kCrc32Start, p, len), want) << len << " at " << off;
      ASSERT_EQ(crc32Slice8Update(kCrc32Start, p, len), want) << len << " at " << off;
      // The split is uneven and chained: for len 200 the first update takes 66 bytes and its
      // result starts the update of the other 134.
      const std::size_t half = len / 3;
      ASSERT_EQ(crc32Update(crc32Update(kCrc32Start, p, half), p + half, len - half), want);
    }
  }
}

}  // namespace
}  // namespace qel
