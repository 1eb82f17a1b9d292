// Sets read from .par2 files: those par2 writes, and hand-made ones that say what a real
// program never would.
#include "par2/read_set.h"

#include <gtest/gtest.h>

#include "par2/par2_fixture.h"
#include "par2/par2_format.h"
#include "par2/set_builder.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

int readBytes(const std::string& bytes, Par2Set& set, BoundedText& status) {
  Par2SetBuilder builder;
  MemoryByteSource source(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  Par2ScanStats stats;
  scan_par2_packets(
      source, {}, [&builder](const Par2Packet& p) { builder.add(p); }, stats);
  return builder.finish(set, "PAR2 x.par2", status);
}

TEST(ReadPar2Set, ARealSetWithItsVolumes) {
  test::TempDir dir;
  const std::string a = test::make_data(50000, 1), b = test::make_data(4096, 2);
  test::write_file(dir / "a.bin", a);
  test::write_file(dir / "b.bin", b);
  ASSERT_TRUE(test::create_par2_set(dir.path(), "s", {"a.bin", "b.bin"}, 4096, 5, 2));

  Par2Set set;
  BoundedText status(4096);
  ASSERT_EQ(read_par2_set({(dir / "s.par2").string()}, set, status), 0) << status.str();
  EXPECT_EQ(status.str(), "");
  EXPECT_EQ(set.slice_size, 4096u);
  ASSERT_EQ(set.files.size(), 2u);
  EXPECT_EQ(set.total_slices(), 13u + 1u);
  EXPECT_EQ(set.recovery_slice_count(), 0u);
  EXPECT_NE(set.creator.find("par2cmdline"), std::string::npos);
  const Par2FileEntry* fa = set.find_by_safe_name("a.bin");
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(fa->length, 50000u);
  EXPECT_EQ(fa->slice_count, 13u);
  EXPECT_EQ(fa->slices.size(), 13u);
  EXPECT_EQ(fa->md5_full, md5Of(a.data(), a.size()));
  EXPECT_EQ(fa->md5_16k, md5Of(a.data(), 16384));

  std::vector<std::string> all{(dir / "s.par2").string()};
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().string().find(".vol") != std::string::npos) all.push_back(e.path().string());
  }
  ASSERT_EQ(all.size(), 3u);
  ASSERT_EQ(read_par2_set(all, set, status), 0) << status.str();
  EXPECT_EQ(set.recovery_exponents, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

  // A missing volume is a line, not a failure.
  all.push_back((dir / "gone.vol9+9.par2").string());
  status.clear();
  ASSERT_EQ(read_par2_set(all, set, status), 0);
  EXPECT_NE(status.str().find("PAR2 gone.vol9+9.par2: cannot be read"), std::string::npos);
}

TEST(ReadPar2Set, AHandMadeSetReadsLikeARealOne) {
  test::HandSet hand;
  hand.files = {{"x.bin", test::make_data(3000, 3)}, {"y.bin", test::make_data(1024, 4)}};
  Par2Set set;
  BoundedText status(4096);
  ASSERT_EQ(readBytes(hand.build(), set, status), 0) << status.str();
  EXPECT_EQ(set.set_id, hand.set_id());
  EXPECT_EQ(set.total_slices(), 3u + 1u);
}

