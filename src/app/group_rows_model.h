// The group page's rows as a list model over GroupListPage: the view draws only the visible
// rows, so a page holding a server's hundred thousand groups opens and changes quickly. The
// filter (a part of the group name, any case) is applied here, and the model maps its rows to
// the page's and back.
#pragma once

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/group_list_page.h"

namespace qel {

// The rows whose group name (the text after the 8-character prefix) contains `filter`,
// ignoring the case of ASCII letters; every row for an empty filter. Ascending row numbers.
std::vector<std::size_t> filter_group_rows(const std::vector<std::string>& rows,
                                           std::string_view filter);

class GroupRowsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  GroupRowsModel(const GroupListPage& page, QObject* parent = nullptr);

  // The page's rows changed (or the filter): one reset of the model.
  void refresh();
  // Takes effect at the next refresh.
  void set_filter(std::string filter) { filter_ = std::move(filter); }

  // The page row shown at a model row, and the model row that shows a page row (none when
  // filtered out).
  std::optional<std::size_t> page_row(int row) const;
  std::optional<int> model_row(std::size_t page_row) const;
  std::size_t total() const { return page_.rows().size(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  const GroupListPage& page_;
  std::string filter_;
  std::vector<std::size_t> shown_;
};

}  // namespace qel
