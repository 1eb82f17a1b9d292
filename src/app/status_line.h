// The window's status line: one read-only line that shows the whole of a long text by leaving
// out its middle (a run's closing line keeps its rate at the end), with the full text as the
// tool tip while it does.
#pragma once

#include <QLineEdit>

namespace qel {

class StatusLine : public QLineEdit {
  Q_OBJECT
 public:
  // `tip` is the line's own tool tip, shown while the text fits.
  StatusLine(const QString& tip, QWidget* parent = nullptr);

  void set_full_text(const QString& text);
  const QString& full_text() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString full_;
  QString tip_;
};

}  // namespace qel
