#include "par2/par2_names.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Par2FileNameParse, BaseFirstBlockAndCount) {
  struct Case {
    const char* name;
    bool parsed;
    const char* base;
    bool volume;
    std::uint64_t first, count;
  };
  const Case cases[] = {
      {"movie.par2", true, "movie", false, 0, 0},
      {"movie.PAR2", true, "movie", false, 0, 0},
      {"movie.vol00+01.par2", true, "movie", true, 0, 1},
      {"movie.part1.rar.vol07+08.par2", true, "movie.part1.rar", true, 7, 8},
      {"Movie.VOL127+64.Par2", true, "Movie", true, 127, 64},
      {"a.vol1+2.vol3+4.par2", true, "a.vol1+2", true, 3, 4},
      {"x.vol+1.par2", true, "x.vol+1", false, 0, 0},
      {"x.vol1+.par2", true, "x.vol1+", false, 0, 0},
      {"x.vol1-2.par2", true, "x.vol1-2", false, 0, 0},
      {"x.vol1234567890+1.par2", true, "x.vol1234567890+1", false, 0, 0},  // too many digits
      {"vol1+2.par2", true, "vol1+2", false, 0, 0},
      {".vol1+2.par2", false, "", false, 0, 0},
      {".par2", false, "", false, 0, 0},
      {"movie.par", false, "", false, 0, 0},
      {"movie.par2.txt", false, "", false, 0, 0},
      {"", false, "", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto p = parse_par2_file_name(c.name);
    ASSERT_EQ(p.has_value(), c.parsed) << c.name;
    if (!p) continue;
    EXPECT_EQ(p->base, c.base) << c.name;
    EXPECT_EQ(p->is_volume, c.volume) << c.name;
    EXPECT_EQ(p->first_block, c.first) << c.name;
    EXPECT_EQ(p->block_count, c.count) << c.name;
  }
}

TEST(Par2Names, PlainNamesAndOutputNames) {
  struct Case {
    std::string name;
    bool plain;
    std::string output;
  };
  const std::vector<Case> cases{
      {"file.bin", true, "file.bin"},
      {"with space.rar", true, "with space.rar"},
      {"-rf", false, "-rf"},
      {"--", false, "--"},
      {"a/b", false, "a_b"},
      {"/etc/passwd", false, "_etc_passwd"},
      {"..", false, ""},
      {".", false, ""},
      {"../x", false, ".._x"},
      {"", false, ""},
      {"a\nb", false, "a_b"},
      {std::string("a\0b", 3), false, "a_b"},
      {"tab\there", false, "tab_here"},
      {"back\\slash", false, "back_slash"},
      {std::string(255, 'n'), true, std::string(255, 'n')},
      {std::string(256, 'n'), false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
    EXPECT_EQ(par2OutputName(c.name), c.output) << c.name;
  }
}

}  // namespace
}  // namespace qel
