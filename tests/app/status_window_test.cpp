// The status window widget: it follows new messages only while the user is at the bottom, and
// a cut from the front does not move the lines the user is reading.
#include <QtTest>

#include <QScrollBar>
#include <QTextBlock>

#include "app/status_window.h"

namespace qel {

namespace {

std::string line(int n) {
  return "message " + std::to_string(n) + "\r\n";
}

QString first_visible_line(StatusWindow& w) {
  return w.cursorForPosition(QPoint(2, 2)).block().text();
}

}  // namespace

class StatusWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void keeps_the_users_place_and_follows_at_the_bottom() {
    StatusWindow w;
    w.resize(400, 200);
    w.show();
    for (int n = 0; n < 300; ++n) w.append_text(line(n));
    QScrollBar* bar = w.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());  // followed the messages

    bar->setValue(100);
    const QString reading = first_visible_line(w);
    // Ten lines go from the front and twenty come at the end: the same line stays on top.
    w.remove_front(line(0).size() * 10);
    for (int n = 300; n < 320; ++n) w.append_text(line(n));
    QCOMPARE(first_visible_line(w), reading);
    QCOMPARE(w.document()->firstBlock().text(), QStringLiteral("message 10"));

    bar->setValue(bar->maximum());
    w.append_text(line(320));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(w.document()->lastBlock().previous().text(), QStringLiteral("message 320"));
  }
};

}  // namespace qel

QTEST_MAIN(qel::StatusWindowTest)
#include "status_window_test.moc"
