// The trim list's rows: a click toggles a row, dragging changes the rows passed over, and a
// click with Shift gives every row from the previously clicked one to this one the new state
// of this row.
#pragma once

#include <QListView>

namespace qel {

class TrimRowsView : public QListView {
  Q_OBJECT
 public:
  explicit TrimRowsView(QWidget* parent = nullptr);
  void setModel(QAbstractItemModel* model) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int anchor_ = -1;  // the previously clicked row
};

}  // namespace qel
