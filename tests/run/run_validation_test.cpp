#include "run/run_validation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace qel {
namespace {

struct Validation : ::testing::Test {
  test::TempDir dir;
  RunSettings s;
  std::string old_cwd = std::filesystem::current_path().string();

  void SetUp() override {
    s.type_flags[static_cast<int>(FileType::mp3)] = true;
    s.set_group_list("ACTIVE: alt.test");
    s.news_server = "news.example.com";
  }
  void TearDown() override { std::filesystem::current_path(old_cwd); }
};

TEST_F(Validation, PassesAndMovesIntoTheTargetDirectory) {
  const RunValidation v = validate_run(s, dir.path().string());
  EXPECT_TRUE(v.ok) << v.message;
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir.path()));
}

TEST_F(Validation, ChecksInOrderWithTheirMessages) {
  using Focus = RunValidation::Focus;
  auto v = validate_run(s, "");
  EXPECT_EQ(v.message, "You must specify a target directory");
  EXPECT_EQ(v.focus, Focus::target_directory);

  const std::string missing = (dir / "missing").string();
  v = validate_run(s, missing);
  EXPECT_EQ(v.message, "Cannot chdir to " + missing + " (No such file or directory)");

  // Only WMA (and the other two late types) does not count.
  s.type_flags.fill(false);
  s.type_flags[static_cast<int>(FileType::wma)] = true;
  v = validate_run(s, dir.path().string());
  EXPECT_EQ(v.message,
            "You must check at least one of MPG, MP3, AVI, JPG, GIF, WAV, MOV, or Select a User "
            "Suffix");
  EXPECT_EQ(v.focus, Focus::file_types);
  s.user_suf_2 = ".flac";
  EXPECT_TRUE(validate_run(s, dir.path().string()).ok);

  s.set_group_list("INACT_: alt.test");
  EXPECT_EQ(validate_run(s, dir.path().string()).message, "No Groups specified to be searched");
  // A hand-edited settings file cannot smuggle a command line into GROUP.
  s.active_groups = "alt.test;alt.x\r\nQUIT;";
  v = validate_run(s, dir.path().string());
  EXPECT_EQ(v.message,
            "Invalid group name \"alt.x\\x0D\\x0AQUIT\": control characters are not allowed");
  EXPECT_EQ(v.focus, Focus::groups);
  s.set_group_list("ACTIVE: alt.test");
  s.news_server.clear();
  EXPECT_EQ(validate_run(s, dir.path().string()).message, "No news server specified");
}

}  // namespace
}  // namespace qel
