// The trim list's rows as a list model: the rows live in TrimList, the view only draws the
// visible ones, so a list of a hundred thousand files stays responsive. Every row has the
// size of the widest, which keeps the horizontal scroll range right without measuring rows
// one by one in the view.
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QSize>

#include "trim/trim_list.h"

namespace qel {

class TrimModel : public QAbstractListModel {
  Q_OBJECT
 public:
  TrimModel(TrimList& list, const QFont& font, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Runs a change of the list's rows (a button, an order) as one reset of the model.
  template <typename F>
  auto change(F&& f) {
    beginResetModel();
    auto result = f();
    measure();
    endResetModel();
    return result;
  }

 private:
  void measure();

  TrimList& list_;
  QFont font_;
  QSize row_size_;
};

}  // namespace qel
