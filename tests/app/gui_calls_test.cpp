// Calls carried from a run's thread to the window thread: they run there and return their
// result, and once the window closes a waiting call returns its fallback and never runs.
#include <QtTest>

#include <atomic>
#include <future>
#include <thread>

#include "app/gui_calls.h"

namespace qel {

class GuiCallsTest : public QObject {
  Q_OBJECT

 private slots:
  void a_call_runs_in_the_window_thread() {
    QObject context;
    GuiCalls calls(&context);
    auto result = std::async(std::launch::async, [&] {
      return calls.call(
          [] {
            return QThread::currentThread() == QCoreApplication::instance()->thread() ? 42 : -1;
          },
          0);
    });
    QTRY_VERIFY(result.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QCOMPARE(result.get(), 42);
    // In the window thread itself the call runs at once.
    QCOMPARE(calls.call([] { return 7; }, 0), 7);
  }

  void closing_releases_a_waiting_call_which_then_never_runs() {
    QObject context;
    GuiCalls calls(&context);
    std::atomic<bool> ran{false};
    std::atomic<bool> posted{false};
    auto result = std::async(std::launch::async, [&] {
      posted = true;
      return calls.call(
          [&] {
            ran = true;
            return 1;
          },
          -1);
    });
    // The window thread does not look at its events: the call waits until the window closes.
    while (!posted) std::this_thread::yield();
    QVERIFY(result.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout);
    calls.close();
    QVERIFY(result.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    QCOMPARE(result.get(), -1);
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    // Later calls from other threads return at once.
    auto later = std::async(std::launch::async, [&] { return calls.call([] { return 1; }, -2); });
    QVERIFY(later.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    QCOMPARE(later.get(), -2);
  }
};

}  // namespace qel

QTEST_GUILESS_MAIN(qel::GuiCallsTest)
#include "gui_calls_test.moc"
