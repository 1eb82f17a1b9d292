#include "settings/keyring_profile_store.h"

#include <gtest/gtest.h>

#include <map>

#include "settings/memory_profile_store.h"
#include "settings/run_settings.h"

namespace {

using qel::KeyringProfileStore;
using qel::MemoryProfileStore;
using qel::RunSettings;
using qel::SecretStore;

class FakeKeyring : public SecretStore {
 public:
  bool available = true;
  std::map<std::string, std::string> entries;
  int calls = 0;

  Result read(const std::string& key, std::string& secret) override {
    ++calls;
    if (!available) return Result::unavailable;
    const auto it = entries.find(key);
    if (it == entries.end()) return Result::not_found;
    secret = it->second;
    return Result::ok;
  }
  Result write(const std::string& key, std::string_view secret) override {
    ++calls;
    if (!available) return Result::unavailable;
    entries[key] = std::string(secret);
    return Result::ok;
  }
  Result remove(const std::string& key) override {
    ++calls;
    if (!available) return Result::unavailable;
    entries.erase(key);
    return Result::ok;
  }
};

std::string file_value(const MemoryProfileStore& file, const char* key) {
  return file.get_string("ZEDE", key, "<missing>");
}

RunSettings with_passwords() {
  RunSettings s;
  s.news_server = "news.example.com";
  s.userid = "me";
  s.user2 = "pw-main";
  s.news_server_slots[0] = "news.example.com me pw-slot 119";
  s.news_server_slots[1] = "other.example.com";  // no password at all
  return s;
}

TEST(KeyringProfileStore, PasswordsGoToTheKeyringAndComeBackWhole) {
  MemoryProfileStore file;
  FakeKeyring keyring;
  KeyringProfileStore store(file, keyring, "/home/me/.config/qel/qel.ini");
  with_passwords().save_server_page(store);

  EXPECT_EQ(file_value(file, "user2"), "");
  EXPECT_EQ(file_value(file, "news_server_1"), "news.example.com me  119");
  EXPECT_EQ(file_value(file, "news_server_2"), "other.example.com   119");
  EXPECT_EQ(keyring.entries.at("/home/me/.config/qel/qel.ini#user2"), "pw-main");
  EXPECT_EQ(keyring.entries.at("/home/me/.config/qel/qel.ini#news_server_1"), "pw-slot");
  EXPECT_EQ(keyring.entries.count("/home/me/.config/qel/qel.ini#news_server_2"), 0u);
  EXPECT_FALSE(store.take_notice());

  RunSettings loaded;
  loaded.load(store, 20261213);
  EXPECT_EQ(loaded.user2, "pw-main");
  EXPECT_EQ(loaded.news_server_slots[0], "news.example.com me pw-slot 119");
}

TEST(KeyringProfileStore, WithoutAKeyringThePasswordStaysInTheFileAndIsToldOnce) {
  MemoryProfileStore file;
  FakeKeyring keyring;
  keyring.available = false;
  KeyringProfileStore store(file, keyring, "/tmp/qel.ini");
  with_passwords().save_server_page(store);

  EXPECT_EQ(file_value(file, "user2"), "pw-main");
  EXPECT_EQ(file_value(file, "news_server_1"), "news.example.com me pw-slot 119");
  EXPECT_EQ(keyring.calls, 1);  // an absent keyring is asked once, not per key
  const auto notice = store.take_notice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("stored unencrypted"), std::string::npos);
  EXPECT_EQ(notice->find("pw-main"), std::string::npos);
  EXPECT_FALSE(store.take_notice());

  RunSettings loaded;
  loaded.load(store, 20261213);
  EXPECT_EQ(loaded.user2, "pw-main");
}

TEST(KeyringProfileStore, AnOlderFileReadsAsBeforeAndMovesItsPasswordsOnSave) {
  MemoryProfileStore file;
  file.set_string("ZEDE", "user2", "old-pw");
  file.set_string("ZEDE", "news_server_3", "old.example.com u old-slot-pw 8119");
  FakeKeyring keyring;
  KeyringProfileStore store(file, keyring, "s");

  RunSettings loaded;
  loaded.load(store, 20261213);
  EXPECT_EQ(loaded.user2, "old-pw");
  EXPECT_EQ(loaded.news_server_slots[2], "old.example.com u old-slot-pw 8119");

  loaded.save_on_exit(store);
  EXPECT_EQ(file_value(file, "user2"), "");
  EXPECT_EQ(file_value(file, "news_server_3"), "old.example.com u  8119");
  EXPECT_EQ(keyring.entries.at("s#user2"), "old-pw");
  EXPECT_EQ(keyring.entries.at("s#news_server_3"), "old-slot-pw");
}

TEST(KeyringProfileStore, AClearedPasswordLeavesNoKeyringEntryAndScopesStayApart) {
  MemoryProfileStore file_a, file_b;
  FakeKeyring keyring;
  KeyringProfileStore a(file_a, keyring, "a.ini");
  KeyringProfileStore b(file_b, keyring, "b.ini");
  a.set_string("ZEDE", "user2", "alpha");
  b.set_string("ZEDE", "user2", "beta");
  EXPECT_EQ(a.get_string("ZEDE", "user2", ""), "alpha");
  EXPECT_EQ(b.get_string("ZEDE", "user2", ""), "beta");
  a.set_string("ZEDE", "user2", "");
  EXPECT_EQ(keyring.entries.count("a.ini#user2"), 0u);
  EXPECT_EQ(a.get_string("ZEDE", "user2", ""), "");
  // Other keys pass through untouched.
  a.set_string("ZEDE", "news_server", "n");
  EXPECT_EQ(file_value(file_a, "news_server"), "n");
}

}  // namespace

namespace {

TEST(KeyringProfileStore, ArchivePasswordsAreKeptLikeThePassword) {
  for (const bool available : {true, false}) {
    SCOPED_TRACE(available ? "keyring" : "no keyring");
    MemoryProfileStore file;
    FakeKeyring keyring;
    keyring.available = available;
    KeyringProfileStore store(file, keyring, "s");
    RunSettings s;
    s.unpack_passwords = {"first pw", "", "sec\nond", "third;pw"};
    s.par2_repair = false;
    s.delete_archives = true;
    s.save_on_exit(store);

    // Empty entries and ones with a line end cannot be told apart in the list: left out.
    const std::string list = "first pw\nthird;pw";
    EXPECT_EQ(file_value(file, "unpack_passwords"), available ? "" : list);
    if (available) {
      EXPECT_EQ(keyring.entries.at("s#unpack_passwords"), list);
    }
    EXPECT_EQ(store.take_notice().has_value(), !available);

    RunSettings loaded;
    loaded.load(store, 20261213);
    EXPECT_EQ(loaded.unpack_passwords, (std::vector<std::string>{"first pw", "third;pw"}));
    EXPECT_FALSE(loaded.par2_repair);
    EXPECT_TRUE(loaded.delete_archives);
    EXPECT_TRUE(loaded.unpack_archives);
    EXPECT_FALSE(loaded.par2_keep_files);
  }
}

}  // namespace
