// qel: the desktop program. One window; the program ends when it closes.
#include <QApplication>

#include "app/main_window.h"
#include "settings/qt_profile_store.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qel"));
  qel::QtProfileStore store;
  qel::MainWindow window(store);
  window.show();
  return QApplication::exec();
}
