// The desktop keyring (the Secret Service, or KWallet) through QtKeychain. Each call waits for
// its answer in a local event loop, so the program needs a QCoreApplication; a machine with no
// keyring answers "unavailable" quickly and the caller keeps the password in the settings file.
#pragma once

#include "settings/secret_store.h"

namespace qel {

class QtKeychainStore : public SecretStore {
 public:
  Result read(const std::string& key, std::string& secret) override;
  Result write(const std::string& key, std::string_view secret) override;
  Result remove(const std::string& key) override;
};

}  // namespace qel
