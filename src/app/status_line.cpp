#include "app/status_line.h"

#include <QStyle>
#include <QStyleOptionFrame>

namespace qel {

namespace {
// The line edit's own space between its frame and the text, each side.
constexpr int kInnerMargin = 2;
}  // namespace

StatusLine::StatusLine(const QString& tip, QWidget* parent) : QLineEdit(parent), tip_(tip) {
  setReadOnly(true);
  setFocusPolicy(Qt::ClickFocus);
  setToolTip(tip_);
}

void StatusLine::set_full_text(const QString& text) {
  full_ = text;
  elide();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  elide();
}

void StatusLine::elide() {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const QMargins margins = textMargins();
  const int width = contents.width() - margins.left() - margins.right() - 2 * kInnerMargin - 1;
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width, 0));
  setText(shown);
  setCursorPosition(0);
  setToolTip(shown == full_ ? tip_ : full_);
}

}  // namespace qel
