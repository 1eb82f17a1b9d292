// The profile store with its passwords in a secret store: `user2` and the password field of
// each server slot go to the keyring, and the settings file keeps the same keys and slot
// encoding with the password left empty. Where no keyring answers, the password stays in the
// (owner-only) settings file and a notice says so once. A file written before the keyring was
// used still reads as it did; its passwords move into the keyring when next saved.
#pragma once

#include <optional>
#include <string>

#include "settings/profile_store.h"
#include "settings/secret_store.h"

namespace qel {

class KeyringProfileStore : public ProfileStore {
 public:
  // `scope` tells apart the keyring entries of different settings files (their paths).
  KeyringProfileStore(ProfileStore& file, SecretStore& secrets, std::string scope);

  std::string get_string(std::string_view section, std::string_view key,
                         std::string_view fallback) const override;
  std::int32_t get_int(std::string_view section, std::string_view key,
                       std::int32_t fallback) const override;
  void set_string(std::string_view section, std::string_view key, std::string_view value) override;
  void set_int(std::string_view section, std::string_view key, std::int32_t value) override;
  void sync() override;

  // The text to show once when a password had to go into the settings file; empty after.
  std::optional<std::string> take_notice();

 private:
  std::string secret_key(std::string_view key) const;
  // Stores the password in the keyring; false when it has to stay in the file.
  bool keep_secret(std::string_view key, std::string_view password);
  std::optional<std::string> recall_secret(std::string_view key) const;

  ProfileStore& file_;
  SecretStore& secrets_;
  std::string scope_;
  mutable bool keyring_unavailable_ = false;
  bool notice_due_ = false;
  bool notice_given_ = false;
};

}  // namespace qel
