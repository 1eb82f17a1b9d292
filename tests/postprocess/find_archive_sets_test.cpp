#include "postprocess/find_archive_sets.h"

#include <gtest/gtest.h>

#include "postprocess/rar_writer.h"
#include "postprocess/unpack_test_support.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

std::vector<std::string> rar_volumes(int version, bool new_numbering, std::size_t count) {
  test::RarLayout layout;
  layout.version = version;
  layout.volume_data = 10;
  layout.new_numbering = new_numbering;
  auto volumes = test::make_rar({{"f.bin", std::string(10 * count, 'x')}}, layout);
  EXPECT_EQ(volumes.size(), count);
  return volumes;
}

class FindArchiveSets : public ::testing::Test {
 protected:
  std::vector<ArchiveSet> find(const std::vector<std::string>& run_files) {
    return find_archive_sets(dir.path().string(), run_files);
  }
  test::TempDir dir;
};

TEST_F(FindArchiveSets, GroupsRarVolumesOfBothNamingSchemes) {
  test::write_volumes(dir.path(), {"b.part1.rar", "b.part2.rar", "b.part3.rar"},
                      rar_volumes(5, true, 3));
  test::write_volumes(dir.path(), {"a.rar", "a.r00", "a.r01"}, rar_volumes(4, false, 3));
  const auto sets = find({"a.r01", "b.part2.rar", "a.rar", "b.part3.rar", "b.part1.rar", "a.r00"});
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].display_name, "a.rar");
  EXPECT_EQ(sets[0].volumes, (std::vector<std::string>{"a.rar", "a.r00", "a.r01"}));
  EXPECT_EQ(sets[1].display_name, "b.part1.rar");
  EXPECT_EQ(sets[1].volumes,
            (std::vector<std::string>{"b.part1.rar", "b.part2.rar", "b.part3.rar"}));
  for (const auto& set : sets) {
    EXPECT_EQ(set.kind, ArchiveKind::rar);
    EXPECT_TRUE(set.missing.empty());
  }
}

TEST_F(FindArchiveSets, NamesMissingVolumesAndUsesRunFilesOnly) {
  test::write_volumes(dir.path(), {"m.part1.rar", "m.part2.rar", "m.part3.rar", "m.part4.rar"},
                      rar_volumes(4, true, 4));
  // part1 was in the target before the run: it is not the run's, so it counts as missing.
  const auto sets = find({"m.part2.rar", "m.part4.rar"});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].display_name, "m.part1.rar");
  EXPECT_EQ(sets[0].volumes, (std::vector<std::string>{"m.part2.rar", "m.part4.rar"}));
  EXPECT_EQ(sets[0].missing, (std::vector<std::string>{"m.part1.rar", "m.part3.rar"}));
}

TEST_F(FindArchiveSets, ContentDecidesTheKind) {
  test::RarLayout single;
  single.version = 5;
  // A whole archive whose name looks like a volume; a zip named .rar; a .r00 that is no RAR;
  // comic books and documents that are archives inside but not to be unpacked.
  test::write_file(dir / "lone.part1.rar", test::make_rar({{"x", "y"}}, single)[0]);
  ASSERT_EQ(test::run_in(dir.path(), "echo hi > t.txt && zip -q misnamed.rar t.txt"), 0);
  test::write_file(dir / "junk.r00", "not an archive");
  test::write_file(dir / "book.cbr", test::make_rar({{"x", "y"}}, single)[0]);
  ASSERT_EQ(test::run_in(dir.path(), "cp misnamed.rar doc.docx && cp misnamed.rar plain.zip"), 0);
  test::write_file(dir / "fake.zip", "text");
  const auto sets =
      find({"lone.part1.rar", "misnamed.rar", "junk.r00", "book.cbr", "doc.docx", "plain.zip",
            "fake.zip", "t.txt", "absent.rar", "../plain.zip", "./plain.zip", "/plain.zip"});
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].display_name, "lone.part1.rar");
  EXPECT_EQ(sets[0].kind, ArchiveKind::rar);
  EXPECT_EQ(sets[0].volumes.size(), 1u);
  EXPECT_EQ(sets[1].display_name, "misnamed.rar");
  EXPECT_EQ(sets[1].kind, ArchiveKind::zip);
  EXPECT_EQ(sets[2].display_name, "plain.zip");
}

TEST_F(FindArchiveSets, FindsSplit7zAndZipMadeByTheTools) {
  ASSERT_EQ(test::run_in(dir.path(),
                         "head -c 300000 /dev/urandom > big.bin && "
                         "7zz a -mx0 -v100k s.7z big.bin && zip -q -0 -s 100k z.zip big.bin && "
                         "7zz a -mx0 one.7z big.bin"),
            0);
  const auto names = test::files_in(dir.path());
  std::vector<std::string> run_files;
  for (const auto& n : names) {
    if (n != "big.bin" && n != "s.7z.002") run_files.push_back(n);
  }
  const auto sets = find(run_files);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].display_name, "one.7z");
  EXPECT_EQ(sets[1].display_name, "s.7z.001");
  EXPECT_EQ(sets[1].kind, ArchiveKind::seven_zip);
  EXPECT_EQ(sets[1].missing, (std::vector<std::string>{"s.7z.002"}));
  EXPECT_EQ(sets[2].display_name, "z.zip");
  EXPECT_EQ(sets[2].kind, ArchiveKind::zip);
  EXPECT_EQ(sets[2].volumes, (std::vector<std::string>{"z.z01", "z.z02", "z.zip"}));
  EXPECT_TRUE(sets[2].missing.empty());
}

TEST_F(FindArchiveSets, MarksRarWithEncryptedHeaders) {
  test::RarLayout layout;
  layout.version = 4;
  layout.encrypted_headers = true;
  test::write_file(dir / "secret.rar", test::make_rar({{"x", "y"}}, layout)[0]);
  const auto sets = find({"secret.rar"});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].encrypted_headers);
}

}  // namespace
}  // namespace qel
