#include "postprocess/rar_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rar_writer.h"

namespace qel {
namespace {

std::string vint(std::uint64_t value) {
  std::string out;
  do {
    const auto low = static_cast<char>(value & 0x7f);
    value >>= 7;
    out += static_cast<char>(low | (value != 0 ? 0x80 : 0));
  } while (value != 0);
  return out;
}

// A RAR5 volume of one header block, its CRC left zero (the walk does not check it).
std::string rar5_with(const std::string& header) {
  return std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(4, '\0') + vint(header.size()) +
         header;
}

// A file header whose extra area holds one record of `record_size`, given as the area's bytes.
std::string file_header_with_record(std::uint64_t record_size) {
  const std::string extra = vint(record_size) + std::string(1, '\0');
  return vint(2) + vint(0x0001) + vint(extra.size()) + vint(0) + vint(0) + vint(0) + extra;
}

std::string rar4_file_wrapping() {
  std::string header(40, '\0');
  header[2] = '\x74';                         // file header
  header[4] = '\x01';                         // flags 0x0100: 64-bit sizes
  header[5] = 40;                             // header size
  header.replace(7, 4, "\xd8\xff\xff\xff");   // packed size, low half
  header.replace(32, 4, "\xff\xff\xff\xff");  // and high half
  return std::string("Rar!\x1a\x07\x00", 7) + header;
}

int walk(const std::string& volume, RarSetInfo& info) {
  return read_rar_files_in_memory({std::string_view(volume)}, info);
}

TEST(RarHeaders, SoundVolumesGiveEachFilesCrc) {
  for (const int version : {4, 5}) {
    const std::vector<std::string> volumes =
        test::make_rar({{"a.bin", std::string(3000, 'a')}, {"b.bin", "bee"}},
                       {.version = version, .volume_data = 1000});
    std::vector<std::string_view> views(volumes.begin(), volumes.end());
    RarSetInfo info;
    ASSERT_EQ(read_rar_files_in_memory(views, info), 0) << version;
    ASSERT_EQ(info.files.size(), 2u) << version;
    EXPECT_TRUE(info.files[0].has_crc && info.files[1].has_crc) << version;
    EXPECT_FALSE(info.continues) << version;
  }
}

// Sizes near 2^64 in a hostile header are refused rather than wrapped around: the walk must
// neither loop for ever nor go back to a header already read.
TEST(RarHeaders, SizesThatWouldWrapAroundAreRefused) {
  const std::uint64_t kMax = UINT64_MAX;
  const std::vector<std::pair<const char*, std::string>> cases = {
      // The record's end wraps back to its own start: the extra area would be read for ever.
      {"extra record back to itself", rar5_with(file_header_with_record(kMax - 9))},
      {"extra record one short of it", rar5_with(file_header_with_record(kMax))},
      {"extra record past the header", rar5_with(file_header_with_record(1000))},
      // A data size that brings the next header back to the volume's start.
      {"data size wrapping to the start",
       rar5_with(vint(3) + vint(0x0002) + vint(kMax - 20) + std::string(4, '\0'))},
      // RAR4: a file header of 40 bytes whose 64-bit data size is 2^64 - 40, which brings the
      // walk back to that header.
      {"RAR4 data size wrapping", rar4_file_wrapping()},
  };
  for (const auto& [name, volume] : cases) {
    RarSetInfo info;
    EXPECT_EQ(walk(volume, info), -1) << name;
    EXPECT_LE(info.files.size(), 1u) << name;
  }
}

}  // namespace
}  // namespace qel
