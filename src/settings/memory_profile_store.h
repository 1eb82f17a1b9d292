// A profile store in memory, for tests and for a run without a settings file. It records the
// order of writes so the save moments can be checked key by key.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "settings/profile_store.h"

namespace qel {

class MemoryProfileStore : public ProfileStore {
 public:
  using Value = std::variant<std::string, std::int32_t>;

  std::string get_string(std::string_view section, std::string_view key,
                         std::string_view fallback) const override;
  std::int32_t get_int(std::string_view section, std::string_view key,
                       std::int32_t fallback) const override;
  void set_string(std::string_view section, std::string_view key, std::string_view value) override;
  void set_int(std::string_view section, std::string_view key, std::int32_t value) override;

  bool contains(std::string_view section, std::string_view key) const;
  // The key holds a number (false when it holds text or is missing).
  bool holds_int(std::string_view section, std::string_view key) const;
  // "SECTION/key" of every write, oldest first.
  const std::vector<std::string>& write_log() const { return writes_; }
  void clear_write_log() { writes_.clear(); }

 private:
  std::map<std::string, Value, std::less<>> values_;  // "SECTION/key" -> value
  std::vector<std::string> writes_;
};

}  // namespace qel
