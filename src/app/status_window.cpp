#include "app/status_window.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace qel {

StatusWindow::StatusWindow(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setTabChangesFocus(true);
}

bool StatusWindow::at_bottom() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->value() >= bar->maximum();
}

void StatusWindow::remove_front(std::size_t count) {
  const int chars = mirror_.remove_front(count);
  if (chars <= 0) return;
  const bool follow = at_bottom();
  QScrollBar* bar = verticalScrollBar();
  const int first_line = bar->value();
  const int lines_before = document()->blockCount();
  QTextCursor cursor(document());
  cursor.setPosition(0);
  cursor.setPosition(chars, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  if (follow) {
    bar->setValue(bar->maximum());
  } else {
    // The lines the user looks at moved up by the lines deleted above them.
    bar->setValue(std::max(0, first_line - (lines_before - document()->blockCount())));
  }
}

void StatusWindow::append_text(std::string_view text) {
  const QString shown = mirror_.append(text);
  if (shown.isEmpty()) return;
  const bool follow = at_bottom();
  QScrollBar* bar = verticalScrollBar();
  const int first_line = bar->value();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(shown);
  bar->setValue(follow ? bar->maximum() : first_line);
}

}  // namespace qel
