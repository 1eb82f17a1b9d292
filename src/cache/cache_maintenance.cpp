// Keeping the cache files in bounds: header count per group, total size, age, and delete-all.
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "cache/header_cache.h"

namespace qel {

namespace {

constexpr double kMegabyte = 1048576.0;

struct CacheFileInfo {
  std::string name;  // bare file name
  std::string path;
  std::uint64_t size = 0;
  std::time_t age_time = 0;  // last write, seconds since 1970
};

// Every entry of the directory whose name begins with the cache prefix.
std::vector<CacheFileInfo> list_cache_files(const std::string& directory) {
  std::vector<CacheFileInfo> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, kCacheFilePrefix.size(), kCacheFilePrefix) != 0) continue;
    CacheFileInfo info;
    info.path = it->path().string();
    info.name = std::move(name);
    struct stat st {};
    if (::lstat(info.path.c_str(), &st) == 0) {
      info.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
      info.age_time = st.st_mtim.tv_sec + (st.st_mtim.tv_nsec > 500000000 ? 1 : 0);
    }
    files.push_back(std::move(info));
  }
  return files;
}

bool delete_cache_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::remove(path, ec) && !ec;
}

}  // namespace

void HeaderCache::save_for_directory_pass(BoundedText& status) {
  if (!records_.empty()) cache_save(status);
  clear_records();
  // No group's file is current any more; a later read sets it again.
  current_file_.clear();
}

void HeaderCache::cache_trim_count() {
  const std::size_t limit =
      settings.cache_limit_count > 0 ? static_cast<std::size_t>(settings.cache_limit_count) : 0;
  if (records_.size() <= limit) return;
  auto stop = records_.begin();
  std::advance(stop, static_cast<std::ptrdiff_t>(records_.size() - limit));
  records_.erase(records_.begin(), stop);
  walk_ = records_.end();
  hint_ = records_.end();
}

void HeaderCache::cache_trim_bytes(std::uint64_t byte_limit) {
  std::uint64_t total = 0;
  for (const auto& [number, text] : records_) total += text.size() + 2;
  auto stop = records_.begin();
  while (total > byte_limit && stop != records_.end()) {
    total -= stop->second.size() + 2;
    ++stop;
  }
  records_.erase(records_.begin(), stop);
  walk_ = records_.end();
  hint_ = records_.end();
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
  for (const auto& file : list_cache_files(settings.cache_directory)) {
    if (static_cast<std::int64_t>(now - file.age_time) <= max_age) continue;
    const bool deleted = delete_cache_file(file.path);
    status.append((deleted ? "deleted " : "could not delete ") + file.name + "\r\n");
  }
}

std::string HeaderCache::cache_delete_all() {
  if (settings.cache_directory.empty()) return kDirectoryRequired;
  BoundedText status(32768);
  save_for_directory_pass(status);
  int deleted = 0, failed = 0;
  for (const auto& file : list_cache_files(settings.cache_directory)) {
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
