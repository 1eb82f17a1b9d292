// The cache settings page as logic: reading its fields into the settings and the checks of its
// OK button. The page itself is drawn by a front end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cache/header_cache.h"
#include "settings/profile_store.h"

namespace qel {

// What the page's controls hold.
struct CachePageFields {
  bool caching_enabled = false;
  std::string directory;
  int radio = 0;  // 0 no limit, 1 headers per group, 2 total size
  bool expire = false;
  std::string days_text;
  std::string meg_text;
  std::string count_text;
};

CachePageFields show_cache_page(const CacheKeys& keys);

// Which controls are usable: with caching off only the box itself, the message line and the
// buttons; with it on, each number field only where its radio or box asks for it.
struct CachePageEnabling {
  bool options = false;  // the options box, the directory, Browse, the radios, the expire box
  bool size = false;     // the size field and "Meg"
  bool count = false;
  bool days = false;  // the days field and "Days"
};
CachePageEnabling cache_page_enabling(const CachePageFields& page);

// The fields into the settings; a number field that does not begin with a number leaves its
// setting as it was.
void read_cache_page(const CachePageFields& page, CacheKeys& keys);

struct CachePageCheck {
  enum class Focus { none, directory, count, size };
  bool accepted = true;  // saved; the page closes
  std::string message;   // for the page's message line
  Focus focus = Focus::none;
};

// Yes/No question with a caption; true for Yes.
using AskYesNo = std::function<bool(std::string_view caption, std::string_view text)>;

// OK: reads the page, checks it when caching is on (a missing directory may be created after
// asking), and saves the settings when every check passes.
CachePageCheck cache_page_ok(HeaderCache& cache, const CachePageFields& page, ProfileStore& store,
                             const AskYesNo& ask);

// Cancel: the saved settings come back.
void cache_page_cancel(HeaderCache& cache, const ProfileStore& store);

}  // namespace qel
