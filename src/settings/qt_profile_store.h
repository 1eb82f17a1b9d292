// The profile store as one INI file per user, groups ZEDE and CACHE, kept readable by its
// owner alone since it may hold the server password.
#pragma once

#include <memory>
#include <string>

#include "settings/profile_store.h"

class QSettings;

namespace qel {

class QtProfileStore : public ProfileStore {
 public:
  // The user's file in the standard configuration location.
  QtProfileStore();
  // A given file (created when missing).
  explicit QtProfileStore(const std::string& path);
  ~QtProfileStore() override;

  std::string get_string(std::string_view section, std::string_view key,
                         std::string_view fallback) const override;
  std::int32_t get_int(std::string_view section, std::string_view key,
                       std::int32_t fallback) const override;
  void set_string(std::string_view section, std::string_view key, std::string_view value) override;
  void set_int(std::string_view section, std::string_view key, std::int32_t value) override;
  void sync() override;

  const std::string& path() const { return path_; }
  static std::string default_path();

 private:
  std::string path_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace qel
