// The main window on the offscreen platform: what it loads and saves, the checks before a
// run with their messages and focus, and the field limits.
#include <QtTest>

#include <QMimeData>

#include <filesystem>

#include "app_test_support.h"
#include "support/temp_dir.h"

namespace qel {

using test::child;
using test::ScriptedAsker;

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> open_window() {
    auto window = std::make_unique<MainWindow>(store_, std::make_unique<ScriptedAsker>(asked_));
    window->show();
    store_.clear_write_log();
    return window;
  }
  // Settings of a run that passes every check.
  void store_valid_run() {
    store_.set_string(kMainSection, "target_directory", target_->path().string());
    store_.set_string(kMainSection, "news_server", "127.0.0.1");
    store_.set_int(kMainSection, "suffix_mask", 1 << static_cast<int>(FileType::mp3));
  }

  MemoryProfileStore store_;
  std::shared_ptr<ScriptedAsker::Shared> asked_;
  std::unique_ptr<test::TempDir> target_;
  std::filesystem::path old_cwd_;

 private slots:
  void init() {
    store_ = MemoryProfileStore();
    asked_ = std::make_shared<ScriptedAsker::Shared>();
    target_ = std::make_unique<test::TempDir>();
    old_cwd_ = std::filesystem::current_path();
  }
  void cleanup() {
    std::filesystem::current_path(old_cwd_);
    target_.reset();
  }

  void opens_with_the_stored_settings() {
    store_valid_run();
    store_.set_string(kMainSection, "user_suf_2", ".flac");
    store_.set_int(kMainSection, "message_level", 2);
    store_.set_int(kMainSection, "retrim_filelist", 1);
    store_.set_int(kMainSection, "disconnect_dialup", 1);
    auto w = open_window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Multi-Part News File Download - Qel Version 1.14"));
    QCOMPARE(child<QLineEdit>(*w, "target_dir")->text(),
             QString::fromStdString(target_->path().string()));
    QVERIFY(child<QCheckBox>(*w, "type_mp3")->isChecked());
    QVERIFY(!child<QCheckBox>(*w, "type_mpg")->isChecked());
    QCOMPARE(child<QLineEdit>(*w, "user_suf_2")->text(), QStringLiteral(".flac"));
    QCOMPARE(child<QLineEdit>(*w, "message_level")->text(), QStringLiteral("2"));
    QVERIFY(child<QCheckBox>(*w, "retrim_filelist")->isChecked());
    QVERIFY(child<QPushButton>(*w, "run")->isDefault());
    // Idle: Run usable, Stop and Re-Trim Now not.
    QVERIFY(child<QPushButton>(*w, "run")->isEnabled());
    QVERIFY(!child<QPushButton>(*w, "stop")->isEnabled());
    QVERIFY(!child<QPushButton>(*w, "retrim_now")->isEnabled());
    // No dial-up library here: the box is cleared and disabled; at level 2 the status line
    // says why.
    QVERIFY(!child<QCheckBox>(*w, "disconnect_dialup")->isChecked());
    QVERIFY(!child<QCheckBox>(*w, "disconnect_dialup")->isEnabled());
    QVERIFY(child<QLineEdit>(*w, "status_line")->text().startsWith("Cannot load QelRas.dll ("));
    QVERIFY(w->findChild<QAction*>(QStringLiteral("about_qel"))->text() ==
            QStringLiteral("&About qel..."));
  }

