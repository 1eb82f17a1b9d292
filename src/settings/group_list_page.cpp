#include "settings/group_list_page.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "settings/run_settings.h"

namespace qel {

namespace {

constexpr std::size_t kPrefixSize = 8;

}  // namespace

GroupListPage::GroupListPage(std::string_view group_list) : rows_(split_group_list(group_list)) {
  std::sort(rows_.begin(), rows_.end());
}

std::size_t GroupListPage::insert_sorted(std::string row) {
  const auto at = std::upper_bound(rows_.begin(), rows_.end(), row);
  const auto inserted = rows_.insert(at, std::move(row));
  return static_cast<std::size_t>(inserted - rows_.begin());
}

bool GroupListPage::valid(std::optional<std::size_t> selected) const {
  return selected && *selected < rows_.size();
}

std::size_t GroupListPage::add(const GroupForm& form) {
  return insert_sorted(std::string(form.active ? kActivePrefix : kInactivePrefix) + form.name);
}

void GroupListPage::add_active(const std::vector<std::string>& names) {
  // Row of each listed name; a prefix swap keeps a row's length, so the views stay valid.
  std::unordered_map<std::string_view, std::size_t> listed;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::string& row = rows_[i];
    listed.emplace(std::string_view(row).substr(std::min(row.size(), kPrefixSize)), i);
  }
  std::unordered_set<std::string_view> taken;
  std::vector<std::string> added;
  for (const std::string& name : names) {
    if (name.empty() || !taken.insert(name).second) continue;
    if (const auto it = listed.find(name); it != listed.end()) {
      // Chosen again from the server: a group kept inactive becomes active.
      std::string& row = rows_[it->second];
      if (row.starts_with(kInactivePrefix)) row.replace(0, kPrefixSize, kActivePrefix);
      continue;
    }
    added.push_back(std::string(kActivePrefix) + name);
  }
  // One sort for the lot: a server may list a hundred thousand groups.
  rows_.insert(rows_.end(), std::make_move_iterator(added.begin()),
               std::make_move_iterator(added.end()));
  std::sort(rows_.begin(), rows_.end());
}

GroupForm GroupListPage::edit_form(std::string_view row) {
  if (row.starts_with(kActivePrefix)) return {std::string(row.substr(kPrefixSize)), true};
  if (row.starts_with(kInactivePrefix)) return {std::string(row.substr(kPrefixSize)), false};
  if (const auto colon = row.find(':'); colon != std::string_view::npos) {
    return {std::string(row.substr(std::min(row.size(), colon + 2))), true};
  }
  return {std::string(row), false};
}

std::optional<std::string> GroupListPage::edit(std::optional<std::size_t> selected,
                                               const GroupForm& form) {
  if (!valid(selected)) return std::string("Select a group name to edit");
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*selected));
  add(form);
  return std::nullopt;
}

std::optional<std::string> GroupListPage::remove(std::optional<std::size_t> selected) {
  if (!valid(selected)) return std::string("Select a group name to delete");
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*selected));
  return std::nullopt;
}

void GroupListPage::set_prefix(std::size_t row, std::string_view prefix) {
  if (rows_[row].starts_with(prefix)) return;
  // The first eight characters are taken to be the other prefix.
  std::string text =
      std::string(prefix) + rows_[row].substr(std::min(rows_[row].size(), kPrefixSize));
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
  insert_sorted(std::move(text));
}

std::optional<std::string> GroupListPage::activate(std::optional<std::size_t> selected) {
  if (!valid(selected)) return std::string("Select a group name to activate");
  set_prefix(*selected, kActivePrefix);
  return std::nullopt;
}

std::optional<std::string> GroupListPage::deactivate(std::optional<std::size_t> selected) {
  if (!valid(selected)) return std::string("Select a group name to deactivate");
  set_prefix(*selected, kInactivePrefix);
  return std::nullopt;
}

std::string GroupListPage::group_list() const {
  return join_group_list(rows_);
}

}  // namespace qel
