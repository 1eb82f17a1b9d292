#include "app/group_rows_model.h"

#include <algorithm>

#include "app/page_widgets.h"
#include "settings/run_settings.h"

namespace qel {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_any_case(std::string_view text, std::string_view part) {
  const auto at = std::search(text.begin(), text.end(), part.begin(), part.end(),
                              [](char a, char b) { return lower(a) == lower(b); });
  return at != text.end() || part.empty();
}

}  // namespace

std::vector<std::size_t> filter_group_rows(const std::vector<std::string>& rows,
                                           std::string_view filter) {
  std::vector<std::size_t> shown;
  shown.reserve(filter.empty() ? rows.size() : 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view row = rows[i];
    if (contains_any_case(row.substr(std::min(row.size(), kActivePrefix.size())), filter)) {
      shown.push_back(i);
    }
  }
  return shown;
}

GroupRowsModel::GroupRowsModel(const GroupListPage& page, QObject* parent)
    : QAbstractListModel(parent), page_(page), shown_(filter_group_rows(page.rows(), {})) {}

void GroupRowsModel::refresh() {
  beginResetModel();
  shown_ = filter_group_rows(page_.rows(), filter_);
  endResetModel();
}

std::optional<std::size_t> GroupRowsModel::page_row(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return std::nullopt;
  return shown_[static_cast<std::size_t>(row)];
}

std::optional<int> GroupRowsModel::model_row(std::size_t page_row) const {
  const auto at = std::lower_bound(shown_.begin(), shown_.end(), page_row);
  if (at == shown_.end() || *at != page_row) return std::nullopt;
  return static_cast<int>(at - shown_.begin());
}

int GroupRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant GroupRowsModel::data(const QModelIndex& index, int role) const {
  const auto row = page_row(index.row());
  if (!index.isValid() || !row || role != Qt::DisplayRole) return {};
  return qs(page_.rows()[*row]);
}

}  // namespace qel
