// The header cache of one group at a time: records sorted by article number, one file per
// server and group, loaded before a group's scan and saved after it; plus the maintenance
// that keeps the cache files within their limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/spill_file.h"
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
// The same into `out` (room for kCacheLineMax characters): the length written.
std::size_t format_cache_record_into(char* out, std::int32_t article_number,
                                     std::string_view message_id, std::int32_t line_count,
                                     std::string_view subject);

// directory + "/" + "~~~QEL_CACHE_" + server + "_" + group.
std::string cache_file_name(std::string_view directory, std::string_view server,
                            std::string_view group);

// Also the sink the header parsers add fetched headers to, and the walk they parse cached
// headers from. Memory holds 6 bytes a record read from a file as this program writes it or
// fetched in order, 16 for any other; the record lines stay in the cache file read (mapped) or
// go to a spill file in the cache directory as they are added.
class HeaderCache : public HeaderSink, public CachedHeaderWalk {
 public:
  HeaderCache() = default;
  ~HeaderCache() override;
  HeaderCache(const HeaderCache&) = delete;
  HeaderCache& operator=(const HeaderCache&) = delete;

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
  std::size_t record_count() const {
    ensure_sorted();
    return file_run_.size() + records_.size() + spill_run_.size();
  }
  // Memory the records take (the record lines are on disk; room reserved and not yet used
  // costs none).
  std::uint64_t held_bytes() const override {
    return records_.size() * sizeof(Record) +
           (file_run_.size() + spill_run_.size()) * LineRun::kBytesPerRecord +
           spill_.memory_bytes();
  }
  // Writing the spill file failed (errno, ENOSPC for a full disk): fetched headers are no longer
  // cached, and those that did not reach the file were dropped. 0 while all is well.
  int spill_error() const override { return spill_.error(); }
  const std::string& spill_directory() const { return spill_.where(); }
  // Tests: `fd` (owned from now on) as the spill file of the next headers added.
  void use_spill_descriptor(int fd) { spill_.use_descriptor(fd); }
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
  // and empties the list: the count written. Saved again with nothing added since, the file
  // stays as it is and the count is that of the save before.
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
  // One record: its article number, the article's size (0 unknown) and where its line is.
  struct Record {
    std::int32_t number = 0;
    std::uint32_t bytes = 0;
    // Bit 63: in the spill file (else in the mapped cache file); bits 16..62: offset;
    // bits 0..15: length (at most kCacheLineMax).
    std::uint64_t where = 0;
  };
  static constexpr std::uint64_t kInSpill = std::uint64_t{1} << 63;
  // Records in ascending order whose lines follow each other in one place: those read from a
  // cache file as this program writes it (held before records_), and those a scan fetched in
  // order into the spill (held after records_). Only their sizes and line lengths are held;
  // the numbers are read back from the lines and the offsets added up from the lengths.
  struct LineRun {
    static constexpr std::size_t kBytesPerRecord = sizeof(std::uint32_t) + sizeof(std::uint16_t);
    std::uint64_t start = 0;  // offset of the first line
    std::uint64_t end = 0;    // behind the last line's CR LF
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::vector<std::uint32_t> bytes;
    std::vector<std::uint16_t> lengths;
    std::size_t size() const { return lengths.size(); }
    bool empty() const { return lengths.empty(); }
  };
  // The cache file read, mapped read-only; unmapped when the records are cleared.
  struct Mapped {
    const char* data = nullptr;
    std::size_t size = 0;
    // The file it was read from, to tell whether that file is still the one under its name.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    // Records read when saving them unchanged would write the file again byte for byte (every
    // line a record with its CR LF, in ascending order); else none.
    std::size_t records = SIZE_MAX;
    // Every size came from a sound companion, which saving them unchanged would write again.
    bool sizes_as_written = false;
  };

  std::string_view text(const Record& r) const;
  void insert_record(std::int32_t article_number, std::uint64_t where, std::uint32_t bytes);
  // A fetched header's line, spilled at `at`: joins the spill's run when it follows it.
  void add_spilled(std::int32_t article_number, std::uint64_t at, std::size_t size,
                   std::uint32_t bytes);
  // The line of a run's record at `at`.
  std::string_view run_line(const LineRun& run, std::uint64_t at, std::size_t size) const;
  // Both runs as full records in records_, for the rare orders a run cannot hold.
  void expand_runs();
  void append_run(const LineRun& run, std::vector<Record>& out) const;
  // Drops a run's first `count` records, or those below `article_number`.
  void drop_run_front(LineRun& run, std::size_t count);
  void drop_run_below(LineRun& run, std::int32_t article_number);
  bool holds_records() const {
    return !file_run_.empty() || !records_.empty() || !spill_run_.empty();
  }
  // The highest article held, or INT64_MIN.
  std::int64_t highest_held() const;
  // Every record in order as (size, line).
  template <class Visit>
  void for_each_record(Visit&& visit);
  // Records added out of order are sorted (and a number added twice keeps its last record)
  // before anything reads them in order.
  void ensure_sorted() const;
  void drop_lost_spill();
  // Every record is in the spill, in order, and nothing else is: the spill is the file.
  bool spill_holds_the_file() const;
  // The records are those of the file read, which was as this program writes it, and the file
  // under the current name is still that one: saving would write it again byte for byte.
  bool mapped_holds_the_file() const;
  int walk_from(std::size_t index, CachedHeader& out);
  // Saves held records before a directory pass; the current file is then no group's.
  void save_for_directory_pass(BoundedText& status);
  void clear_records();
  int write_records(BoundedText& status);

  mutable std::vector<Record> records_;
  mutable bool sorted_ = true;
  LineRun file_run_;
  LineRun spill_run_;
  // Records the group's scan may add, reserved for when the runs must become full records.
  std::size_t reserve_records_ = 0;
  // The walk's place, counted over file_run_, records_ and spill_run_ in turn, and where that
  // record's line is when it is in a run.
  std::size_t walk_ = 0;
  std::size_t walk_at_index_ = SIZE_MAX;
  std::uint64_t walk_at_ = 0;
  Mapped loaded_;
  mutable SpillFile spill_;
  std::string current_file_;
  int dropped_unreadable_ = 0;
  // The count of the last save while nothing was added since; -1 otherwise.
  int saved_count_ = -1;
};

}  // namespace qel
