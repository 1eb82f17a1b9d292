#include "cache/header_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cache/byte_counts.h"

namespace qel {

namespace {

bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

void skip_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_c_space(text[pos])) ++pos;
}

// One "%d" conversion: blanks, an optional sign, digits. Values beyond 32 bits do not read.
bool scan_int(std::string_view text, std::size_t& pos, std::int32_t& out) {
  skip_space(text, pos);
  std::size_t p = pos;
  const bool plus = p < text.size() && text[p] == '+';
  if (plus) ++p;
  const char* begin = text.data() + p;
  const char* end = text.data() + text.size();
  if (p < text.size() && text[p] == '-') {
    // One sign at most: "+-5" is no number.
    if (plus || p + 1 >= text.size() || text[p + 1] < '0' || text[p + 1] > '9') return false;
  } else if (p >= text.size() || text[p] < '0' || text[p] > '9') {
    return false;
  }
  std::int32_t value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc()) return false;
  out = value;
  pos = static_cast<std::size_t>(stop - text.data());
  return true;
}

// Most records reserved ahead for a group's scan (4 GiB of address space, not of memory).
constexpr std::int64_t kReserveMax = std::int64_t{1} << 28;

// Size of the pieces a cache file is written in.
constexpr std::size_t kSaveBlock = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

namespace {

bool above_blank(char c) {
  return static_cast<unsigned char>(c) > static_cast<unsigned char>(' ');
}

// The first byte from `p` that is a blank or a control character (unsigned, at most 0x20),
// or `end`: eight bytes a step, since a message-id is some forty characters.
const char* first_at_or_below_blank(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  // Little-endian only: there a borrow only ever flags bytes after a true one, so the lowest
  // flag is exact.
  while (std::endian::native == std::endian::little && end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // A byte below 0x21 sets its top bit here; bytes of 0x80 and up never do.
    const std::uint64_t low = (word - kOnes * 0x21) & ~word & (kOnes * 0x80);
    if (low != 0) return p + std::countr_zero(low) / 8;
    p += 8;
  }
  while (p < end && above_blank(*p)) ++p;
  return p;
}

// Up to nine digits at `p` followed by `stop`: a value no overflow check is needed for.
// nullptr when the text is not like that.
const char* short_number(const char* p, const char* end, char stop, std::int32_t& out) {
  std::int32_t value = 0;
  const char* const first = p;
  // A tenth digit is left unread: it is not `stop`, so the full reader takes the number.
  while (p < end && p - first < 9 && static_cast<unsigned char>(*p - '0') < 10u) {
    value = value * 10 + (*p - '0');
    ++p;
  }
  if (p == first || p == end || *p != stop) return nullptr;
  out = value;
  return p;
}

// The record as this program writes it: "number id lines subject", single blanks, short
// numbers. Nothing is set unless the whole of it reads; anything else takes the full reader.
bool read_plain_record(std::string_view text, CachedHeader& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::int32_t number = 0;
  p = short_number(p, end, ' ', number);
  if (p == nullptr) return false;
  const char* const id = ++p;
  // Stops at any control character or blank; only a blank ends the id the short way.
  p = first_at_or_below_blank(p, end);
  if (p == id || p == end || *p != ' ') return false;
  const char* const id_end = p;
  std::int32_t lines = 0;
  p = short_number(p + 1, end, ' ', lines);
  if (p == nullptr) return false;
  ++p;
  while (p < end && is_c_space(*p)) ++p;
  out.article_number = number;
  out.message_id = {id, static_cast<std::size_t>(id_end - id)};
  out.line_count = lines;
  out.subject = {p, static_cast<std::size_t>(end - p)};
  return true;
}

}  // namespace

int read_cache_record(std::string_view text, CachedHeader& out) {
  if (read_plain_record(text, out)) return 1;
  std::size_t pos = 0;
  if (!scan_int(text, pos, out.article_number)) return 0;
  skip_space(text, pos);
  const std::size_t word = pos;
  while (pos < text.size() && !is_c_space(text[pos])) ++pos;
  if (pos == word) return 0;
  out.message_id = text.substr(word, pos - word);
  if (!scan_int(text, pos, out.line_count)) return 0;
  skip_space(text, pos);
  out.subject = text.substr(pos);
  return 1;
}

