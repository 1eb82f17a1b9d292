// qel: the desktop program. One window; the program ends when it closes.
#include <QApplication>

#include "afterrun/system_after_run.h"
#include "app/main_window.h"
#include "platform/free_memory.h"
#include "settings/keyring_profile_store.h"
#include "settings/qt_keychain_store.h"
#include "settings/qt_profile_store.h"

// Shares one allocator arena before anything else, layers the settings store over a file store and
// the keychain, and shows the main window with the default asker and the system's after-run steps.
// The event loop runs until the window closes.
int main(int argc, char** argv) {
  qel::share_one_allocator_arena();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qel"));
  qel::QtProfileStore file;
  qel::QtKeychainStore keychain;
  qel::KeyringProfileStore store(file, keychain, file.path());
  qel::MainWindow window(store, nullptr, std::make_unique<qel::SystemAfterRun>());
  window.set_store_notice([&store] { return store.take_notice(); });
  window.show();
  return QApplication::exec();
}
