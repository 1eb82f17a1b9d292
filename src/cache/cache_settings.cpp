#include "cache/cache_settings.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "decode/decode_driver.h"

namespace qel {

namespace {

// "%d": leading blanks, a sign and digits; anything else leaves the value.
void read_number(const std::string& text, std::int32_t& value) {
  int n = 0;
  if (std::sscanf(text.c_str(), "%d", &n) == 1) value = n;
}

CachePageCheck refuse(std::string message, CachePageCheck::Focus focus) {
  return CachePageCheck{false, std::move(message), focus};
}

}  // namespace

CachePageFields show_cache_page(const CacheKeys& keys) {
  CachePageFields page;
  page.caching_enabled = keys.cache_enabled != 0;
  page.directory = keys.cache_directory;
  page.radio = keys.cache_radio;
  page.expire = keys.cache_expire != 0;
  page.days_text = std::to_string(keys.cache_expire_days);
  page.meg_text = std::to_string(keys.cache_limit_meg);
  page.count_text = std::to_string(keys.cache_limit_count);
  return page;
}

CachePageEnabling cache_page_enabling(const CachePageFields& page) {
  if (!page.caching_enabled) return {};
  return {true, page.radio == 2, page.radio == 1, page.expire};
}

void read_cache_page(const CachePageFields& page, CacheKeys& keys) {
  keys.cache_directory = page.directory;
  keys.cache_enabled = page.caching_enabled ? 1 : 0;
  keys.cache_expire = page.expire ? 1 : 0;
  keys.cache_radio = page.radio;
  read_number(page.days_text, keys.cache_expire_days);
  read_number(page.meg_text, keys.cache_limit_meg);
  read_number(page.count_text, keys.cache_limit_count);
}

CachePageCheck cache_page_ok(HeaderCache& cache, const CachePageFields& page, ProfileStore& store,
                             const AskYesNo& ask) {
  using Focus = CachePageCheck::Focus;
  CacheKeys& keys = cache.settings;
  read_cache_page(page, keys);
  if (keys.cache_enabled != 0) {
    const std::string& dir = keys.cache_directory;
    if (dir.empty()) return refuse(kDirectoryRequired, Focus::directory);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      if (!ask("Directory Create Check", "Do You want to create " + dir)) {
        return refuse("Cache Directory Does not exist", Focus::directory);
      }
      // A dummy last component makes every directory up to the cache directory itself.
      BoundedText message(1024);
      DirectoryMemo memo;
      if (makeDirectories(dir + "/zzz", message, memo) != 0) {
        return refuse(message.str(), Focus::directory);
      }
    }
    // Files are made inside it: it must be entered too, not only read and written.
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
      return refuse("Cache Directory is not Writeable", Focus::directory);
    }
    if (keys.cache_radio == 1 && page.count_text.empty()) {
      return refuse("Need value for Max Headers", Focus::count);
    }
    if (keys.cache_radio == 2 && page.meg_text.empty()) {
      return refuse("Need value for total cache space in K", Focus::size);
    }
  }
  cache.save_cache_settings(store);
  return {};
}

void cache_page_cancel(HeaderCache& cache, const ProfileStore& store) {
  cache.load_cache_settings(store);
}

}  // namespace qel