std::size_t format_cache_record_into(char* out, std::int32_t article_number,
                                     std::string_view message_id, std::int32_t line_count,
                                     std::string_view subject) {
  std::size_t size = 0;
  const auto add = [&](std::string_view piece) {
    const std::size_t n = std::min(piece.size(), kCacheLineMax - size);
    std::memcpy(out + size, piece.data(), n);
    size += n;
  };
  char number[16];
  char lines[16];
  add({number, static_cast<std::size_t>(
                   std::to_chars(number, number + sizeof number, article_number).ptr - number)});
  add(" ");
  add(message_id);
  add(" ");
  add({lines, static_cast<std::size_t>(std::to_chars(lines, lines + sizeof lines, line_count).ptr -
                                       lines)});
  add(" ");
  add(subject);
  // Only the text fields can hold a line end; most hold none, so look before touching bytes.
  if (std::memchr(out, '\r', size) != nullptr || std::memchr(out, '\n', size) != nullptr) {
    for (std::size_t i = 0; i < size; ++i) {
      if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    }
  }
  return size;
}

std::string format_cache_record(std::int32_t article_number, std::string_view message_id,
                                std::int32_t line_count, std::string_view subject) {
  char line[kCacheLineMax];
  return std::string(
      line, format_cache_record_into(line, article_number, message_id, line_count, subject));
}

