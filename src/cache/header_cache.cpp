#include "cache/header_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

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

// Size of the pieces a cache file is written in.
constexpr std::size_t kSaveBlock = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

int read_cache_record(std::string_view text, CachedHeader& out) {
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

std::string format_cache_record(std::int32_t article_number, std::string_view message_id,
                                std::int32_t line_count, std::string_view subject) {
  char number[16];
  char lines[16];
  const std::size_t number_size = static_cast<std::size_t>(
      std::to_chars(number, number + sizeof number, article_number).ptr - number);
  const std::size_t lines_size =
      static_cast<std::size_t>(std::to_chars(lines, lines + sizeof lines, line_count).ptr - lines);
  // Built in one allocation of the final size: this runs for every header fetched.
  std::string line;
  line.reserve(
      std::min(kCacheLineMax, number_size + message_id.size() + lines_size + subject.size() + 3));
  const auto add = [&line](std::string_view piece) {
    line.append(piece.substr(0, kCacheLineMax - std::min(kCacheLineMax, line.size())));
  };
  add({number, number_size});
  add(" ");
  add(message_id);
  add(" ");
  add({lines, lines_size});
  add(" ");
  add(subject);
  for (const char end : {'\r', '\n'}) {
    std::size_t at = 0;
    while (const void* hit = std::memchr(line.data() + at, end, line.size() - at)) {
      at = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
      line[at++] = ' ';
    }
  }
  return line;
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

void HeaderCache::insert_record(std::int32_t k, std::string text, std::uint32_t bytes) {
  Records::iterator pos;
  // Headers mostly arrive in ascending order: right behind the last insert, no search.
  if (hint_ != records_.end() && hint_->first.number < k &&
      (std::next(hint_) == records_.end() || std::next(hint_)->first.number >= k)) {
    pos = std::next(hint_);
  } else if (!records_.empty() && records_.rbegin()->first.number < k) {
    pos = records_.end();
  } else {
    pos = records_.lower_bound(k);
  }
  if (pos != records_.end() && pos->first.number == k) {
    pos->second = std::move(text);
    pos->first.bytes = bytes;
  } else {
    pos = records_.emplace_hint(pos, RecordKey{k, bytes}, std::move(text));
  }
  hint_ = pos;
}

void HeaderCache::cache_add_header(std::int32_t article_number, std::string_view message_id,
                                   std::int32_t line_count, std::string_view subject,
                                   std::uint32_t bytes) {
  // A record without a readable message-id (XHDR gives none, a HEAD reply may lack one) could
  // not be read back, yet would raise the highest cached article: later scans would start above
  // it and never parse that header again. Such headers are fetched again next time instead.
  if (message_id.empty() || message_id.find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
    return;
  }
  insert_record(article_number,
                format_cache_record(article_number, message_id, line_count, subject), bytes);
}

int HeaderCache::walk_from(Records::const_iterator it, CachedHeader& out) {
  for (; it != records_.end(); ++it) {
    if (read_cache_record(it->second, out) == 1) {
      out.bytes = it->first.bytes;
      walk_ = it;
      return 0;
    }
  }
  walk_ = records_.end();
  return -1;
}

int HeaderCache::cache_first_record(CachedHeader& out) {
  return walk_from(records_.begin(), out);
}

int HeaderCache::cache_next_record(CachedHeader& out) {
  if (walk_ == records_.end()) return -1;
  return walk_from(std::next(walk_), out);
}

bool HeaderCache::first_header(HeaderLine& out) {
  return cache_first_record(out) == 0;
}

bool HeaderCache::next_header(HeaderLine& out) {
  return cache_next_record(out) == 0;
}

std::int32_t HeaderCache::cache_lowest_article() const {
  return records_.empty() ? -1 : records_.begin()->first.number;
}

std::int32_t HeaderCache::cache_highest_article() const {
  return records_.empty() ? -1 : records_.rbegin()->first.number;
}

std::size_t HeaderCache::sized_record_count() const {
  std::size_t count = 0;
  for (const auto& record : records_) count += record.first.bytes != 0 ? 1 : 0;
  return count;
}

void HeaderCache::clear_records() {
  records_.clear();
  walk_ = records_.end();
  hint_ = records_.end();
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
  const auto above = records_.upper_bound(last_article);
  if (above != records_.end()) {
    const auto count = std::distance(above, records_.end());
    records_.erase(above, records_.end());
    walk_ = records_.end();
    hint_ = records_.end();
    status.append_cut(std::to_string(count) + " records above the group's last article " +
                      std::to_string(last_article) + " dropped from " + current_file_ + "\r\n");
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
  if (!records_.empty()) cache_save(status);
  clear_records();
  dropped_unreadable_ = 0;
  current_file_ = file_name;
  if (!names_a_cache_file(settings.cache_directory, file_name)) return 0;
  // Never follow a planted link or block on a pipe under the cache name.
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  File file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return 0;
  }
  // The article sizes come from the companion file, read alongside.
  ByteCountMerge sizes(byte_count_file_name(file_name));
  // Lines are read whole through a large buffer; longer lines keep their first 2047 characters.
  std::string buffer(1 << 20, '\0');
  std::string carry;  // a line split between two reads
  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    if (line.size() > kCacheLineMax) line = line.substr(0, kCacheLineMax);
    CachedHeader header;
    if (read_cache_record(line, header) == 1) {
      insert_record(header.article_number, std::string(line),
                    sizes.size_of(header.article_number, header.message_id));
    } else {
      ++dropped_unreadable_;
    }
  };
  const auto add_carry = [&](std::string_view piece) {
    if (carry.size() <= kCacheLineMax) {
      carry.append(piece.substr(0, kCacheLineMax + 1 - carry.size()));
    }
  };
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    std::string_view chunk(buffer.data(), got);
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        add_carry(chunk);
        break;
      }
      if (carry.empty()) {
        take_line(chunk.substr(0, lf));
      } else {
        add_carry(chunk.substr(0, lf));
        take_line(carry);
        carry.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
  }
  // The last line has no line end: the file was cut in the middle of a record.
  if (!carry.empty()) ++dropped_unreadable_;
  const std::string problem = sizes.finish();
  if (!problem.empty()) {
    for (const auto& record : records_) record.first.bytes = 0;
    status.append_cut("Article sizes in " + byte_count_file_name(file_name) + " ignored (" +
                      problem + ")\r\n");
  }
  return 0;
}

int HeaderCache::cache_save(BoundedText& status) {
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

  // Written beside the old file and renamed over it, so a failed write leaves the old cache.
  const std::filesystem::path target(current_file_);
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
  for (const auto& [key, text] : records_) {
    // Only a record that reads back gets a size: the reader drops the others.
    if (key.bytes != 0 && read_cache_record(text, header) == 1) {
      sizes.add(key.number, key.bytes, header.message_id);
    }
    out += text;
    out += "\r\n";
    ++count;
    if (out.size() >= kSaveBlock) flush();
  }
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
  records_.erase(records_.begin(), records_.lower_bound(article_number));
  walk_ = records_.end();
  hint_ = records_.end();
}

}  // namespace qel
