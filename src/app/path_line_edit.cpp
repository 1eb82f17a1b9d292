/*
 * Lets a line edit take local files and folders dragged onto it. Each drag event checks whether
 * the drag carries at least one local file URL. If it does, the event is accepted; if not, it goes
 * to the ordinary text drag handling. A drop replaces the whole text with the paths joined into
 * one.
 */
#include "app/path_line_edit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <string>
#include <vector>

#include "app/main_form.h"

namespace qel {

namespace {

// URLs that are not local files, such as web links, are skipped. A drag of only links therefore
// gives an empty list and is left to QLineEdit.
std::vector<std::string> local_paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace

PathLineEdit::PathLineEdit(QWidget* parent) : QLineEdit(parent) {
  setAcceptDrops(true);
}

void PathLineEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (!local_paths(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    QLineEdit::dragEnterEvent(event);
  }
}

void PathLineEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (!local_paths(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    QLineEdit::dragMoveEvent(event);
  }
}

void PathLineEdit::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = local_paths(event->mimeData());
  if (paths.empty()) {
    QLineEdit::dropEvent(event);
    return;
  }
  setText(QString::fromStdString(join_dropped_paths(paths)));
  event->acceptProposedAction();
}

}  // namespace qel