namespace {

// Only a file right inside the cache directory is a cache file: a server or group name with a
// "/" (or a NUL) in it names none, which reads as an empty cache and fails to save.
bool names_a_cache_file(std::string_view directory, std::string_view file) {
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (!file.starts_with(dir)) return false;
  const std::string_view name = file.substr(dir.size());
  return name.starts_with(kCacheFilePrefix) &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::string cache_file_name(std::string_view directory, std::string_view server,
                            std::string_view group) {
  std::string name(directory);
  if (!name.empty() && name.back() != '/') name += '/';
  name += kCacheFilePrefix;
  name += server;
  name += '_';
  name += group;
  return name;
}

HeaderCache::~HeaderCache() {
  clear_records();
}

std::string_view HeaderCache::text(const Record& r) const {
  const std::size_t size = static_cast<std::size_t>(r.where & 0xffff);
  const std::uint64_t offset = (r.where & ~kInSpill) >> 16;
  if ((r.where & kInSpill) != 0) return spill_.view(offset, size);
  if (offset + size > loaded_.size) return {};
  return {loaded_.data + offset, size};
}

void HeaderCache::insert_record(std::int32_t k, std::uint64_t where, std::uint32_t bytes) {
  saved_count_ = -1;
  // Headers mostly arrive in ascending order: appended. Others are sorted in when read.
  if (!records_.empty() && sorted_) {
    Record& last = records_.back();
    if (last.number == k) {
      last.where = where;
      last.bytes = bytes;
      return;
    }
    if (last.number > k) sorted_ = false;
  }
  records_.push_back(Record{k, bytes, where});
}

namespace {

// The article number a record line starts with, read as the record is (blanks and a sign
// before it are allowed in a file written by hand or by another version).
bool line_number(std::string_view line, std::int32_t& out) {
  std::size_t pos = 0;
  return scan_int(line, pos, out);
}

}  // namespace

std::string_view HeaderCache::run_line(const LineRun& run, std::uint64_t at,
                                       std::size_t size) const {
  if (&run == &spill_run_) return spill_.view(at, size);
  if (at + size > loaded_.size) return {};
  return {loaded_.data + at, size};
}

std::int64_t HeaderCache::highest_held() const {
  if (!spill_run_.empty()) return spill_run_.last;
  if (!records_.empty()) {
    ensure_sorted();
    return records_.back().number;
  }
  if (!file_run_.empty()) return file_run_.last;
  return INT64_MIN;
}

void HeaderCache::add_spilled(std::int32_t k, std::uint64_t at, std::size_t size,
                              std::uint32_t bytes) {
  saved_count_ = -1;
  LineRun& run = spill_run_;
  const bool follows = run.empty() ? sorted_ && highest_held() < k : k > run.last && at == run.end;
  if (!follows) {
    expand_runs();
    insert_record(k, kInSpill | (at << 16) | size, bytes);
    return;
  }
  if (run.empty()) {
    const std::size_t held = record_count();
    if (reserve_records_ > held) {
      try {
        run.bytes.reserve(reserve_records_ - held);
        run.lengths.reserve(reserve_records_ - held);
      } catch (const std::bad_alloc&) {
      }
    }
    run.start = at;
    run.first = k;
  }
  run.bytes.push_back(bytes);
  run.lengths.push_back(static_cast<std::uint16_t>(size));
  run.end = at + size + 2;
  run.last = k;
}

void HeaderCache::append_run(const LineRun& run, std::vector<Record>& out) const {
  const std::uint64_t source = &run == &spill_run_ ? kInSpill : 0;
  std::uint64_t at = run.start;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const std::size_t size = run.lengths[i];
    // A line that cannot be read back (its spill could not be mapped) is no record.
    if (std::int32_t number = 0; line_number(run_line(run, at, size), number)) {
      out.push_back(Record{number, run.bytes[i], source | (at << 16) | size});
    }
    at += size + 2;
  }
}

void HeaderCache::expand_runs() {
  if (file_run_.empty() && spill_run_.empty()) return;
  const std::size_t need = record_count();
  std::vector<Record> all;
  try {
    all.reserve(std::max(need, reserve_records_));
  } catch (const std::bad_alloc&) {
    all.reserve(need);
  }
  append_run(file_run_, all);
  all.insert(all.end(), records_.begin(), records_.end());
  append_run(spill_run_, all);
  records_.swap(all);
  file_run_ = LineRun{};
  spill_run_ = LineRun{};
  walk_at_index_ = SIZE_MAX;
}

void HeaderCache::drop_run_front(LineRun& run, std::size_t count) {
  if (count == 0 || run.empty()) return;
  if (count >= run.size()) {
    run = LineRun{};
    return;
  }
  std::uint64_t at = run.start;
  for (std::size_t i = 0; i < count; ++i) at += run.lengths[i] + 2;
  walk_at_index_ = SIZE_MAX;
  const auto cut = static_cast<std::ptrdiff_t>(count);
  run.bytes.erase(run.bytes.begin(), run.bytes.begin() + cut);
  run.lengths.erase(run.lengths.begin(), run.lengths.begin() + cut);
  run.start = at;
  if (!line_number(run_line(run, at, run.lengths.front()), run.first)) expand_runs();
}

void HeaderCache::drop_run_below(LineRun& run, std::int32_t article_number) {
  if (run.empty() || run.first >= article_number) return;
  std::uint64_t at = run.start;
  std::size_t count = 0;
  for (; count < run.size(); at += run.lengths[count++] + 2) {
    std::int32_t number = 0;
    if (line_number(run_line(run, at, run.lengths[count]), number) && number >= article_number) {
      break;
    }
  }
  drop_run_front(run, count);
}

template <class Visit>
void HeaderCache::for_each_record(Visit&& visit) {
  ensure_sorted();
  const auto visit_run = [&](const LineRun& run) {
    std::uint64_t at = run.start;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const std::size_t size = run.lengths[i];
      visit(run.bytes[i], run_line(run, at, size));
      at += size + 2;
    }
  };
  visit_run(file_run_);
  for (const Record& record : records_) visit(record.bytes, text(record));
  visit_run(spill_run_);
}

void HeaderCache::ensure_sorted() const {
  if (sorted_) return;
  // Later records have larger `where` (spill after file, spill offsets grow): sorted by number
  // and then by it, the last of each number is the one that stays.
  std::sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
    return a.number != b.number ? a.number < b.number : a.where < b.where;
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (i + 1 < records_.size() && records_[i + 1].number == records_[i].number) continue;
    records_[out++] = records_[i];
  }
  records_.resize(out);
  sorted_ = true;
}

void HeaderCache::drop_lost_spill() {
  const std::uint64_t kept = spill_.kept_size();
  LineRun& run = spill_run_;
  if (!run.empty()) {
    std::uint64_t at = run.start;
    std::size_t keep = 0;
    while (keep < run.size() && at + run.lengths[keep] + 2 <= kept) at += run.lengths[keep++] + 2;
    if (keep == 0) {
      run = LineRun{};
    } else if (keep < run.size()) {
      run.bytes.resize(keep);
      run.lengths.resize(keep);
      run.end = at;
      const std::size_t size = run.lengths.back();
      if (!line_number(run_line(run, at - size - 2, size), run.last)) expand_runs();
    }
  }
  std::erase_if(records_, [kept](const Record& r) {
    return (r.where & kInSpill) != 0 && ((r.where & ~kInSpill) >> 16) >= kept;
  });
  walk_ = record_count();
}

