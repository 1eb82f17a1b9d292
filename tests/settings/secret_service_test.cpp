// Against a real Secret Service: gnome-keyring in a private D-Bus session that
// tests/settings/with-keyring.sh starts, never the desktop's own keyring.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "settings/keyring_profile_store.h"
#include "settings/memory_profile_store.h"
#include "settings/qt_keychain_store.h"
#include "settings/run_settings.h"

namespace {

TEST(SecretService, StoresReadsBackAndMigratesAPassword) {
  ASSERT_NE(std::getenv("QEL_PRIVATE_KEYRING"), nullptr)
      << "run through with-keyring.sh, which starts a private keyring";
  int argc = 1;
  char name[] = "qel_secret_service_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  qel::MemoryProfileStore file;
  file.set_string("ZEDE", "user2", "before-keyring");  // a file from before the keyring
  file.set_string("ZEDE", "news_server_1", "news.example.com me slot-pw 119");
  qel::QtKeychainStore keychain;
  qel::KeyringProfileStore store(file, keychain, "secret-service-test");

  qel::RunSettings settings;
  settings.load(store, 20261213);
  EXPECT_EQ(settings.user2, "before-keyring");
  settings.save_on_exit(store);
  EXPECT_FALSE(store.take_notice());
  EXPECT_EQ(file.get_string("ZEDE", "user2", "?"), "");
  EXPECT_EQ(file.get_string("ZEDE", "news_server_1", "?"), "news.example.com me  119");

  std::string secret;
  ASSERT_EQ(keychain.read("secret-service-test#user2", secret), qel::SecretStore::Result::ok);
  EXPECT_EQ(secret, "before-keyring");

  qel::RunSettings again;
  again.load(store, 20261213);
  EXPECT_EQ(again.user2, "before-keyring");
  EXPECT_EQ(again.news_server_slots[0], "news.example.com me slot-pw 119");

  EXPECT_EQ(keychain.remove("secret-service-test#user2"), qel::SecretStore::Result::ok);
  EXPECT_EQ(keychain.read("secret-service-test#user2", secret),
            qel::SecretStore::Result::not_found);
}

}  // namespace
