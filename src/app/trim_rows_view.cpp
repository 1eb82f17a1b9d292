#include "app/trim_rows_view.h"

#include <QItemSelection>
#include <QMouseEvent>

#include <algorithm>

namespace qel {

TrimRowsView::TrimRowsView(QWidget* parent) : QListView(parent) {
  setSelectionMode(QAbstractItemView::MultiSelection);
}

void TrimRowsView::setModel(QAbstractItemModel* model) {
  QListView::setModel(model);
  // Rebuilt rows are other rows: a Shift click then has nothing to reach back to.
  connect(model, &QAbstractItemModel::modelReset, this, [this] { anchor_ = -1; });
}

void TrimRowsView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && event->button() == Qt::LeftButton &&
      (event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0 && anchor_ < model()->rowCount()) {
    const bool select = !selectionModel()->isSelected(index);
    const int first = std::min(anchor_, index.row());
    const int last = std::max(anchor_, index.row());
    selectionModel()->select(QItemSelection(model()->index(first, 0), model()->index(last, 0)),
                             select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    anchor_ = index.row();
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
  if (index.isValid()) anchor_ = index.row();
}

}  // namespace qel
