// Keeping the cache files in bounds: header count per group, total size, age, and delete-all.
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "cache/byte_counts.h"
#include "cache/header_cache.h"

namespace qel {

namespace {

constexpr double kMegabyte = 1048576.0;

// The size of one record's article size in the companion file, and the companion's fixed part.
constexpr std::uint64_t kSizedRecordExtra = kByteCountEntrySize;
constexpr std::uint64_t kCompanionOverhead = kByteCountHeaderSize + kByteCountTrailerSize;

struct CacheFileInfo {
  std::string name;  // bare file name
  std::string path;
  std::uint64_t size = 0;    // with its companion file's
  std::time_t age_time = 0;  // last write, seconds since 1970
};

struct FileStat {
  bool exists = false;
  std::uint64_t size = 0;
  std::time_t age_time = 0;
};

FileStat stat_file(const std::string& path) {
  FileStat out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return out;
  out.exists = true;
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.age_time = st.st_mtim.tv_sec + (st.st_mtim.tv_nsec > 500000000 ? 1 : 0);
  return out;
}

// Every entry of the directory whose name begins with the cache prefix; with orphans, also
// the companion files whose cache file is gone (written by a crash or removed by another
// version), which then count as files of their own.
std::vector<CacheFileInfo> list_cache_files(const std::string& directory,
                                            std::vector<CacheFileInfo>* orphans = nullptr) {
  std::vector<CacheFileInfo> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    CacheFileInfo info;
    info.path = it->path().string();
    if (name.starts_with(kByteCountPrefix)) {
      if (orphans == nullptr) continue;
      std::string cache_name = std::string(kCacheFilePrefix) + name.substr(kByteCountPrefix.size());
      if (stat_file((it->path().parent_path() / cache_name).string()).exists) continue;
      const FileStat st = stat_file(info.path);
      info.size = st.size;
      info.age_time = st.age_time;
      info.name = std::move(name);
      orphans->push_back(std::move(info));
      continue;
    }
    if (!name.starts_with(kCacheFilePrefix)) continue;
    info.name = std::move(name);
    const FileStat st = stat_file(info.path);
    info.size = st.size + stat_file(byte_count_file_name(info.path)).size;
    info.age_time = st.age_time;
    files.push_back(std::move(info));
  }
  return files;
}

bool delete_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::remove(path, ec) && !ec;
}

// A cache file goes with its companion; a missing companion is no failure.
bool delete_cache_file(const std::string& path) {
  const bool deleted = delete_file(path);
  const std::string companion = byte_count_file_name(path);
  if (companion.empty()) return deleted;
  std::error_code ec;
  std::filesystem::remove(companion, ec);
  return deleted && !ec;
}

}  // namespace

void HeaderCache::save_for_directory_pass(BoundedText& status) {
  if (holds_records()) cache_save(status);
  clear_records();
  // No group's file is current any more; a later read sets it again.
  current_file_.clear();
  saved_count_ = -1;
}

void HeaderCache::cache_trim_count() {
  const std::size_t limit =
      settings.cache_limit_count > 0 ? static_cast<std::size_t>(settings.cache_limit_count) : 0;
  ensure_sorted();
  const std::size_t total = record_count();
  if (total <= limit) return;
  // The lowest first: the file's run, then the full records, then the spill's run.
  std::size_t drop = total - limit;
  const std::size_t from_file = std::min(drop, file_run_.size());
  drop_run_front(file_run_, from_file);
  drop -= from_file;
  const std::size_t loose = std::min(drop, records_.size());
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(loose));
  drop_run_front(spill_run_, drop - loose);
  walk_ = record_count();
}