void HeaderCache::cache_add_header(std::int32_t article_number, std::string_view message_id,
                                   std::int32_t line_count, std::string_view subject,
                                   std::uint32_t bytes) {
  // A record without a readable message-id (XHDR gives none, a HEAD reply may lack one) could
  // not be read back, yet would raise the highest cached article: later scans would start above
  // it and never parse that header again. Such headers are fetched again next time instead.
  if (message_id.empty() ||
      std::any_of(message_id.begin(), message_id.end(), [](char c) { return is_c_space(c); })) {
    return;
  }
  if (spill_.error() != 0) return;
  // Spilled with its line end: spilled in order, the spill is the cache file to be written.
  char line[kCacheLineMax + 2];
  const std::size_t size =
      format_cache_record_into(line, article_number, message_id, line_count, subject);
  line[size] = '\r';
  line[size + 1] = '\n';
  const std::uint64_t at = spill_.append({line, size + 2});
  if (at == UINT64_MAX) {
    // The disk is full: what did not reach the spill file is not cached, and nothing more is.
    drop_lost_spill();
    return;
  }
  add_spilled(article_number, at, size, bytes);
}

int HeaderCache::walk_from(std::size_t index, CachedHeader& out) {
  ensure_sorted();
  const std::size_t in_file = file_run_.size();
  const std::size_t before_spill = in_file + records_.size();
  const std::size_t total = before_spill + spill_run_.size();
  // The line of a run's record: reached from the walk's place when it is the next one.
  const auto run_at = [&](const LineRun& run, std::size_t first, std::size_t i) {
    if (i == first) return run.start;
    if (walk_at_index_ == i - 1 && i - 1 >= first) return walk_at_ + run.lengths[i - first - 1] + 2;
    std::uint64_t at = run.start;
    for (std::size_t j = first; j < i; ++j) at += run.lengths[j - first] + 2;
    return at;
  };
  for (; index < total; ++index) {
    std::string_view line;
    std::uint32_t bytes = 0;
    if (index < in_file || index >= before_spill) {
      const LineRun& run = index < in_file ? file_run_ : spill_run_;
      const std::size_t first = index < in_file ? 0 : before_spill;
      walk_at_ = run_at(run, first, index);
      walk_at_index_ = index;
      line = run_line(run, walk_at_, run.lengths[index - first]);
      bytes = run.bytes[index - first];
    } else {
      const Record& record = records_[index - in_file];
      line = text(record);
      bytes = record.bytes;
    }
    walk_ = index;
    if (read_cache_record(line, out) == 1) {
      out.bytes = bytes;
      return 0;
    }
  }
  walk_ = total;
  return -1;
}

int HeaderCache::cache_first_record(CachedHeader& out) {
  return walk_from(0, out);
}

int HeaderCache::cache_next_record(CachedHeader& out) {
  if (walk_ >= record_count()) return -1;
  return walk_from(walk_ + 1, out);
}

bool HeaderCache::first_header(HeaderLine& out) {
  return cache_first_record(out) == 0;
}

bool HeaderCache::next_header(HeaderLine& out) {
  return cache_next_record(out) == 0;
}

std::int32_t HeaderCache::cache_lowest_article() const {
  ensure_sorted();
  if (!file_run_.empty()) return file_run_.first;
  if (!records_.empty()) return records_.front().number;
  return spill_run_.empty() ? -1 : spill_run_.first;
}

std::int32_t HeaderCache::cache_highest_article() const {
  const std::int64_t highest = highest_held();
  return highest == INT64_MIN ? -1 : static_cast<std::int32_t>(highest);
}

std::size_t HeaderCache::sized_record_count() const {
  ensure_sorted();
  std::size_t count = 0;
  for (const Record& record : records_) count += record.bytes != 0 ? 1 : 0;
  for (const LineRun* run : {&file_run_, &spill_run_}) {
    for (const std::uint32_t bytes : run->bytes) count += bytes != 0 ? 1 : 0;
  }
  return count;
}

