#include "settings/qt_profile_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/run_settings.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

TEST(QtProfileStore, RoundTripsEveryKindOfValueThroughTheFile) {
  test::TempDir dir;
  const std::string path = (dir / "cfg" / "qel.ini").string();
  {
    QtProfileStore store(path);
    RunSettings s;
    s.load(store, 20261213);
    s.news_server_slots[0] = encode_server_slot({"news.example.com", "", "pa;ss,w=rd", 119});
    s.user2 = "pa;ss,w=rd";
    s.user_suf_1 = ".flac";
    s.target_directory = "/home/u/My Files, new;";
    s.type_flags[3] = true;
    s.save_server_page(store);
    s.save_group_page(store);
    s.save_on_exit(store);
    CacheKeys c;
    c.load(store);
    c.cache_limit_count = 321;
    c.save(store);
  }
  QtProfileStore store(path);
  RunSettings s;
  s.load(store, 20261213);
  EXPECT_EQ(s.group_list, kDefaultGroupList);
  EXPECT_EQ(s.active_groups, "alt.binaries.sounds.mp3;");
  EXPECT_EQ(s.user2, "pa;ss,w=rd");
  EXPECT_EQ(decode_server_slot(s.news_server_slots[0]).password, "pa;ss,w=rd");
  EXPECT_EQ(s.target_directory, "/home/u/My Files, new;");
  EXPECT_EQ(s.user_suf_1, ".flac");
  EXPECT_EQ(s.suffix_mask, 8);
  EXPECT_EQ(s.nntp_port, 119);
  EXPECT_EQ(s.last_good_run, 20261213);
  CacheKeys c;
  c.load(store);
  EXPECT_EQ(c.cache_limit_count, 321);
  // A string where a number belongs gives the default.
  store.set_string(kMainSection, "n_articles", "lots");
  EXPECT_EQ(store.get_int(kMainSection, "n_articles", 1000), 1000);
}

TEST(QtProfileStore, FileAndFolderAreReadableByTheOwnerOnly) {
  test::TempDir dir;
  const auto path = dir / "cfg" / "qel.ini";
  {
    QtProfileStore store(path.string());
    store.set_string(kMainSection, "user2", "secret");
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

}  // namespace
}  // namespace qel
