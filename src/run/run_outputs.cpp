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

void RunOutputs::add(const std::string& disk_name, const std::string& good_name) {
  order_.push_back({file_name(disk_name), file_name(good_name)});
}

void RunOutputs::moved(const std::string& good_name, const std::string& disk_name) {
  const std::string good = file_name(good_name);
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

bool RunOutputs::counted(const std::string& good_name) const {
  return failures_.count(file_name(good_name)) != 0;
}

bool RunOutputs::made(const std::string& good_name) const {
  const std::string good = file_name(good_name);
  for (const Record& r : order_) {
    if (r.good == good) return true;
  }
  return false;
}

RunOutputs::Cleared RunOutputs::clear_failures(const std::vector<std::string>& good_names) {
  Cleared total;
  for (const std::string& name : good_names) {
    const auto it = failures_.find(file_name(name));
    if (it == failures_.end()) continue;
    total.failed += it->second.failed;
    total.corrupt += it->second.corrupt;
    failures_.erase(it);
  }
  return total;
}

}  // namespace qel
