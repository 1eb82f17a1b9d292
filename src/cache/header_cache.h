// The header cache of one group at a time: records sorted by article number, one file per
// server and group, loaded before a group's scan and saved after it; plus the maintenance
// that keeps the cache files within their limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "analysis/analysis_options.h"
#include "platform/bounded_text.h"
#include "settings/profile_store.h"
#include "settings/run_settings.h"

namespace qel {

inline constexpr std::string_view kCacheFilePrefix = "~~~QEL_CACHE_";
inline constexpr const char* kDirectoryRequired = "Cache Directory Required, when caching active";
// Longest record line; a longer record is cut there.
inline constexpr std::size_t kCacheLineMax = 2047;

// The fields of one cached header, as the analysis reads any header. The views point into the
// record's text.
using CachedHeader = HeaderLine;

// Reads "number message-id lines subject" the way "%d %s %d %n" scans it: 1 when the three
// leading fields were read (the subject is the rest), else 0.
int read_cache_record(std::string_view text, CachedHeader& out);

// The record line of one header: "%d %s %d %s", CR and LF turned into blanks, at most
// kCacheLineMax characters.
std::string format_cache_record(std::int32_t article_number, std::string_view message_id,
                                std::int32_t line_count, std::string_view subject);

// directory + "/" + "~~~QEL_CACHE_" + server + "_" + group.
std::string cache_file_name(std::string_view directory, std::string_view server,
                            std::string_view group);

// Also the sink the header parsers add fetched headers to, and the walk they parse cached
// headers from.
class HeaderCache : public HeaderSink, public CachedHeaderWalk {
 public:
  // The seven CACHE settings; the cache settings page edits them.
  CacheKeys settings;

  void load_cache_settings(const ProfileStore& store) { settings.load(store); }
  void save_cache_settings(ProfileStore& store) const { settings.save(store); }
  bool cache_enabled() const { return settings.cache_enabled != 0; }

  // Adds a fetched header; one with the article number of a held record replaces it. bytes
  // is the article's size (0 unknown), kept in the companion file beside the cache file.
  void cache_add_header(std::int32_t article_number, std::string_view message_id,
                        std::int32_t line_count, std::string_view subject, std::uint32_t bytes = 0);

  // The walk over the records in ascending order; records that do not read are skipped.
  // 0 with the fields, -1 when there is no (further) record.
  int cache_first_record(CachedHeader& out);
  int cache_next_record(CachedHeader& out);

  // The parsers' views of the cache.
  void add_header(std::int32_t article_number, std::string_view message_id, std::int32_t line_count,
                  std::string_view subject, std::uint32_t bytes) override {
    cache_add_header(article_number, message_id, line_count, subject, bytes);
  }
  bool first_header(HeaderLine& out) override;
  bool next_header(HeaderLine& out) override;

  std::int32_t cache_lowest_article() const;
  std::int32_t cache_highest_article() const;
  std::size_t record_count() const { return records_.size(); }
  // Records whose article size is known.
  std::size_t sized_record_count() const;

  // Records above last_article (the group's last) are dropped with a line in the status text:
  // a record the server never had would make every later scan start beyond it.
  int cache_load_group(std::string_view server, std::string_view group, std::int32_t first_article,
                       BoundedText& status, std::int32_t last_article = INT32_MAX);
  // Reads a cache file. Lines that do not read whole as a record (a number, a message-id and a
  // line count, and a line end: a file cut short ends in half a record) are dropped and
  // counted in dropped_unreadable(). The article sizes come from the companion file; one that
  // is damaged or was not written with this cache file is ignored with a line in the status
  // text, and the sizes are then unknown.
  int cache_read_file(const std::string& file_name, BoundedText& status);
  int dropped_unreadable() const { return dropped_unreadable_; }
  // Writes the held records to the current file, and their known sizes to its companion,
  // and empties the list: the count written.
  int cache_save(BoundedText& status);
  void cache_drop_below(std::int32_t article_number);

  // Maintenance.
  void cache_trim_count();
  void cache_trim_bytes(std::uint64_t byte_limit);
  struct DirectoryScan {
    std::uint64_t total_bytes = 0;
    int file_count = 0;
    std::string oldest_path;
  };
  DirectoryScan cache_scan_directory(BoundedText& status);
  int cache_enforce_limits(BoundedText& status);
  void cache_expire_files(BoundedText& status);
  // Deletes every cache file; the text for the page's message line (empty: nothing shown).
  std::string cache_delete_all();

  const std::string& current_file() const { return current_file_; }

 private:
  // The article number orders the records; the size rides in the key's padding, so knowing it
  // costs no memory per record, and changes in place as it is no part of the order.
  struct RecordKey {
    std::int32_t number = 0;
    mutable std::uint32_t bytes = 0;
  };
  struct RecordOrder {
    using is_transparent = void;
    bool operator()(const RecordKey& a, const RecordKey& b) const { return a.number < b.number; }
    bool operator()(const RecordKey& a, std::int32_t b) const { return a.number < b; }
    bool operator()(std::int32_t a, const RecordKey& b) const { return a < b.number; }
  };
  using Records = std::map<RecordKey, std::string, RecordOrder>;

  void insert_record(std::int32_t article_number, std::string text, std::uint32_t bytes);
  int walk_from(Records::const_iterator it, CachedHeader& out);
  // Saves held records before a directory pass; the current file is then no group's.
  void save_for_directory_pass(BoundedText& status);
  void clear_records();

  Records records_;
  Records::const_iterator walk_ = records_.end();
  Records::iterator hint_ = records_.end();
  std::string current_file_;
  int dropped_unreadable_ = 0;
};

}  // namespace qel
