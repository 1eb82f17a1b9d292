// A path field that also takes files and folders dropped from the desktop: their paths replace
// the text, joined by "|", so one dropped folder becomes the path.
#pragma once

#include <QLineEdit>

namespace qel {

class PathLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit PathLineEdit(QWidget* parent = nullptr);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace qel
