#include "run/run_outputs.h"

#include <set>

namespace qel {

std::string RunOutputs::file_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  // A list entry's name may keep the quotes of its subject.
  if (file.size() >= 2 && file.front() == '"' && file.back() == '"') {
    file = file.substr(1, file.size() - 2);
  }
  return file;
}

void RunOutputs::add(const std::string& disk_name, const std::string& good_name,
                     const std::string& entry_name) {
  const std::string disk = file_name(disk_name);
  const std::string good = file_name(good_name);
  order_.push_back({disk, good});
  if (!entry_name.empty()) {
    const std::string entry = file_name(entry_name);
    if (entry != good) entry_files_[entry].insert(good);
  }
  const auto it = hashing_.find(good);
  if (it == hashing_.end()) return;
  const std::optional<Par2FileHash> hash = it->second.finish();
  hashing_.erase(it);
  // Only a file still under the name it was hashed under is vouched for.
  if (hash && disk == good) {
    known_.add(good, *hash);
  } else {
    known_.remove(good);
  }
}

void RunOutputs::outputWritten(std::string_view name, std::uint64_t offset, const void* data,
                               std::size_t size) {
  const std::string good = file_name(std::string(name));
  auto it = hashing_.find(good);
  if (it == hashing_.end()) it = hashing_.emplace(good, StreamHasher{}).first;
  // Out of order or written twice: the hasher gives up and the file is read when verified.
  it->second.write_at(offset, data, size);
}

void RunOutputs::moved(const std::string& good_name, const std::string& disk_name) {
  const std::string good = file_name(good_name);
  known_.remove(good);
  hashing_.erase(good);
  // The latest record of that file still under its good name follows it.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    if (it->good == good && it->disk == good) {
      it->disk = file_name(disk_name);
      return;
    }
  }
  if (!disk_name.empty()) order_.push_back({file_name(disk_name), good});
}

void RunOutputs::count(const std::string& good_name, OutputFailure failure) {
  Cleared& c = failures_[file_name(good_name)];
  ++(failure == OutputFailure::failed ? c.failed : c.corrupt);
}

std::vector<std::string> RunOutputs::disk_names_since(std::size_t position) const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (std::size_t i = position; i < order_.size(); ++i) {
    const std::string& disk = order_[i].disk;
    if (!disk.empty() && seen.insert(disk).second) names.push_back(disk);
  }
  return names;
}

std::vector<std::string> RunOutputs::disk_names() const {
  return disk_names_since(0);
}

bool RunOutputs::covers(const std::string& key, const std::set<std::string>& good_names,
                        bool all) const {
  if (good_names.count(key) != 0) return true;
  const auto it = entry_files_.find(key);
  if (it == entry_files_.end() || it->second.empty()) return false;
  for (const std::string& file : it->second) {
    const bool in = good_names.count(file) != 0;
    if (all && !in) return false;
    if (!all && in) return true;
  }
  return all;
}

bool RunOutputs::counted(const std::string& good_name) const {
  const std::set<std::string> name{file_name(good_name)};
  for (const auto& [key, counts] : failures_) {
    if (covers(key, name, false)) return true;
  }
  return false;
}

bool RunOutputs::made(const std::string& good_name) const {
  const std::string good = file_name(good_name);
  for (const Record& r : order_) {
    if (r.good == good) return true;
  }
  return false;
}

RunOutputs::Cleared RunOutputs::clear_failures(const std::vector<std::string>& good_names) {
  std::set<std::string> good;
  for (const std::string& name : good_names) good.insert(file_name(name));
  Cleared total;
  // A failure counted under an entry's name goes once every file made for it is good.
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (!covers(it->first, good, true)) {
      ++it;
      continue;
    }
    total.failed += it->second.failed;
    total.corrupt += it->second.corrupt;
    it = failures_.erase(it);
  }
  return total;
}

}  // namespace qel