  void run_checks_in_order_with_their_focus() {
    struct Case {
      const char* name;
      std::function<void(MemoryProfileStore&, const std::string& target)> setup;
      QString message;
      const char* focus;
    };
    const std::string missing = "/nonexistent/qel-target";
    const Case cases[] = {
        {"no target",
         [](MemoryProfileStore& s, const std::string&) {
           s.set_string(kMainSection, "target_directory", "");
         },
         QStringLiteral("You must specify a target directory"), "target_dir"},
        {"missing target",
         [&](MemoryProfileStore& s, const std::string&) {
           s.set_string(kMainSection, "target_directory", missing);
         },
         QString::fromStdString("Cannot chdir to " + missing + " (No such file or directory)"),
         "target_dir"},
        {"only WMA",
         [](MemoryProfileStore& s, const std::string&) {
           s.set_int(kMainSection, "suffix_mask", 1 << static_cast<int>(FileType::wma));
         },
         QStringLiteral("You must check at least one of MPG, MP3, AVI, JPG, GIF, WAV, MOV, or "
                        "Select a User Suffix"),
         "type_mpg"},
        {"no active group",
         [](MemoryProfileStore& s, const std::string&) {
           s.set_string(kMainSection, "group_list", "INACT_: alt.test");
         },
         QStringLiteral("No Groups specified to be searched"), "groups"},
        {"no server",
         [](MemoryProfileStore& s, const std::string&) {
           s.set_string(kMainSection, "news_server", "");
         },
         QStringLiteral("No news server specified"), "server"},
    };
    for (const Case& c : cases) {
      store_ = MemoryProfileStore();
      store_valid_run();
      // Each check fails alone; the later ones would fail too if they were reached first.
      c.setup(store_, target_->path().string());
      auto w = open_window();
      child<QPushButton>(*w, "run")->click();
      QVERIFY2(!w->running(), c.name);
      QCOMPARE(child<QLineEdit>(*w, "status_line")->text(), c.message);
      QCOMPARE(w->focusWidget() ? w->focusWidget()->objectName() : QString(),
               QString::fromLatin1(c.focus));
      QVERIFY2(child<QPushButton>(*w, "run")->isEnabled(), c.name);
      QVERIFY2(asked_->notices.empty(), c.name);
    }
  }

  void a_long_status_line_is_shown_whole_with_its_middle_left_out() {
    store_valid_run();
    const std::string missing = "/nonexistent/" + std::string(300, 'd') + "/end";
    store_.set_string(kMainSection, "target_directory", missing);
    auto w = open_window();
    child<QPushButton>(*w, "run")->click();
    auto* line = child<QLineEdit>(*w, "status_line");
    const QString full =
        QString::fromStdString("Cannot chdir to " + missing + " (No such file or directory)");
    const QString shown = line->text();
    QVERIFY2(shown.startsWith(QStringLiteral("Cannot chdir to /nonexistent/")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("/end (No such file or directory)")), qPrintable(shown));
    QVERIFY(shown.contains(QChar(0x2026)));
    QVERIFY(line->fontMetrics().horizontalAdvance(shown) < line->width());
    QCOMPARE(line->toolTip(), full);
    // Wide enough again: the whole text, and the line's own tool tip.
    w->resize(line->fontMetrics().horizontalAdvance(full) + 200, w->height());
    QTRY_COMPARE(line->text(), full);
    QCOMPARE(line->toolTip(), QStringLiteral("Current Status of program"));
  }

  void message_level_six_is_refused_by_the_field_five_accepted() {
    store_valid_run();
    store_.set_string(kMainSection, "news_server", "");  // a run stops at the last check
    auto w = open_window();
    auto* level = child<QLineEdit>(*w, "message_level");
    level->setText(QStringLiteral("6"));
    child<QPushButton>(*w, "run")->click();
    QCOMPARE(asked_->notices, std::vector<QString>{"Please enter an integer between 0 and 5."});
    QCOMPARE(w->focusWidget(), static_cast<QWidget*>(level));
    QVERIFY(child<QLineEdit>(*w, "status_line")->text().isEmpty());  // no check was reached
    // Exit is refused the same way: nothing saved, the window stays.
    child<QPushButton>(*w, "exit")->click();
    QVERIFY(w->isVisible());
    QVERIFY(store_.write_log().empty());

    level->setText(QStringLiteral("5"));
    child<QPushButton>(*w, "run")->click();
    QCOMPARE(asked_->notices.size(), std::size_t{2});
    QCOMPARE(child<QLineEdit>(*w, "status_line")->text(),
             QStringLiteral("No news server specified"));
    QCOMPARE(w->settings().message_level, 5);
  }

