#include "settings/keyring_profile_store.h"

#include <vector>

#include "settings/run_settings.h"

namespace qel {

KeyringProfileStore::KeyringProfileStore(ProfileStore& file, SecretStore& secrets,
                                         std::string scope)
    : file_(file), secrets_(secrets), scope_(std::move(scope)) {}

std::string KeyringProfileStore::secret_key(std::string_view key) const {
  return scope_ + "#" + std::string(key);
}

bool KeyringProfileStore::keep_secret(std::string_view key, std::string_view password) {
  if (keyring_unavailable_) return false;
  const auto result = password.empty() ? secrets_.remove(secret_key(key))
                                       : secrets_.write(secret_key(key), password);
  if (result == SecretStore::Result::unavailable) {
    keyring_unavailable_ = true;
    return false;
  }
  return true;
}

std::optional<std::string> KeyringProfileStore::recall_secret(std::string_view key) const {
  if (keyring_unavailable_) return std::nullopt;
  std::string secret;
  switch (secrets_.read(secret_key(key), secret)) {
    case SecretStore::Result::ok:
      return secret;
    case SecretStore::Result::unavailable:
      keyring_unavailable_ = true;
      return std::nullopt;
    case SecretStore::Result::not_found:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string KeyringProfileStore::get_string(std::string_view section, std::string_view key,
                                            std::string_view fallback) const {
  std::string value = file_.get_string(section, key, fallback);
  if (!holds_password(section, key)) return value;
  if (holds_plain_secret(section, key)) {
    // A password still in the file (older file, or no keyring) is the one in use.
    if (!value.empty()) return value;
    return recall_secret(key).value_or(value);
  }
  ServerSlot slot = decode_server_slot(value);
  if (slot.server.empty() || !slot.password.empty()) return value;
  const auto password = recall_secret(key);
  if (!password) return value;
  slot.password = *password;
  return encode_server_slot(slot);
}

void KeyringProfileStore::set_string(std::string_view section, std::string_view key,
                                     std::string_view value) {
  if (!holds_password(section, key)) {
    file_.set_string(section, key, value);
    return;
  }
  if (holds_plain_secret(section, key)) {
    if (keep_secret(key, value)) {
      file_.set_string(section, key, "");
    } else {
      file_.set_string(section, key, value);
      notice_due_ = notice_due_ || !value.empty();
    }
    return;
  }
  ServerSlot slot = decode_server_slot(value);
  const std::string password = slot.server.empty() ? std::string() : slot.password;
  if (keep_secret(key, password)) {
    slot.password.clear();
    file_.set_string(section, key, encode_server_slot(slot));
  } else {
    file_.set_string(section, key, value);
    notice_due_ = notice_due_ || !password.empty();
  }
}

std::int32_t KeyringProfileStore::get_int(std::string_view section, std::string_view key,
                                          std::int32_t fallback) const {
  return file_.get_int(section, key, fallback);
}

void KeyringProfileStore::set_int(std::string_view section, std::string_view key,
                                  std::int32_t value) {
  file_.set_int(section, key, value);
}

void KeyringProfileStore::sync() {
  // Every save moves the passwords a file from before the keyring still holds.
  if (!keyring_unavailable_) {
    std::vector<std::string> keys{std::string(kPasswordKey), std::string(kUnpackPasswordsKey)};
    keys.insert(keys.end(), kSlotKeys.begin(), kSlotKeys.end());
    for (const std::string& key : keys) {
      const std::string value = file_.get_string(kMainSection, key, "");
      const bool holds_password = holds_plain_secret(kMainSection, key)
                                      ? !value.empty()
                                      : !decode_server_slot(value).password.empty();
      if (holds_password) set_string(kMainSection, key, value);
    }
  }
  file_.sync();
}

std::optional<std::string> KeyringProfileStore::take_notice() {
  if (!notice_due_ || notice_given_) return std::nullopt;
  notice_given_ = true;
  return "No desktop keyring answered: the server password is stored unencrypted in the "
         "settings file " +
         scope_ + ", readable by you alone.";
}

}  // namespace qel
