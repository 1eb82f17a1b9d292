#include "postprocess/entry_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qel {
namespace {

TEST(EntryPath, KeepsNamesInsideTheTarget) {
  struct Case {
    const char* name;
    const char* relative;  // nullptr: refused
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"dir\\win\\a.txt", "dir/win/a.txt"},
      {"./a//b/./c", "a/b/c"},
      {"dir/", "dir"},
      {"..a/b..", "..a/b.."},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a/..", nullptr},
      {"..\\x", nullptr},
      {"/etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"C:\\Windows\\x", nullptr},
      {"c:x", nullptr},
      {"bad\nname", nullptr},
      {"bell\x07", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"./", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string relative, reason;
    const int r = safe_entry_path(c.name, relative, reason);
    if (c.relative == nullptr) {
      EXPECT_EQ(r, -1);
      EXPECT_FALSE(reason.empty());
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(relative, c.relative);
    }
  }
}

TEST(EntryPath, LinksMustPointInside) {
  EXPECT_TRUE(link_target_inside("a", "b"));
  EXPECT_TRUE(link_target_inside("d/a", "../b"));
  EXPECT_TRUE(link_target_inside("d/e/a", "../../b"));
  EXPECT_FALSE(link_target_inside("a", "../b"));
  EXPECT_FALSE(link_target_inside("d/a", "../../b"));
  EXPECT_FALSE(link_target_inside("d/a", "x/../../../b"));
  // After a name, ".." is refused even when the text stays inside: the name may be a link.
  EXPECT_FALSE(link_target_inside("p", "a/b/L1/../../../../etc/passwd"));
  EXPECT_FALSE(link_target_inside("d/e/a", "x/../b"));
  EXPECT_TRUE(link_target_inside("a/b/L1", "../.."));
  EXPECT_FALSE(link_target_inside("a", "/etc/passwd"));
  EXPECT_FALSE(link_target_inside("a", ""));
}

TEST(EntryPath, RefusesAPathThroughALinkOrAFile) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink("/tmp", dir / "link");
  test::write_file(dir / "file", "x");
  const std::string top = dir.path().string();
  std::string reason;
  EXPECT_EQ(check_parent_directories(top, "real/new/a", reason), 0);
  EXPECT_EQ(check_parent_directories(top, "link", reason), 0);  // the name itself is no parent
  EXPECT_EQ(check_parent_directories(top, "link/a", reason), -1);
  EXPECT_NE(reason.find("symbolic link"), std::string::npos);
  EXPECT_EQ(check_parent_directories(top, "file/a", reason), -1);

  std::vector<std::string> created;
  ASSERT_EQ(make_parent_directories(top, "real/x/y/a", created, reason), 0);
  EXPECT_EQ(created, (std::vector<std::string>{top + "/real/x", top + "/real/x/y"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "real/x/y"));
  created.clear();
  EXPECT_EQ(make_parent_directories(top, "link/x/a", created, reason), -1);
  EXPECT_TRUE(created.empty());
  EXPECT_FALSE(std::filesystem::exists("/tmp/x/a"));
}

}  // namespace
}  // namespace qel
