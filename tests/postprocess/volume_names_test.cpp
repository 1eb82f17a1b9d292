#include "postprocess/volume_names.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

struct NameCase {
  const char* name;
  VolumeScheme scheme;
  const char* base;
  unsigned index;
};

TEST(VolumeNames, ReadsEverySchemeAndLeavesOtherNames) {
  const NameCase cases[] = {
      {"show.part01.rar", VolumeScheme::rar_part, "show", 1},
      {"show.PART12.RAR", VolumeScheme::rar_part, "show", 12},
      {"show.part001.rar", VolumeScheme::rar_part, "show", 1},
      {"my.part.rar", VolumeScheme::rar_old, "my.part", 0},  // no number: an ordinary name
      {"show.part0.rar", VolumeScheme::rar_old, "show.part0", 0},
      {"show.rar", VolumeScheme::rar_old, "show", 0},
      {"show.r00", VolumeScheme::rar_old, "show", 1},
      {"show.r99", VolumeScheme::rar_old, "show", 100},
      {"show.s00", VolumeScheme::rar_old, "show", 101},
      {"show.S07", VolumeScheme::rar_old, "show", 108},
      {"show.7z", VolumeScheme::seven_zip, "show", 0},
      {"show.7z.001", VolumeScheme::seven_zip_split, "show", 1},
      {"show.7z.0010", VolumeScheme::seven_zip_split, "show", 10},
      {"show.zip", VolumeScheme::zip, "show", 0},
      {"show.z01", VolumeScheme::zip_split, "show", 1},
      {"show.z110", VolumeScheme::zip_split, "show", 110},
      {"show.avi.001", VolumeScheme::none, "", 0},  // a plain split file
      {"show.r0", VolumeScheme::none, "", 0},
      {"show.cbr", VolumeScheme::none, "", 0},
      {"show.7z.1", VolumeScheme::none, "", 0},
      {".rar", VolumeScheme::none, "", 0},
      {"noext", VolumeScheme::none, "", 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VolumeName v = parse_volume_name(c.name);
    EXPECT_EQ(v.scheme, c.scheme);
    if (c.scheme == VolumeScheme::none) continue;
    EXPECT_EQ(v.base, c.base);
    EXPECT_EQ(v.index, c.index);
  }
}

TEST(VolumeNames, NamesAMissingVolumeInTheSameStyle) {
  EXPECT_EQ(volume_file_name(parse_volume_name("a.part07.rar"), 3), "a.part03.rar");
  EXPECT_EQ(volume_file_name(parse_volume_name("A.PART7.RAR"), 12), "A.PART12.RAR");
  EXPECT_EQ(volume_file_name(parse_volume_name("a.r05"), 0), "a.rar");
  EXPECT_EQ(volume_file_name(parse_volume_name("a.r05"), 1), "a.r00");
  EXPECT_EQ(volume_file_name(parse_volume_name("a.rar"), 101), "a.s00");
  EXPECT_EQ(volume_file_name(parse_volume_name("a.7z.004"), 2), "a.7z.002");
  EXPECT_EQ(volume_file_name(parse_volume_name("a.z03"), 1), "a.z01");
  EXPECT_EQ(volume_file_name(parse_volume_name("a.z03"), 0), "a.zip");
  // Every name read back gives the index it was made for.
  for (unsigned i = 0; i < 300; ++i) {
    EXPECT_EQ(parse_volume_name(volume_file_name(parse_volume_name("x.rar"), i)).index, i);
  }
}

}  // namespace
}  // namespace qel