void HeaderCache::clear_records() {
  std::vector<Record>().swap(records_);
  sorted_ = true;
  file_run_ = LineRun{};
  spill_run_ = LineRun{};
  reserve_records_ = 0;
  walk_ = 0;
  walk_at_index_ = SIZE_MAX;
  if (loaded_.data != nullptr) ::munmap(const_cast<char*>(loaded_.data), loaded_.size);
  loaded_ = {};
  spill_.clear();
}

int HeaderCache::cache_load_group(std::string_view server, std::string_view group,
                                  std::int32_t first_article, BoundedText& status,
                                  std::int32_t last_article) {
  status.clear();
  if (!cache_enabled()) return 0;
  if (settings.cache_directory.empty()) {
    status.append("No Cache Dir Found");
    return -1;
  }
  // The read saves what is held first, and keeps that save's message.
  const int result =
      cache_read_file(cache_file_name(settings.cache_directory, server, group), status);
  cache_drop_below(first_article);
  if (dropped_unreadable_ > 0) {
    status.append_cut(std::to_string(dropped_unreadable_) + " unreadable records dropped from " +
                      current_file_ + "\r\n");
  }
  // Rare (a group renumbered): the runs become full records to be cut.
  if (highest_held() > last_article) expand_runs();
  ensure_sorted();
  const auto above = std::upper_bound(records_.begin(), records_.end(), last_article,
                                      [](std::int32_t k, const Record& r) { return k < r.number; });
  if (above != records_.end()) {
    const auto count = std::distance(above, records_.end());
    records_.erase(above, records_.end());
    walk_ = record_count();
    status.append_cut(std::to_string(count) + " records above the group's last article " +
                      std::to_string(last_article) + " dropped from " + current_file_ + "\r\n");
  }
  // Room for a record per article of the group not yet cached, taken up front: growing by
  // doubling would hold the old and the new array at once. Untouched room costs no memory.
  const std::int64_t below = std::max<std::int64_t>(first_article - 1, highest_held());
  // Headers fetched in order take the spill run's room instead (see add_spilled).
  const std::int64_t span = std::int64_t{last_article} - below;
  if (span > 0 && span <= kReserveMax) {
    reserve_records_ = record_count() + static_cast<std::size_t>(span);
  }
  return result;
}

int HeaderCache::cache_read_file(const std::string& file_name, BoundedText& status) {
  status.clear();
  if (!cache_enabled()) return 0;
  if (settings.cache_directory.empty()) {
    status.append("No Cache Dir Found");
    return -1;
  }
  if (holds_records()) cache_save(status);
  clear_records();
  dropped_unreadable_ = 0;
  current_file_ = file_name;
  saved_count_ = -1;
  if (!names_a_cache_file(settings.cache_directory, file_name)) return 0;
  // The spill of headers fetched for this group goes beside its cache file.
  spill_.set_directory(settings.cache_directory);
  // Never follow a planted link or block on a pipe under the cache name.
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return 0;
  }
  // Mapped, not copied: the records point into it. The file is replaced by rename, never
  // rewritten in place, so the mapping keeps the lines read for as long as they are needed.
  const auto file_size = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, file_size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return 0;
  ::madvise(mapped, file_size, MADV_SEQUENTIAL);
  loaded_ = {static_cast<const char*>(mapped), file_size, static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino),
             std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  // The article sizes come from the companion file, read alongside.
  ByteCountMerge sizes(byte_count_file_name(file_name));
  // A file as this program writes it is read into the file run; from the first line that is
  // not (out of order, cut, a bare LF, junk) the records are full ones. As many records as
  // lines, guessed from a typical line length, so the run does not double its way up.
  LineRun& run = file_run_;
  bool in_run = true;
  try {
    run.bytes.reserve(file_size / 96 + 16);
    run.lengths.reserve(file_size / 96 + 16);
  } catch (const std::bad_alloc&) {
  }
  const auto leave_run = [&] {
    if (!in_run) return;
    in_run = false;
    expand_runs();
  };
  const char* base = loaded_.data;
  std::size_t at = 0;
  // Whether saving these records unchanged would write this file byte for byte.
  bool as_written = true;
  std::int64_t previous = INT64_MIN;
  std::size_t lines = 0;
  while (at < file_size) {
    const void* lf = std::memchr(base + at, '\n', file_size - at);
    if (lf == nullptr) {
      // The last line has no line end: the file was cut in the middle of a record.
      ++dropped_unreadable_;
      leave_run();
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
    std::string_view line(base + at, end - at);
    const std::size_t start = at;
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    } else {
      as_written = false;
    }
    if (line.empty()) {
      as_written = false;
      leave_run();
      continue;
    }
    // Longer lines keep their first 2047 characters.
    if (line.size() > kCacheLineMax) {
      line = line.substr(0, kCacheLineMax);
      as_written = false;
    }
    CachedHeader header;
    if (read_cache_record(line, header) == 1) {
      if (previous >= header.article_number) as_written = false;
      previous = header.article_number;
      const std::uint32_t bytes = sizes.size_of(header.article_number, header.message_id);
      if (in_run && !as_written) leave_run();
      if (in_run) {
        if (run.empty()) {
          run.start = start;
          run.first = header.article_number;
        }
        run.bytes.push_back(bytes);
        run.lengths.push_back(static_cast<std::uint16_t>(line.size()));
        run.end = at;
        run.last = header.article_number;
      } else {
        insert_record(header.article_number, (std::uint64_t{start} << 16) | line.size(), bytes);
      }
      ++lines;
    } else {
      ++dropped_unreadable_;
      leave_run();
    }
  }
  if (as_written && dropped_unreadable_ == 0) loaded_.records = lines;
  const std::string problem = sizes.finish();
  // Sizes read whole from a sound companion: saved unchanged, they give that file again.
  loaded_.sizes_as_written = problem.empty() && sized_record_count() > 0;
  if (!problem.empty()) {
    for (Record& record : records_) record.bytes = 0;
    std::fill(run.bytes.begin(), run.bytes.end(), 0u);
    status.append_cut("Article sizes in " + byte_count_file_name(file_name) + " ignored (" +
                      problem + ")\r\n");
  }
  return 0;
}

