#include "settings/run_settings.h"
#include "settings/download_servers.h"

#include <gtest/gtest.h>

#include "settings/memory_profile_store.h"

namespace qel {
namespace {

TEST(RunSettings, FreshProfileGivesDefaults) {
  MemoryProfileStore store;
  RunSettings s;
  s.load(store, 20261213);
  EXPECT_EQ(s.target_directory, "");
  EXPECT_EQ(s.group_list, kDefaultGroupList);
  EXPECT_EQ(s.active_groups, "alt.binaries.sounds.mp3;");
  EXPECT_EQ(s.nntp_port, 119);
  EXPECT_FALSE(s.nntp_tls);
  EXPECT_EQ(s.tls_ca_file, "");
  EXPECT_EQ(s.connections, 1);
  EXPECT_TRUE(s.compress_headers);
  EXPECT_FALSE(s.compress_all);
  EXPECT_EQ(s.radio_check, 3);
  EXPECT_EQ(s.since_lastrun, 2);
  EXPECT_EQ(s.since_yymmdd, 0);
  EXPECT_EQ(s.n_articles, 1000);
  EXPECT_EQ(s.news_server_check, 0);
  EXPECT_EQ(s.suffix_mask, 0);
  EXPECT_EQ(s.message_level, 0);
  EXPECT_TRUE(s.join_binary_split);
  EXPECT_FALSE(s.delete_failed_files);
  EXPECT_TRUE(s.trim_filelist);
  EXPECT_FALSE(s.retrim_filelist);
  EXPECT_FALSE(s.disconnect_dialup);
  EXPECT_FALSE(s.shutdown_computer);
  EXPECT_EQ(s.last_good_run, 20261213);
  EXPECT_EQ(s.trimlist_order, 0);
  for (bool f : s.type_flags) EXPECT_FALSE(f);
  for (const auto& slot : s.news_server_slots) EXPECT_EQ(slot, "");

  CacheKeys c;
  c.load(store);
  EXPECT_EQ(c.cache_enabled, 0);
  EXPECT_EQ(c.cache_radio, 0);
  EXPECT_EQ(c.cache_expire, 0);
  EXPECT_EQ(c.cache_expire_days, 45);
  EXPECT_EQ(c.cache_limit_meg, 10);
  EXPECT_EQ(c.cache_limit_count, 15000);
  EXPECT_FALSE(c.cache_directory.empty());
}

TEST(RunSettings, LastGoodRunBelowOneBecomesToday) {
  for (int stored : {0, -5}) {
    MemoryProfileStore store;
    store.set_int(kMainSection, "last_good_run", stored);
    RunSettings s;
    s.load(store, 20270101);
    EXPECT_EQ(s.last_good_run, 20270101) << stored;
  }
  MemoryProfileStore store;
  store.set_int(kMainSection, "last_good_run", 20250505);
  RunSettings s;
  s.load(store, 20270101);
  EXPECT_EQ(s.last_good_run, 20250505);
}

TEST(RunSettings, SuffixMaskBitsMapToTypeFlags) {
  MemoryProfileStore store;
  store.set_int(kMainSection, "suffix_mask", 1 | 8 | 2048);  // MPG, MP3, OGG
  RunSettings s;
  s.load(store, 20261213);
  EXPECT_TRUE(s.type_flags[static_cast<int>(FileType::mpg)]);
  EXPECT_TRUE(s.type_flags[static_cast<int>(FileType::mp3)]);
  EXPECT_TRUE(s.type_flags[static_cast<int>(FileType::ogg)]);
  EXPECT_FALSE(s.type_flags[static_cast<int>(FileType::jpg)]);

  // Clearing every box and leaving saves 0, whatever the stored mask held.
  s.type_flags.fill(false);
  s.save_on_exit(store);
  EXPECT_EQ(store.get_int(kMainSection, "suffix_mask", -1), 0);
}

TEST(RunSettings, SaveMomentsWriteTheirKeysInOrder) {
  MemoryProfileStore store;
  RunSettings s;
  s.load(store, 20261213);

  s.save_on_exit(store);
  const std::vector<std::string> exit_keys = {
      "ZEDE/target_directory",  "ZEDE/suffix_mask",       "ZEDE/delete_failed_files",
      "ZEDE/user_suf_1",        "ZEDE/user_suf_2",        "ZEDE/message_level",
      "ZEDE/join_binary_split", "ZEDE/trim_filelist",     "ZEDE/retrim_filelist",
      "ZEDE/disconnect_dialup", "ZEDE/shutdown_computer", "ZEDE/par2_repair",
      "ZEDE/par2_keep_files",   "ZEDE/unpack_archives",   "ZEDE/delete_archives",
      "ZEDE/unpack_passwords",  "ZEDE/last_good_run"};
  EXPECT_EQ(store.write_log(), exit_keys);

  store.clear_write_log();
  s.save_server_page(store);
  const std::vector<std::string> server_keys = {
      "ZEDE/news_server",       "ZEDE/userid",           "ZEDE/user2",         "ZEDE/nntp_port",
      "ZEDE/radio_check",       "ZEDE/since_lastrun",    "ZEDE/since_yymmdd",  "ZEDE/n_articles",
      "ZEDE/news_server_check", "ZEDE/news_server_1",    "ZEDE/news_server_2", "ZEDE/news_server_3",
      "ZEDE/news_server_4",     "ZEDE/news_server_5",    "ZEDE/nntp_tls",      "ZEDE/tls_ca_file",
      "ZEDE/connections",       "ZEDE/compress_headers", "ZEDE/compress_all"};
  EXPECT_EQ(store.write_log(), server_keys);

  store.clear_write_log();
  s.group_list = "INACT_: a.b;ACTIVE: c.d;ACTIVE: e.f";
  s.save_group_page(store);
  EXPECT_EQ(store.write_log(), std::vector<std::string>{"ZEDE/group_list"});
  EXPECT_EQ(s.active_groups, "c.d;e.f;");
}

TEST(RunSettings, ConnectionsAreKeptWithinOneToFifty) {
  const struct {
    std::int32_t stored;
    std::int32_t loaded;
  } cases[] = {{8, 8}, {0, 1}, {-3, 1}, {50, 50}, {51, 50}};
  for (const auto& c : cases) {
    MemoryProfileStore store;
    store.set_int("ZEDE", "connections", c.stored);
    RunSettings s;
    s.load(store, 20261213);
    EXPECT_EQ(s.connections, c.loaded) << c.stored;
  }
}

TEST(RunSettings, CompressionSettingsRoundTrip) {
  for (const bool headers : {false, true}) {
    for (const bool all : {false, true}) {
      MemoryProfileStore store;
      RunSettings s;
      s.compress_headers = headers;
      s.compress_all = all;
      s.save_server_page(store);
      RunSettings loaded;
      loaded.load(store, 20261213);
      EXPECT_EQ(loaded.compress_headers, headers);
      EXPECT_EQ(loaded.compress_all, all);
    }
  }
}

TEST(ServerSlot, EncodingAndDecoding) {
  struct Case {
    std::string text;
    ServerSlot slot;
  } cases[] = {
      {"news.example.com joe secret 563", {"news.example.com", "joe", "secret", 563}},
      // An empty user id leaves two blanks in a row.
      {"news.example.com  secret 119", {"news.example.com", "", "secret", 119}},
      {"news.example.com   119", {"news.example.com", "", "", 119}},
      // A TLS server adds a fifth field; a plain one writes none, as older slots read.
      {"news.example.com joe secret 563 1", {"news.example.com", "joe", "secret", 563, true}},
      {"news.example.com  secret 119 1", {"news.example.com", "", "secret", 119, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_server_slot(c.slot), c.text);
    const ServerSlot back = decode_server_slot(c.text);
    EXPECT_EQ(back.server, c.slot.server) << c.text;
    EXPECT_EQ(back.userid, c.slot.userid) << c.text;
    EXPECT_EQ(back.password, c.slot.password) << c.text;
    EXPECT_EQ(back.port, c.slot.port) << c.text;
    EXPECT_EQ(back.tls, c.slot.tls) << c.text;
  }
  // A fourth field that is not a number, or none, gives port 119; a fifth is ignored.
  EXPECT_EQ(decode_server_slot("h u p xyz").port, 119);
  EXPECT_EQ(decode_server_slot("h u p").port, 119);
  EXPECT_EQ(decode_server_slot("h u p 120 extra").port, 120);
  // Only "1" in the fifth field means TLS, and a sixth field changes nothing.
  EXPECT_FALSE(decode_server_slot("h u p 120 extra").tls);
  EXPECT_FALSE(decode_server_slot("h u p 563 0").tls);
  EXPECT_TRUE(decode_server_slot("h u p 563 1 more").tls);
  EXPECT_EQ(decode_server_slot("h u p 563 1 more").port, 563);
  EXPECT_EQ(decode_server_slot("").server, "");
  EXPECT_EQ(encode_server_slot(ServerSlot{}), "");
}

TEST(ServerSlot, DownloadUseRoundTripsAndOldReadersSkipIt) {
  ServerSlot fill{"fill.example.net", "me", "a b", 563, true};
  fill.downloads = true;
  fill.level = 2;
  fill.connections = 12;
  const std::string text = encode_server_slot(fill);
  EXPECT_EQ(text, "%fill.example.net me a%20b 563 1 2 12 1");
  const ServerSlot back = decode_server_slot(text);
  EXPECT_EQ(back.password, "a b");
  EXPECT_TRUE(back.tls);
  EXPECT_TRUE(back.downloads);
  EXPECT_EQ(back.level, 2);
  EXPECT_EQ(back.connections, 12);
  // A plain server with a use writes "0" for TLS, which older readers take as plain.
  ServerSlot plain{"h", "", "", 119};
  plain.connections = 4;
  EXPECT_EQ(encode_server_slot(plain), "h   119 0 0 4 0");
  EXPECT_FALSE(decode_server_slot("h   119 0 0 4 0").tls);
  // Old slots, and numbers out of range, keep the defaults.
  const struct {
    const char* text;
    bool downloads;
  } old_and_odd[] = {
      {"h u p 119", false},
      {"h u p 563 1", false},
      {"h u p 119 1 99 0 1", true},
      {"h u p 119 0 x 51 1", true},
  };
  for (const auto& c : old_and_odd) {
    SCOPED_TRACE(c.text);
    const ServerSlot s = decode_server_slot(c.text);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.connections, kDefaultConnections);
    EXPECT_EQ(s.downloads, c.downloads);
  }
}

TEST(FillServers, MarkedSlotsByLevelWithoutTheChosenServer) {
  const auto slot = [](const char* host, int port, bool downloads, int level) {
    ServerSlot s{host, "", "", port};
    s.downloads = downloads;
    s.level = level;
    return encode_server_slot(s);
  };
  RunSettings s;
  s.news_server = "main.example";
  s.nntp_port = 119;
  s.news_server_check = 1;
  s.news_server_slots = {slot("b.example", 119, true, 2), slot("main.example", 119, true, 0),
                         slot("c.example", 119, false, 1), slot("main.example", 119, true, 1),
                         slot("d.example", 8119, true, 1)};
  std::vector<std::string> hosts;
  for (const auto& f : qel::fill_servers_of_slots(s)) hosts.push_back(f.host);
  // The chosen slot and a second slot naming the same server are not asked again; levels
  // ascend, slot order within a level.
  EXPECT_EQ(hosts, (std::vector<std::string>{"d.example", "b.example"}));
}

TEST(ServerSlot, AnyCharacterSurvives) {
  const ServerSlot cases[] = {
      {"news.example.com", "joe", "two words", 119},
      {"news.example.com", "Joe Bloggs", "p", 563, true},
      {"news.example.com", "", " lead and trail ", 119},
      {"news.example.com", "me", "100%25 %zz % %", 119},
      {"news.example.com", "me", "tab\tnew\nline\x7f", 119},
      {"%odd.example", "me", "pw", 119},  // the mark itself in front
      {"a b", "c d", "e f", 8119},
  };
  for (const ServerSlot& slot : cases) {
    const std::string text = encode_server_slot(slot);
    SCOPED_TRACE(text);
    const ServerSlot back = decode_server_slot(text);
    EXPECT_EQ(back.server, slot.server);
    EXPECT_EQ(back.userid, slot.userid);
    EXPECT_EQ(back.password, slot.password);
    EXPECT_EQ(back.port, slot.port);
    EXPECT_EQ(back.tls, slot.tls);
    // Nothing in the stored text can confuse a store or a line-based file.
    for (const char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
  }
  // Slots that need no escaping keep the old form, and old slots read as they always did,
  // "%" sequences included.
  EXPECT_EQ(encode_server_slot({"h", "me", "100%", 119}), "h me 100% 119");
  EXPECT_EQ(decode_server_slot("h me pass%20word 119").password, "pass%20word");
  EXPECT_EQ(encode_server_slot({"h", "me", "a b", 119}), "%h me a%20b 119");
}

TEST(GroupList, ActiveGroupsKeepListOrder) {
  EXPECT_EQ(derive_active_groups(kDefaultGroupList), "alt.binaries.sounds.mp3;");
  EXPECT_EQ(derive_active_groups("INACT_: x;INACT_: y"), "");
  EXPECT_EQ(derive_active_groups("ACTIVE: b;INACT_: x;ACTIVE: a;"), "b;a;");
  EXPECT_EQ(split_group_list(kDefaultGroupList).size(), 10u);
  EXPECT_EQ(join_group_list({"ACTIVE: a", "", "INACT_: b"}), "ACTIVE: a;INACT_: b");
}

}  // namespace
}  // namespace qel
