// The status window: a read-only, fixed-width text that mirrors the run's bounded status text.
// It follows new messages while the user is at the bottom and otherwise keeps showing the
// lines the user scrolled to.
#pragma once

#include <QPlainTextEdit>

#include <string_view>

#include "app/status_window_mirror.h"

namespace qel {

class StatusWindow : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit StatusWindow(QWidget* parent = nullptr);

  void remove_front(std::size_t count);
  void append_text(std::string_view text);

 private:
  bool at_bottom() const;
  StatusWindowMirror mirror_;
};

}  // namespace qel