// Each case changes a good hand-made set; the reader must refuse it or leave out the bad part,
// with a line that says so.
TEST(ReadPar2Set, HostileSets) {
  test::HandSet base;
  base.files = {{"x.bin", test::make_data(3000, 3)}, {"y.bin", test::make_data(1024, 4)}};
  const Md5Digest id = base.set_id();
  const auto& x = base.files[0];

  auto withMain = [&](const std::string& body, const std::string& rest) {
    const Md5Digest sid = md5Of(body.data(), body.size());
    std::string out = test::make_packet(sid, kPar2TypeMain, body);
    out += rest;
    return std::pair{out, sid};
  };
  auto setWithSlice = [&](std::uint64_t slice) {
    test::HandSet s = base;
    s.slice_size = slice;
    s.with_checksums = false;
    return s.build();
  };
  auto renamed = [&](const std::string& name) {
    test::HandSet s = base;
    s.files[0].name = name;
    return s.build();
  };
  const std::string twiceBody = test::le64(1024) + test::le32(2) +
                                test::bytes(test::HandSet::file_id(x)) +
                                test::bytes(test::HandSet::file_id(x));
  const std::string overCount =
      test::le64(1024) + test::le32(9) + test::bytes(test::HandSet::file_id(x));
  std::string conflicting = base.build();
  {
    test::HandFile other = x;
    other.contents[0] ^= 1;  // same id claimed, other hashes
    std::string desc = base.description(other);
    desc.replace(0, 16, test::bytes(test::HandSet::file_id(x)));
    conflicting += test::make_packet(id, kPar2TypeFileDesc, desc);
  }
  std::string badMain = test::make_packet(md5Of("z", 1), kPar2TypeMain, base.main_body());
  std::string noDesc = test::make_packet(id, kPar2TypeMain, base.main_body()) +
                       test::make_packet(id, kPar2TypeFileDesc, base.description(base.files[1]));
  std::string wrongIfsc = base.build() + "";
  {
    test::HandSet s = base;
    s.with_checksums = false;
    std::string sums = base.checksums(x);
    wrongIfsc = s.build() + test::make_packet(id, kPar2TypeIfsc, sums.substr(0, sums.size() - 20));
  }
  std::string otherSet = base.build() + test::HandSet{2048, {{"z.bin", "zz"}}, true}.build();

  struct Case {
    const char* what;
    std::string bytes;
    int result;
    const char* line;  // a part of the status text
  };
  const std::vector<Case> cases{
      {"zero slice size", setWithSlice(0), -1, "slice size 0 is not usable"},
      {"slice size not a multiple of 4", setWithSlice(1022), -1, "slice size 1022"},
      {"huge slice size", setWithSlice(std::uint64_t{1} << 40), -1, "is not usable"},
      {"file id twice", withMain(twiceBody, "").first, -1, "listed twice"},
      {"count beyond the list", withMain(overCount, "").first, -1, "counts more files"},
      {"main packet not matching its set id", badMain, -1, "does not match"},
      {"no main packet", base.build().substr(108), -1, "no main packet"},
      {"description missing", noDesc, -1, "no description of file"},
      {"conflicting descriptions", conflicting, -1, "conflicting description"},
      {"slice checksums of the wrong count", wrongIfsc, 0, "slice checksums of x.bin left out"},
      {"packets of another set", otherSet, 0, "packets of another recovery set left out"},
      {"a description of a file outside the set",
       base.build() + test::make_packet(id, kPar2TypeFileDesc,
                                        base.description(test::HandFile{"stray.bin", "s"})),
       0, "1 descriptions of files outside the set left out"},
      {"path in a name", renamed("sub/x.bin"), 0, "is used as \"sub_x.bin\""},
      {"absolute path", renamed("/etc/passwd"), 0, "is used as \"_etc_passwd\""},
      {"parent directory", renamed(".."), 0, "file name refused: \"..\""},
      {"control characters", renamed("a\x1b[2Jb"), 0, "is used as \"a_[2Jb\""},
      {"empty name", renamed(""), 0, "file name refused"},
      {"name taken twice",
       [&] {
         test::HandSet s = base;
         s.files[1].name = "x.bin";
         return s.build();
       }(),
       0, "file name given twice"},
      {"garbage", "PAR2\0PKT not a packet at all", -1, "no main packet"},
  };
  for (const auto& c : cases) {
    Par2Set set;
    BoundedText status(4096);
    EXPECT_EQ(readBytes(c.bytes, set, status), c.result) << c.what;
    EXPECT_NE(status.str().find(c.line), std::string::npos) << c.what << ": " << status.str();
    for (const auto& f : set.files) {
      EXPECT_EQ(f.safe_name.find('/'), std::string::npos) << c.what;
      EXPECT_NE(f.safe_name, "..") << c.what;
    }
  }
}

TEST(ReadPar2Set, AHugeLengthDoesNotAllocateOrOverflow) {
  test::HandSet s;
  s.slice_size = 4;
  s.files = {{"x.bin", "abcd"}};
  s.with_checksums = false;
  std::string desc = s.description(s.files[0]);
  desc.replace(48, 8, test::le64(std::uint64_t{1} << 55));
  // The id no longer matches the hashes; the reader does not need it to.
  const std::string bytes = test::make_packet(s.set_id(), kPar2TypeMain, s.main_body()) +
                            test::make_packet(s.set_id(), kPar2TypeFileDesc, desc);
  Par2Set set;
  BoundedText status(4096);
  ASSERT_EQ(readBytes(bytes, set, status), 0) << status.str();
  EXPECT_EQ(set.files[0].slice_count, (std::uint64_t{1} << 55) / 4);
  desc.replace(48, 8, test::le64(~std::uint64_t{0}));
  EXPECT_EQ(readBytes(test::make_packet(s.set_id(), kPar2TypeMain, s.main_body()) +
                          test::make_packet(s.set_id(), kPar2TypeFileDesc, desc),
                      set, status),
            -1);
}

// A creator packet with no body (only its header) names no creator; the next one does.
TEST(ReadPar2Set, AnEmptyCreatorPacketNamesNoCreator) {
  test::HandSet s;
  s.slice_size = 4;
  s.files = {{"x.bin", "abcd"}};
  const std::string set = s.build();
  Par2Set read;
  BoundedText status(4096);
  ASSERT_EQ(readBytes(test::make_packet(s.set_id(), kPar2TypeCreator, "") + set, read, status), 0)
      << status.str();
  EXPECT_EQ(read.creator, "");
  ASSERT_EQ(readBytes(test::make_packet(s.set_id(), kPar2TypeCreator, "") +
                          test::make_packet(s.set_id(), kPar2TypeCreator, "hand") + set,
                      read, status),
            0)
      << status.str();
  EXPECT_EQ(read.creator, "hand");
}

}  // namespace
}  // namespace qel
