// A store of secrets kept apart from the settings file: the desktop keyring in the program, a
// fake in tests.
#pragma once

#include <string>
#include <string_view>

namespace qel {

class SecretStore {
 public:
  enum class Result { ok, not_found, unavailable };

  virtual ~SecretStore() = default;
  virtual Result read(const std::string& key, std::string& secret) = 0;
  virtual Result write(const std::string& key, std::string_view secret) = 0;
  virtual Result remove(const std::string& key) = 0;
};

}  // namespace qel
