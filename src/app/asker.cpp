#include "app/asker.h"

#include <QMessageBox>

namespace qel {

QString default_caption() {
  return QStringLiteral("qel");
}

namespace {
// Message texts end their lines in "\r\n"; a label wants a line feed alone.
QString shown(const QString& text) {
  QString copy = text;
  return copy.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
}  // namespace

bool MessageBoxAsker::ask_yes_no(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Question, caption, shown(text), QMessageBox::Yes | QMessageBox::No,
                  parent);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

void MessageBoxAsker::tell(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? default_caption() : caption, shown(text),
                  QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace qel