  void a_folder_dropped_on_target_dir_becomes_the_target() {
    auto w = open_window();
    auto* field = child<QLineEdit>(*w, "target_dir");
    const auto drop = [&](const QList<QUrl>& urls) {
      QMimeData data;
      data.setUrls(urls);
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(field, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(field, &event);
    };
    const QString folder = QString::fromStdString(target_->path().string());
    drop({QUrl::fromLocalFile(folder)});
    QCOMPARE(field->text(), folder);
    drop({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")});
    QCOMPARE(field->text(), QStringLiteral("/a|/b"));
  }

  void browse_opens_the_folder_picker_with_its_title() {
    auto w = open_window();
    auto* field = child<QLineEdit>(*w, "target_dir");
    field->setText(QStringLiteral("/kept"));
    QString title;
    QTimer::singleShot(50, [&] {
      QWidget* picker = QApplication::activeModalWidget();
      if (picker == nullptr) return;
      title = picker->windowTitle();
      picker->close();  // cancelled: the field keeps its text
    });
    child<QPushButton>(*w, "browse")->click();
    QCOMPARE(title, QStringLiteral("Select target directory for Downloaded Files"));
    QCOMPARE(field->text(), QStringLiteral("/kept"));
  }

  void retrim_and_trim_are_coupled() {
    auto w = open_window();
    auto* trim = child<QCheckBox>(*w, "trim_filelist");
    auto* retrim = child<QCheckBox>(*w, "retrim_filelist");
    trim->setChecked(false);
    retrim->click();  // checking Retrim checks Trim
    QVERIFY(trim->isChecked() && retrim->isChecked());
    trim->click();  // clearing Trim clears Retrim
    QVERIFY(!trim->isChecked() && !retrim->isChecked());
    trim->click();
    retrim->click();
    retrim->click();  // clearing Retrim leaves Trim
    QVERIFY(trim->isChecked() && !retrim->isChecked());
  }

  void exit_saves_the_form_and_closing_saves_nothing() {
    store_valid_run();
    store_.set_int(kMainSection, "suffix_mask", 0xFFF);
    {
      auto w = open_window();
      child<QLineEdit>(*w, "target_dir")->setText(QStringLiteral("/data/other"));
      w->close();  // the close box: nothing saved
      QVERIFY(!w->isVisible());
      QVERIFY(store_.write_log().empty());
    }
    auto w = open_window();
    for (QCheckBox* box : w->findChildren<QCheckBox*>()) {
      if (box->objectName().startsWith("type_")) box->setChecked(false);
    }
    child<QLineEdit>(*w, "target_dir")->setText(QStringLiteral("/data/news"));
    child<QLineEdit>(*w, "message_level")->setText(QStringLiteral("3"));
    child<QPushButton>(*w, "exit")->click();
    QVERIFY(!w->isVisible());
    const std::vector<std::string> order = {
        "ZEDE/target_directory",  "ZEDE/suffix_mask",       "ZEDE/delete_failed_files",
        "ZEDE/user_suf_1",        "ZEDE/user_suf_2",        "ZEDE/message_level",
        "ZEDE/join_binary_split", "ZEDE/trim_filelist",     "ZEDE/retrim_filelist",
        "ZEDE/disconnect_dialup", "ZEDE/shutdown_computer", "ZEDE/par2_repair",
        "ZEDE/par2_keep_files",   "ZEDE/unpack_archives",   "ZEDE/delete_archives",
        "ZEDE/unpack_passwords",  "ZEDE/last_good_run"};
    QCOMPARE(store_.write_log(), order);
    QCOMPARE(store_.get_string(kMainSection, "target_directory", ""), std::string("/data/news"));
    QCOMPARE(store_.get_int(kMainSection, "suffix_mask", -1), 0);
    QCOMPARE(store_.get_int(kMainSection, "message_level", -1), 3);
  }
};

}  // namespace qel

QTEST_MAIN(qel::MainWindowTest)
#include "main_window_test.moc"