void HeaderCache::cache_trim_bytes(std::uint64_t byte_limit) {
  expand_runs();
  ensure_sorted();
  // A record's size counts its share of the companion file too, so that both files together
  // keep to the limit.
  const auto line_size = [](const Record& r) { return (r.where & 0xffff) + 2; };
  std::uint64_t total = 0;
  std::size_t sized = 0;
  for (const Record& record : records_) {
    total += line_size(record);
    if (record.bytes != 0) {
      total += kSizedRecordExtra;
      ++sized;
    }
  }
  if (sized > 0) total += kCompanionOverhead;
  std::size_t stop = 0;
  while (total > byte_limit && stop < records_.size()) {
    total -= line_size(records_[stop]);
    if (records_[stop].bytes != 0) {
      total -= kSizedRecordExtra;
      if (--sized == 0) total -= kCompanionOverhead;
    }
    ++stop;
  }
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(stop));
  walk_ = records_.size();
}

HeaderCache::DirectoryScan HeaderCache::cache_scan_directory(BoundedText& status) {
  DirectoryScan scan;
  status.clear();
  if (settings.cache_directory.empty()) {
    status.append(kDirectoryRequired);
    return scan;
  }
  save_for_directory_pass(status);
  std::time_t oldest = 0;
  for (const auto& file : list_cache_files(settings.cache_directory)) {
    scan.total_bytes += file.size;
    if (scan.file_count == 0 || file.age_time < oldest) {
      oldest = file.age_time;
      scan.oldest_path = file.path;
    }
    ++scan.file_count;
  }
  return scan;
}

int HeaderCache::cache_enforce_limits(BoundedText& status) {
  if (settings.cache_radio == 1) {
    cache_trim_count();
    return 0;
  }
  if (settings.cache_radio != 2) return 0;
  const double limit = settings.cache_limit_meg;
  DirectoryScan scan = cache_scan_directory(status);
  for (int round = 0; round < 10 && limit < static_cast<double>(scan.total_bytes) / kMegabyte;
       ++round) {
    if (scan.file_count > 1) {
      if (!delete_cache_file(scan.oldest_path))
        status.append("Unable to delete " + scan.oldest_path);
    } else {
      // One file left: cut it down to the limit, its lowest article numbers first.
      BoundedText local(status.capacity());
      cache_read_file(scan.oldest_path, local);
      cache_trim_bytes(
          static_cast<std::uint64_t>(settings.cache_limit_meg < 0 ? 0 : settings.cache_limit_meg) *
          1048576u);
      cache_save(local);
      status.append(local.view());
    }
    BoundedText rescan(status.capacity());
    scan = cache_scan_directory(rescan);
    status.append(rescan.view());
  }
  return 0;
}

void HeaderCache::cache_expire_files(BoundedText& status) {
  status.clear();
  if (settings.cache_expire == 0) return;
  if (settings.cache_directory.empty()) {
    status.append(kDirectoryRequired);
    return;
  }
  save_for_directory_pass(status);
  const std::int64_t max_age = static_cast<std::int64_t>(settings.cache_expire_days) * 86400;
  const std::time_t now = std::time(nullptr);
  std::vector<CacheFileInfo> orphans;
  for (const auto& file : list_cache_files(settings.cache_directory, &orphans)) {
    if (static_cast<std::int64_t>(now - file.age_time) <= max_age) continue;
    const bool deleted = delete_cache_file(file.path);
    status.append((deleted ? "deleted " : "could not delete ") + file.name + "\r\n");
  }
  for (const auto& orphan : orphans) {
    if (static_cast<std::int64_t>(now - orphan.age_time) <= max_age) continue;
    const bool deleted = delete_file(orphan.path);
    status.append((deleted ? "deleted " : "could not delete ") + orphan.name + "\r\n");
  }
}

std::string HeaderCache::cache_delete_all() {
  if (settings.cache_directory.empty()) return kDirectoryRequired;
  BoundedText status(32768);
  save_for_directory_pass(status);
  int deleted = 0, failed = 0;
  std::vector<CacheFileInfo> orphans;
  std::vector<CacheFileInfo> files = list_cache_files(settings.cache_directory, &orphans);
  files.insert(files.end(), orphans.begin(), orphans.end());
  for (const auto& file : files) {
    if (delete_cache_file(file.path)) {
      ++deleted;
    } else {
      ++failed;
    }
  }
  if (deleted + failed == 0) return {};
  return std::to_string(deleted) + " files deleted, " + std::to_string(failed) + " deletes failed";
}

}  // namespace qel
