#include "settings/memory_profile_store.h"

#include <charconv>

namespace qel {

namespace {
std::string full_key(std::string_view section, std::string_view key) {
  std::string k(section);
  k += '/';
  k += key;
  return k;
}
}  // namespace

std::string MemoryProfileStore::get_string(std::string_view section, std::string_view key,
                                           std::string_view fallback) const {
  auto it = values_.find(full_key(section, key));
  if (it == values_.end()) return std::string(fallback);
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::to_string(std::get<std::int32_t>(it->second));
}

std::int32_t MemoryProfileStore::get_int(std::string_view section, std::string_view key,
                                         std::int32_t fallback) const {
  auto it = values_.find(full_key(section, key));
  if (it == values_.end()) return fallback;
  if (const auto* i = std::get_if<std::int32_t>(&it->second)) return *i;
  const std::string& s = std::get<std::string>(it->second);
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return fallback;
  return v;
}

void MemoryProfileStore::set_string(std::string_view section, std::string_view key,
                                    std::string_view value) {
  auto k = full_key(section, key);
  writes_.push_back(k);
  values_[std::move(k)] = std::string(value);
}

void MemoryProfileStore::set_int(std::string_view section, std::string_view key,
                                 std::int32_t value) {
  auto k = full_key(section, key);
  writes_.push_back(k);
  values_[std::move(k)] = value;
}

bool MemoryProfileStore::contains(std::string_view section, std::string_view key) const {
  return values_.count(full_key(section, key)) != 0;
}

bool MemoryProfileStore::holds_int(std::string_view section, std::string_view key) const {
  const auto it = values_.find(full_key(section, key));
  return it != values_.end() && std::holds_alternative<std::int32_t>(it->second);
}

}  // namespace qel