bool HeaderCache::spill_holds_the_file() const {
  if (!holds_records() || !file_run_.empty() || spill_.error() != 0) return false;
  std::uint64_t expected = 0;
  for (const Record& record : records_) {
    if ((record.where & kInSpill) == 0 || ((record.where & ~kInSpill) >> 16) != expected) {
      return false;
    }
    expected += (record.where & 0xffff) + 2;
  }
  if (!spill_run_.empty()) {
    if (spill_run_.start != expected) return false;
    expected = spill_run_.end;
  }
  return expected == spill_.size();
}

bool HeaderCache::mapped_holds_the_file() const {
  // Records are only dropped or added after the read (an added one goes to the spill, a
  // replaced one too): the same count and an empty spill mean the same records.
  if (loaded_.data == nullptr || !holds_records() || !spill_run_.empty() ||
      loaded_.records != record_count() || spill_.size() != 0) {
    return false;
  }
  struct stat st {};
  return ::lstat(current_file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == loaded_.device &&
         static_cast<std::uint64_t>(st.st_ino) == loaded_.inode &&
         static_cast<std::uint64_t>(st.st_size) == loaded_.size &&
         std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec == loaded_.modified_ns;
}

int HeaderCache::cache_save(BoundedText& status) {
  // Saved already, and nothing came since: the file stands as written (writing the empty list
  // would wipe it).
  if (saved_count_ >= 0 && !holds_records()) return saved_count_;
  saved_count_ = write_records(status);
  return saved_count_;
}

int HeaderCache::write_records(BoundedText& status) {
  if (!cache_enabled()) return 0;
  if (current_file_.empty()) {
    status.append("No cache file set");
    return 0;
  }
  const auto fail = [&](int err) {
    std::string message =
        "Cannot open " + current_file_ + " for output (" + std::strerror(err) + ")";
    status.append(message);
    clear_records();
    return 0;
  };
  if (!names_a_cache_file(settings.cache_directory, current_file_)) return fail(EINVAL);
  if (settings.cache_radio == 1) cache_trim_count();

  ensure_sorted();
  const std::filesystem::path target(current_file_);
  // A group scanned from its start: the spill holds the new cache file as it is to be written.
  // It is given the cache file's name instead of being written again.
  if (int count = 0; spill_holds_the_file()) {
    static unsigned serial = 0;
    const std::string temp =
        (target.parent_path() / ("." + target.filename().string() + "." +
                                 std::to_string(::getpid()) + "." + std::to_string(++serial)))
            .string();
    if (spill_.link_as(temp) == 0) {
      ByteCountSave sizes;
      sizes.start(byte_count_file_name(current_file_));
      CachedHeader header;
      for_each_record([&](std::uint32_t bytes, std::string_view line) {
        if (bytes != 0 && read_cache_record(line, header) == 1) {
          sizes.add(header.article_number, bytes, header.message_id);
        }
        ++count;
      });
      if (std::rename(temp.c_str(), current_file_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(err);
      }
      if (const int sizes_error = sizes.commit(); sizes_error != 0) {
        status.append_cut("Cannot open " + byte_count_file_name(current_file_) + " for output (" +
                          std::strerror(sizes_error) + ")\r\n");
      }
      clear_records();
      return count;
    }
  }
  // Nothing changed since the file was read (a cached group scanned again with nothing new):
  // the file stays, dated now as a rewrite would be; only the companion is written again.
  if (mapped_holds_the_file() &&
      ::utimensat(AT_FDCWD, current_file_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::string companion = byte_count_file_name(current_file_);
    const int count = static_cast<int>(record_count());
    if (!loaded_.sizes_as_written ||
        ::utimensat(AT_FDCWD, companion.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
      ByteCountSave sizes;
      sizes.start(companion);
      CachedHeader header;
      for_each_record([&](std::uint32_t bytes, std::string_view line) {
        if (bytes != 0 && read_cache_record(line, header) == 1) {
          sizes.add(header.article_number, bytes, header.message_id);
        }
      });
      if (const int sizes_error = sizes.commit(); sizes_error != 0) {
        status.append_cut("Cannot open " + companion + " for output (" +
                          std::strerror(sizes_error) + ")\r\n");
      }
    }
    clear_records();
    return count;
  }
  // Written beside the old file and renamed over it, so a failed write leaves the old cache.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno);
  File file(::fdopen(fd, "wb"));
  if (!file) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(err);
  }
  // The sizes go to the companion file, in step with the records.
  ByteCountSave sizes;
  sizes.start(byte_count_file_name(current_file_));
  CachedHeader header;
  // Lines are gathered into large writes instead of a stdio call or two per record.
  std::string out;
  out.reserve(kSaveBlock + kCacheLineMax + 2);
  int write_error = 0;
  const auto flush = [&] {
    errno = 0;
    if (write_error == 0 && std::fwrite(out.data(), 1, out.size(), file.get()) != out.size()) {
      write_error = errno != 0 ? errno : EIO;
    }
    out.clear();
  };
  int count = 0;
  for_each_record([&](std::uint32_t bytes, std::string_view line) {
    // Only a record that reads back gets a size: the reader drops the others.
    if (bytes != 0 && read_cache_record(line, header) == 1) {
      sizes.add(header.article_number, bytes, header.message_id);
    }
    out += line;
    out += "\r\n";
    ++count;
    if (out.size() >= kSaveBlock) flush();
  });
  flush();
  if (write_error == 0 && std::ferror(file.get()) != 0) write_error = EIO;
  errno = 0;
  if (std::fclose(file.release()) != 0 && write_error == 0) {
    write_error = errno != 0 ? errno : EIO;
  }
  if (write_error != 0) {
    ::unlink(temp.c_str());
    return fail(write_error);
  }
  if (std::rename(temp.c_str(), current_file_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(err);
  }
  if (const int sizes_error = sizes.commit(); sizes_error != 0) {
    status.append_cut("Cannot open " + byte_count_file_name(current_file_) + " for output (" +
                      std::strerror(sizes_error) + ")\r\n");
  }
  clear_records();
  return count;
}

void HeaderCache::cache_drop_below(std::int32_t article_number) {
  ensure_sorted();
  // In order: each part is only looked at once all below it are gone.
  drop_run_below(file_run_, article_number);
  if (file_run_.empty()) {
    records_.erase(records_.begin(),
                   std::lower_bound(records_.begin(), records_.end(), article_number,
                                    [](const Record& r, std::int32_t k) { return r.number < k; }));
    if (records_.empty()) drop_run_below(spill_run_, article_number);
  }
  walk_ = record_count();
}

}  // namespace qel
