// The packet reader on .par2 files made by the par2 program, whole and damaged.
#include "par2/packet_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "par2/par2_fixture.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

struct Scan {
  Par2ScanStats stats;
  std::map<Par2PacketType, int> counts;
  std::vector<std::uint32_t> exponents;
};

Scan scanBytes(const std::string& bytes, bool checkRecovery = true) {
  Scan scan;
  MemoryByteSource source(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  Par2ScanOptions options;
  options.check_recovery_data = checkRecovery;
  scan_par2_packets(
      source, options,
      [&scan](const Par2Packet& p) {
        ++scan.counts[p.type];
        if (p.type == Par2PacketType::RecoverySlice)
          scan.exponents.push_back(static_cast<std::uint32_t>(p.body[0] | p.body[1] << 8 |
                                                              p.body[2] << 16 | p.body[3] << 24));
      },
      scan.stats);
  return scan;
}

class PacketReader : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir_ / "a.bin", test::make_data(50000, 1));
    test::write_file(dir_ / "b.bin", test::make_data(9000, 2));
    ASSERT_TRUE(test::create_par2_set(dir_.path(), "s", {"a.bin", "b.bin"}, 4096, 3, 1));
    main_ = test::read_file(dir_ / "s.par2");
    volume_ = test::read_file(dir_ / "s.vol0+3.par2");
    ASSERT_FALSE(main_.empty());
    ASSERT_FALSE(volume_.empty());
  }
  test::TempDir dir_;
  std::string main_, volume_;
};

TEST_F(PacketReader, ReadsEveryPacketOfARealSet) {
  const Scan scan = scanBytes(main_);
  EXPECT_EQ(scan.counts.at(Par2PacketType::Main), 1);
  EXPECT_EQ(scan.counts.at(Par2PacketType::FileDesc), 2);
  EXPECT_EQ(scan.counts.at(Par2PacketType::Ifsc), 2);
  EXPECT_EQ(scan.counts.at(Par2PacketType::Creator), 1);
  EXPECT_EQ(scan.stats.bad_packets, 0u);
  EXPECT_EQ(scan.stats.skipped_bytes, 0u);

  const Scan vol = scanBytes(volume_);
  EXPECT_EQ(vol.counts.at(Par2PacketType::RecoverySlice), 3);
  EXPECT_EQ(vol.exponents, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(PacketReader, AFlippedByteInRecoveryDataLosesThatSliceOnlyWhenChecked) {
  std::string damaged = volume_;
  damaged[200] ^= 1;  // inside the first recovery slice's data
  EXPECT_EQ(scanBytes(damaged, true).counts[Par2PacketType::RecoverySlice], 2);
  EXPECT_EQ(scanBytes(damaged, false).counts[Par2PacketType::RecoverySlice], 3);
}

TEST_F(PacketReader, DamageLosesOnlyTheDamagedPackets) {
  // Where the packets are, from a clean scan.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  {
    MemoryByteSource source(
        std::span(reinterpret_cast<const std::uint8_t*>(main_.data()), main_.size()));
    Par2ScanStats stats;
    scan_par2_packets(
        source, {}, [&](const Par2Packet& p) { spans.emplace_back(p.offset, p.length); }, stats);
  }
  ASSERT_EQ(spans.size(), 6u);
  const auto second = spans[1];  // a file description

  struct Case {
    const char* what;
    std::string bytes;
    int packets;
  };
  std::string flipped = main_;
  flipped[second.first + 100] ^= 0x40;
  std::string hugeLength = main_;
  hugeLength.replace(second.first + 8, 8, test::le64(~std::uint64_t{0} - 3));
  std::string shortLength = main_;
  shortLength.replace(second.first + 8, 8, test::le64(16));
  std::string oddLength = main_;
  oddLength.replace(second.first + 8, 8, test::le64(second.second + 2));
  std::string badMagic = main_;
  badMagic[second.first] = 'Q';
  const std::vector<Case> cases{
      {"flipped body byte", flipped, 5},
      {"length beyond the file", hugeLength, 5},
      {"length below a header", shortLength, 5},
      {"length not a multiple of 4", oddLength, 5},
      {"magic damaged", badMagic, 5},
      {"cut inside the last packet", main_.substr(0, main_.size() - 10), 5},
      {"cut inside a header", main_.substr(0, spans[2].first + 30), 2},
      {"garbage before and between",
       "junk" + main_.substr(0, spans[3].first) + "PAR2\0PK" + main_.substr(spans[3].first), 6},
      {"empty", "", 0},
      {"magic alone", std::string("PAR2\0PKT", 8), 0},
  };
  for (const auto& c : cases) {
    const Scan scan = scanBytes(c.bytes);
    int total = 0;
    for (const auto& [type, n] : scan.counts) total += n;
    EXPECT_EQ(total, c.packets) << c.what;
    EXPECT_LE(scan.stats.skipped_bytes, c.bytes.size()) << c.what;
  }
}

TEST_F(PacketReader, ReadsAFileAndStopsWhenCancelled) {
  FileByteSource source;
  ASSERT_EQ(source.open((dir_ / "s.vol0+3.par2").string()), 0);
  Par2ScanOptions options;
  options.cancelled = [] { return true; };
  Par2ScanStats stats;
  int packets = 0;
  scan_par2_packets(
      source, options, [&](const Par2Packet&) { ++packets; }, stats);
  EXPECT_TRUE(stats.cancelled);
  EXPECT_EQ(packets, 0);

  FileByteSource link;
  std::filesystem::create_symlink(dir_ / "s.par2", dir_ / "link.par2");
  EXPECT_EQ(link.open((dir_ / "link.par2").string()), -1);  // links are not followed
}

}  // namespace
}  // namespace qel
