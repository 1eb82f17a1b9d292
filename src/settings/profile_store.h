// The per-user profile store: section, key -> string or 32-bit integer. A missing or
// unreadable value yields the caller's default; the store has no failure path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

class ProfileStore {
 public:
  virtual ~ProfileStore() = default;

  virtual std::string get_string(std::string_view section, std::string_view key,
                                 std::string_view fallback) const = 0;
  virtual std::int32_t get_int(std::string_view section, std::string_view key,
                               std::int32_t fallback) const = 0;
  virtual void set_string(std::string_view section, std::string_view key,
                          std::string_view value) = 0;
  virtual void set_int(std::string_view section, std::string_view key, std::int32_t value) = 0;
  // Makes the written values durable (a file store writes its file).
  virtual void sync() {}
};

}  // namespace qel
