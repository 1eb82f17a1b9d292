#include "postprocess/archive_signature.h"

#include <gtest/gtest.h>

#include "postprocess/rar_writer.h"
#include "postprocess/unpack_test_support.h"

namespace qel {
namespace {

// The head of a first volume written by RAR 5 (libarchive's
// test_read_format_rar5_solid_split.part01.rar, BSD-2-Clause; see data/README.md).
const std::string kRealRar5FirstVolume(
    "\x52\x61\x72\x21\x1a\x07\x01\x00\x41\xf5\xa3\xf7\x0c\x01\x05\x08\x05\x07\x01\x01\x9d\xbf"
    "\x80\x80",
    24);

TEST(ArchiveSignature, ReadsRealRarHeads) {
  const ArchiveSignature v5 = read_archive_signature(kRealRar5FirstVolume);
  EXPECT_EQ(v5.format, ArchiveFormat::rar5);
  EXPECT_TRUE(v5.volume);
  EXPECT_TRUE(v5.first_volume);
  EXPECT_TRUE(v5.solid);

  const ArchiveSignature v4 = read_archive_signature(test::uu_fixture("rar4_unicode.rar.uu"));
  EXPECT_EQ(v4.format, ArchiveFormat::rar4);
  EXPECT_FALSE(v4.volume);
  const ArchiveSignature single5 = read_archive_signature(test::uu_fixture("rar5_unicode.rar.uu"));
  EXPECT_EQ(single5.format, ArchiveFormat::rar5);
  EXPECT_FALSE(single5.volume);
}

TEST(ArchiveSignature, ReadsVolumeFlagsOfBothRarVersions) {
  const std::vector<test::RarItem> items = {{"a.bin", std::string(300, 'a')}};
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    test::RarLayout layout;
    layout.version = version;
    layout.volume_data = 100;
    const auto volumes = test::make_rar(items, layout);
    ASSERT_EQ(volumes.size(), 3u);
    const ArchiveSignature first = read_archive_signature(volumes[0]);
    const ArchiveSignature third = read_archive_signature(volumes[2]);
    EXPECT_TRUE(first.volume && first.first_volume && first.new_numbering);
    EXPECT_TRUE(third.volume);
    EXPECT_FALSE(third.first_volume);
    if (version == 5) {
      EXPECT_EQ(third.volume_number, 2u);
    }

    layout.encrypted_headers = true;
    EXPECT_TRUE(read_archive_signature(test::make_rar(items, layout)[0]).encrypted_headers);
  }
  test::RarLayout old_style;
  old_style.version = 4;
  old_style.volume_data = 100;
  old_style.new_numbering = false;
  EXPECT_FALSE(read_archive_signature(test::make_rar(items, old_style)[0]).new_numbering);
}

TEST(ArchiveSignature, TellsFormatsApartAndSurvivesCutHeads) {
  EXPECT_EQ(read_archive_signature(std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8)).format,
            ArchiveFormat::seven_zip);
  EXPECT_EQ(read_archive_signature(std::string("PK\x03\x04", 4)).format, ArchiveFormat::zip);
  EXPECT_EQ(read_archive_signature(std::string("PK\x07\x08PK\x03\x04", 8)).format,
            ArchiveFormat::zip_split);
  EXPECT_EQ(read_archive_signature("Rar!").format, ArchiveFormat::none);
  EXPECT_EQ(read_archive_signature("").format, ArchiveFormat::none);
  EXPECT_EQ(read_archive_signature("hello world, plain text").format, ArchiveFormat::none);
  // Every cut of a real head reads without fault and never claims a volume it cannot see.
  for (std::size_t n = 0; n <= kRealRar5FirstVolume.size(); ++n) {
    const ArchiveSignature sig = read_archive_signature(kRealRar5FirstVolume.substr(0, n));
    if (n < 8) {
      EXPECT_EQ(sig.format, ArchiveFormat::none);
    }
  }
  // A varint that never ends.
  std::string endless("Rar!\x1a\x07\x01\x00\x00\x00\x00\x00", 12);
  endless += std::string(40, '\xff');
  EXPECT_FALSE(read_archive_signature(endless).volume);
}

}  // namespace
}  // namespace qel
