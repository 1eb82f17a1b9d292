// The pages the main window opens (server, groups with the server's own list, cache, About,
// help) on the offscreen platform: what they read and write, their checks with message and
// focus, and the texts they show.
#include <QtTest>

#include <QAbstractItemView>
#include <QLabel>
#include <QListView>
#include <QRadioButton>
#include <QSortFilterProxyModel>

#include <fstream>

#include "app/about_dialog.h"
#include "app/cache_page_dialog.h"
#include "app/group_list_dialog.h"
#include "app/group_picker_dialog.h"
#include "app/page_open.h"
#include "app/server_page_dialog.h"
#include "app_test_support.h"
#include "platform/data_directory.h"
#include "settings/keyring_profile_store.h"
#include "support/scripted_nntp_server.h"

namespace qel {

using test::child;
using test::click;
using test::ScriptedAsker;

namespace {

// Acts once on the next modal dialog of type T, from inside its own event loop.
template <typename T>
class OnModal : public QObject {
 public:
  explicit OnModal(std::function<void(T&)> action) : action_(std::move(action)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible() || done_) return;
      done_ = true;
      timer_.stop();
      seen = dialog;
      action_(*dialog);
      // A check that failed inside the action leaves the page open; it must not hang the test.
      if (dialog->isVisible()) dialog->reject();
    });
    timer_.start();
  }
  T* seen = nullptr;

 private:
  QTimer timer_;
  std::function<void(T&)> action_;
  bool done_ = false;
};

void type(QWidget& page, const char* name, const QString& text) {
  auto* field = child<QLineEdit>(page, name);
  QVERIFY2(field != nullptr, name);
  field->setText(text);
}

QStringList rows(QWidget& page) {
  QStringList out;
  QAbstractItemModel* model = child<QListView>(page, "group_rows")->model();
  for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data().toString();
  return out;
}

void select_row(QWidget& page, const QString& text) {
  auto* list = child<QListView>(page, "group_rows");
  const QModelIndexList found =
      list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly);
  QVERIFY2(!found.isEmpty(), qPrintable(text));
  list->setCurrentIndex(found.front());
}

QString current_row(QWidget& page) {
  return child<QListView>(page, "group_rows")->currentIndex().data().toString();
}

// A keyring that never answers.
class NoKeyring : public SecretStore {
 public:
  Result read(const std::string&, std::string&) override { return Result::unavailable; }
  Result write(const std::string&, std::string_view) override { return Result::unavailable; }
  Result remove(const std::string&) override { return Result::unavailable; }
};

}  // namespace

class PagesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> open_window(ProfileStore& store) {
    auto window = std::make_unique<MainWindow>(store, std::make_unique<ScriptedAsker>(asked_));
    window->set_page_opener([this](const QUrl& url) {
      opened_ << url;
      return open_result_;
    });
    window->show();
    return window;
  }
  std::unique_ptr<MainWindow> open_window() {
    auto window = open_window(store_);
    store_.clear_write_log();
    return window;
  }

  MemoryProfileStore store_;
  std::shared_ptr<ScriptedAsker::Shared> asked_;
  QList<QUrl> opened_;
  int open_result_ = kOpenOk;

 private slots:
  void init() {
    store_ = MemoryProfileStore();
    asked_ = std::make_shared<ScriptedAsker::Shared>();
    opened_.clear();
    open_result_ = kOpenOk;
  }

  // ----- server page ---------------------------------------------------------------------

  void server_page_ok_writes_its_keys_in_order_and_cancel_nothing() {
    store_.set_string(kMainSection, "news_server", "old.example.net");
    auto w = open_window();
    {
      OnModal<ServerPageDialog> page([](ServerPageDialog& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Server Specification"));
        QCOMPARE(child<QLineEdit>(d, "server_name")->text(), QStringLiteral("old.example.net"));
        // Long tool tips are cut to 79 characters.
        QCOMPARE(child<QRadioButton>(d, "range_last_run")->toolTip(),
                 QStringLiteral("Examine all messages posted since the last successful run of "
                                "this program minus"));
        QCOMPARE(child<QRadioButton>(d, "slot_5")->toolTip(),
                 QStringLiteral("Select a News Server"));
        type(d, "server_name", "news.example.net");
        click(d, "cancel");
      });
      click(*w, "server");
      QVERIFY(page.seen != nullptr);
    }
    QVERIFY(store_.write_log().empty());
    QCOMPARE(w->settings().news_server, std::string("old.example.net"));

    {
      OnModal<ServerPageDialog> page([](ServerPageDialog& d) {
        type(d, "server_name", "news.example.net");
        type(d, "userid", "reader");
        type(d, "password", "secret");
        // The TLS box moves the usual port along.
        child<QCheckBox>(d, "use_tls")->click();
        QCOMPARE(child<QLineEdit>(d, "port")->text(), QStringLiteral("563"));
        type(d, "connections", "4");
        // The selected server always downloads: its box shows so and cannot be cleared.
        QVERIFY(child<QCheckBox>(d, "slot_downloads_1")->isChecked());
        QVERIFY(!child<QCheckBox>(d, "slot_downloads_1")->isEnabled());
        // Typing (not a program setting the text) brings the row's note up to date.
        QTest::keyClick(child<QLineEdit>(d, "connections"), Qt::Key_End);
        QTest::keyClick(child<QLineEdit>(d, "connections"), Qt::Key_Backspace);
        QTest::keyClicks(child<QLineEdit>(d, "connections"), "4");
        QCOMPARE(child<QLabel>(d, "slot_use_1")->text(),
                 QStringLiteral("(scans, level 0, 4 connections)"));
        QVERIFY(child<QCheckBox>(d, "compress_headers")->isChecked());
        QVERIFY(!child<QCheckBox>(d, "compress_all")->isChecked());
        child<QCheckBox>(d, "compress_headers")->click();
        child<QCheckBox>(d, "compress_all")->click();
        child<QRadioButton>(d, "range_all")->click();
        QVERIFY(!child<QLineEdit>(d, "n")->isEnabled());
        click(d, "ok");
      });
      click(*w, "server");
      QVERIFY(page.seen != nullptr);
    }
    const std::vector<std::string> order = {
        "ZEDE/news_server",   "ZEDE/userid",        "ZEDE/user2",
        "ZEDE/nntp_port",     "ZEDE/radio_check",   "ZEDE/since_lastrun",
        "ZEDE/since_yymmdd",  "ZEDE/n_articles",    "ZEDE/news_server_check",
        "ZEDE/news_server_1", "ZEDE/news_server_2", "ZEDE/news_server_3",
        "ZEDE/news_server_4", "ZEDE/news_server_5", "ZEDE/nntp_tls",
        "ZEDE/tls_ca_file",   "ZEDE/connections",   "ZEDE/compress_headers",
        "ZEDE/compress_all"};
    QCOMPARE(store_.write_log(), order);
    QCOMPARE(store_.get_string(kMainSection, "news_server", ""), std::string("news.example.net"));
    QCOMPARE(store_.get_int(kMainSection, "nntp_port", 0), 563);
    QCOMPARE(w->settings().compress_headers, false);
    QCOMPARE(w->settings().compress_all, true);
    QCOMPARE(store_.get_int(kMainSection, "radio_check", -1), 0);
    // The slot keeps its connections (and level 0, not otherwise marked for downloads).
    QCOMPARE(store_.get_string(kMainSection, "news_server_1", ""),
             std::string("news.example.net reader secret 563 1 0 4 0"));
    QVERIFY(w->settings().nntp_tls);
    QCOMPARE(w->settings().connections, 4);
  }

  void server_page_year_of_two_digits_only_outside_date_mode() {
    // Typed in date mode a short year is refused; left there while another mode is chosen it
    // is not checked, and OK stores the four-digit year the page shows for it.
    store_.set_string(kMainSection, "news_server", "news.example.net");
    auto w = open_window();
    OnModal<ServerPageDialog> page([](ServerPageDialog& d) {
      child<QRadioButton>(d, "range_since")->click();
      type(d, "month", "3");
      type(d, "day", "15");
      type(d, "year", "95");
      click(d, "ok");
      QCOMPARE(child<QLineEdit>(d, "status_messages")->text(),
               QStringLiteral("4 digit year required."));
      child<QRadioButton>(d, "range_all")->click();
      click(d, "ok");
      QVERIFY(!d.isVisible());
    });
    click(*w, "server");
    QCOMPARE(w->settings().since_yymmdd, 19950315);
    QCOMPARE(w->settings().radio_check, 0);
  }

  void server_page_failed_check_keeps_the_page_with_message_and_focus() {
    auto w = open_window();
    bool still_open = false;
    OnModal<ServerPageDialog> page([&](ServerPageDialog& d) {
      type(d, "server_name", "news.example.net");
      type(d, "userid", "reader");
      type(d, "password", "");
      click(d, "ok");
      still_open = d.isVisible();
      QCOMPARE(child<QLineEdit>(d, "status_messages")->text(),
               QStringLiteral("Password must be specified with userid"));
      QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(d, "password"));
      click(d, "cancel");
    });
    click(*w, "server");
    QVERIFY(still_open);
    QVERIFY(store_.write_log().empty());
  }

  void server_page_switches_slots_keeping_each_server() {
    store_.set_string(kMainSection, "news_server_1", "one.example.net u1 p1 119");
    store_.set_string(kMainSection, "news_server_2", "two.example.net u2 p2 563 1");
    auto w = open_window();
    OnModal<ServerPageDialog> page([](ServerPageDialog& d) {
      QCOMPARE(child<QRadioButton>(d, "slot_2")->text(), QStringLiteral("two.example.net"));
      child<QRadioButton>(d, "slot_2")->click();
      QCOMPARE(child<QLineEdit>(d, "server_name")->text(), QStringLiteral("two.example.net"));
      QVERIFY(child<QCheckBox>(d, "use_tls")->isChecked());
      type(d, "userid", "u2b");
      child<QRadioButton>(d, "slot_1")->click();
      QCOMPARE(child<QLineEdit>(d, "userid")->text(), QStringLiteral("u1"));
      QVERIFY(!child<QCheckBox>(d, "use_tls")->isChecked());
      click(d, "ok");
    });
    click(*w, "server");
    QCOMPARE(store_.get_string(kMainSection, "news_server_2", ""),
             std::string("two.example.net u2b p2 563 1"));
    QCOMPARE(store_.get_int(kMainSection, "news_server_check", -1), 0);
  }

  void password_notice_is_shown_once() {
    MemoryProfileStore file;
    NoKeyring keyring;
    KeyringProfileStore store(file, keyring, "test");
    auto w = open_window(store);
    w->set_store_notice([&store] { return store.take_notice(); });
    for (int i = 0; i < 2; ++i) {
      OnModal<ServerPageDialog> page([](ServerPageDialog& d) {
        type(d, "server_name", "news.example.net");
        type(d, "userid", "reader");
        type(d, "password", "secret");
        click(d, "ok");
      });
      click(*w, "server");
      QVERIFY(page.seen != nullptr);
    }
    QCOMPARE(asked_->notices.size(), std::size_t{1});
    QVERIFY(asked_->notices.front().contains(QStringLiteral("unencrypted")));
  }

  // ----- group page ----------------------------------------------------------------------

  void group_page_ok_updates_active_groups_and_cancel_nothing() {
    auto w = open_window();
    {
      OnModal<GroupListDialog> page([](GroupListDialog& d) {
        select_row(d, "INACT_: alt.binaries.music.mp3");
        click(d, "activate");
        click(d, "cancel");
      });
      click(*w, "groups");
      QVERIFY(page.seen != nullptr);
    }
    QVERIFY(store_.write_log().empty());
    QCOMPARE(w->settings().active_groups, std::string("alt.binaries.sounds.mp3;"));

    OnModal<GroupListDialog> page([](GroupListDialog& d) {
      QCOMPARE(d.windowTitle(), QStringLiteral("Select Groups to Process"));
      QCOMPARE(rows(d).size(), 10);
      select_row(d, "INACT_: alt.binaries.music.mp3");
      click(d, "activate");
      // The row moved to the top and stays selected.
      QCOMPARE(current_row(d), QStringLiteral("ACTIVE: alt.binaries.music.mp3"));
      select_row(d, "ACTIVE: alt.binaries.sounds.mp3");
      click(d, "deactivate");
      d.set_form_runner([](QWidget*, const GroupForm& form) -> std::optional<GroupForm> {
        if (!form.active || !form.name.empty()) return std::nullopt;  // Add opens empty, active
        return GroupForm{"alt.binaries.new", true};
      });
      click(d, "add");
      QCOMPARE(rows(d).mid(0, 2),
               (QStringList{"ACTIVE: alt.binaries.music.mp3", "ACTIVE: alt.binaries.new"}));
      click(d, "ok");
    });
    click(*w, "groups");
    QCOMPARE(w->settings().active_groups, std::string("alt.binaries.music.mp3;alt.binaries.new;"));
    QCOMPARE(store_.write_log(), std::vector<std::string>{"ZEDE/group_list"});
    QVERIFY(store_.get_string(kMainSection, "group_list", "")
                .starts_with("ACTIVE: alt.binaries.music.mp3;ACTIVE: alt.binaries.new;INACT_: "));
  }

  void group_page_refuses_names_no_group_can_have() {
    auto w = open_window();
    OnModal<GroupListDialog> page([](GroupListDialog& d) {
      for (const char* name : {"alt.a b", "alt.a;alt.b", "alt.x\r\nQUIT"}) {
        d.set_form_runner([name](QWidget*, const GroupForm&) -> std::optional<GroupForm> {
          return GroupForm{name, true};
        });
        click(d, "add");
        select_row(d, "ACTIVE: alt.binaries.sounds.mp3");
        click(d, "edit");
      }
      QCOMPARE(rows(d).size(), 10);
      QVERIFY(rows(d).contains(QStringLiteral("ACTIVE: alt.binaries.sounds.mp3")));
      click(d, "cancel");
    });
    click(*w, "groups");
    QCOMPARE(asked_->notices.size(), std::size_t{6});
    QCOMPARE(asked_->notices[0],
             QStringLiteral("Invalid group name \"alt.a b\": spaces are not allowed"));
    QCOMPARE(asked_->notices[5], QStringLiteral("Invalid group name \"alt.x\\x0D\\x0AQUIT\": "
                                                "control characters are not allowed"));
  }

  void group_page_actions_without_a_selection_say_so() {
    auto w = open_window();
    OnModal<GroupListDialog> page([](GroupListDialog& d) {
      for (const char* action : {"edit", "remove", "activate"}) click(d, action);
      QCOMPARE(rows(d).size(), 10);
      click(d, "cancel");
    });
    click(*w, "groups");
    QCOMPARE(asked_->notices,
             (std::vector<QString>{"Select a group name to edit", "Select a group name to delete",
                                   "Select a group name to activate"}));
  }

  void group_page_takes_a_hundred_thousand_groups_and_filters_them() {
    static constexpr int kGroups = 100000;
    std::vector<std::string> names;
    for (int i = 0; i < kGroups; ++i) names.push_back("alt.binaries.group" + std::to_string(i));
    GroupListPage listed(kDefaultGroupList);
    listed.add_active(names);
    RunSettings settings;
    settings.group_list = listed.group_list();
    ScriptedAsker asker(asked_);
    GroupListDialog d(settings, asker);
    d.show();
    auto* view = child<QListView>(d, "group_rows");
    QCOMPARE(view->model()->rowCount(), kGroups + 10);
    QCOMPARE(child<QLabel>(d, "counts")->text(), QStringLiteral("100010 groups"));

    type(d, "filter", "GROUP9999");  // any case
    QCOMPARE(rows(d).size(), 11);    // 9999 and 99990..99999
    QCOMPARE(rows(d).front(), QStringLiteral("ACTIVE: alt.binaries.group9999"));
    QCOMPARE(child<QLabel>(d, "counts")->text(), QStringLiteral("11 of 100010 groups shown"));
    // An action on a filtered row changes that row, and the row stays selected.
    select_row(d, "ACTIVE: alt.binaries.group99995");
    click(d, "deactivate");
    QCOMPARE(rows(d).size(), 11);
    QCOMPARE(rows(d).back(), QStringLiteral("INACT_: alt.binaries.group99995"));
    QCOMPARE(current_row(d), QStringLiteral("INACT_: alt.binaries.group99995"));
    click(d, "remove");
    QCOMPARE(rows(d).size(), 10);
    type(d, "filter", "sounds.mp3.19");
    QCOMPARE(rows(d),
             (QStringList{
                 "INACT_: alt.binaries.sounds.mp3.1950s", "INACT_: alt.binaries.sounds.mp3.1960s",
                 "INACT_: alt.binaries.sounds.mp3.1970s", "INACT_: alt.binaries.sounds.mp3.1980s",
                 "INACT_: alt.binaries.sounds.mp3.1990s"}));
    type(d, "filter", "");
    QCOMPARE(view->model()->rowCount(), kGroups + 9);
    click(d, "ok");
    const std::string kept = d.group_list();
    QVERIFY(kept.find("alt.binaries.group99995") == std::string::npos);
    QVERIFY(kept.find("ACTIVE: alt.binaries.group99994;") != std::string::npos);
  }

  void groups_from_the_server_are_filtered_chosen_and_added_active() {
    test::ScriptedNntpServer server;
    std::vector<std::string> listed;
    for (int i = 0; i < 2000; ++i) {
      listed.push_back("alt.binaries.misc." + std::to_string(i) + " 10 1 y");
    }
    listed.push_back("alt.binaries.sounds.flac 500 100 y");
    listed.push_back("alt.binaries.sounds.flac.jazz 9 1 y");
    server.add_connection()
        .greet()
        .expect("AUTHINFO USER reader", "381 more\r\n")
        .expect("AUTHINFO PASS secret", "281 ok\r\n")
        .expect("LIST ACTIVE alt.binaries.*",
                test::ConnectionScript::multi_line("215 list\r\n", listed))
        .expect("QUIT", "205 bye\r\n");
    store_.set_string(kMainSection, "news_server", "127.0.0.1");
    store_.set_int(kMainSection, "nntp_port", server.port());
    store_.set_string(kMainSection, "userid", "reader");
    store_.set_string(kMainSection, "user2", "secret");
    auto w = open_window();

    OnModal<GroupPickerDialog> picker([](GroupPickerDialog& d) {
      click(d, "list");
      QTRY_VERIFY_WITH_TIMEOUT(!d.fetching(), 10000);
      auto* view = child<QListView>(d, "groups");
      QCOMPARE(view->model()->rowCount(), 2002);
      type(d, "filter", "FLAC");
      QCOMPARE(view->model()->rowCount(), 2);
      for (int row = 0; row < 2; ++row) {
        view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
      }
      QCOMPARE(child<QLabel>(d, "counts")->text(),
               QStringLiteral("2 of 2002 groups shown, 2 chosen"));
      click(d, "add_chosen");
    });
    OnModal<GroupListDialog> page([](GroupListDialog& d) {
      click(d, "add_from_server");
      click(d, "ok");
    });
    click(*w, "groups");
    QVERIFY(picker.seen != nullptr);
    QCOMPARE(w->settings().active_groups,
             std::string("alt.binaries.sounds.flac;alt.binaries.sounds.flac.jazz;"
                         "alt.binaries.sounds.mp3;"));
    QVERIFY(server.failures().empty());
  }

  void picker_takes_a_hundred_thousand_groups() {
    static constexpr int kGroups = 100000;
    test::ScriptedNntpServer server;
    int next = 0;
    server.add_connection()
        .greet()
        .expect("LIST ACTIVE *", "215 list\r\n")
        .send_generated([&next]() -> std::string {
          if (next > kGroups) return {};
          if (next == kGroups) return ++next, ".\r\n";
          std::string block;
          for (int end = std::min(next + 1000, kGroups); next < end; ++next) {
            block += "alt.binaries.group" + std::to_string(next) + " 2000000 1000000 y\r\n";
          }
          return block;
        })
        .expect("QUIT", "205 bye\r\n");
    RunSettings settings;
    settings.news_server = "127.0.0.1";
    settings.nntp_port = server.port();
    GroupPickerDialog d(settings);
    d.show();
    type(d, "pattern", "*");
    click(d, "list");
    QTRY_VERIFY_WITH_TIMEOUT(!d.fetching(), 30000);
    auto* view = child<QListView>(d, "groups");
    QCOMPARE(view->model()->rowCount(), kGroups);
    type(d, "filter", "group9999");
    QCOMPARE(view->model()->rowCount(), 11);  // 9999 and 99990..99999
  }

  void picker_shows_a_refusal_and_stop_ends_a_silent_server() {
    test::ScriptedNntpServer server;
    server.add_connection().greet().expect_prefix("LIST ACTIVE", "502 not for you\r\n");
    server.add_connection().greet().expect_prefix("LIST ACTIVE", "215 list\r\n").hold();
    RunSettings settings;
    settings.news_server = "127.0.0.1";
    settings.nntp_port = server.port();
    GroupPickerDialog d(settings);
    d.show();
    click(d, "list");
    QTRY_VERIFY_WITH_TIMEOUT(!d.fetching(), 10000);
    QVERIFY(child<QLabel>(d, "progress")->text().startsWith(QStringLiteral("502 not for you")));

    click(d, "list");
    QVERIFY(d.fetching());
    QTRY_VERIFY_WITH_TIMEOUT(server.commands(1).size() == 1, 10000);
    QVERIFY(child<QPushButton>(d, "stop")->isEnabled());
    click(d, "stop");
    QTRY_VERIFY_WITH_TIMEOUT(!d.fetching(), 5000);
    QCOMPARE(child<QLabel>(d, "progress")->text(), QStringLiteral("Stopped."));
    QCOMPARE(child<QListView>(d, "groups")->model()->rowCount(), 0);

    // Cancel closes the picker at once, even while the server has not greeted yet.
    server.add_connection().hold();
    click(d, "list");
    QTRY_VERIFY_WITH_TIMEOUT(server.connections() == 3, 10000);
    click(d, "cancel");
    QVERIFY(!d.isVisible());
  }

  // ----- cache page ----------------------------------------------------------------------

  void cache_page_is_one_page_with_checks_and_enabling() {
    auto w = open_window();
    test::TempDir dir;
    CachePageDialog* first = nullptr;
    {
      OnModal<CachePageDialog> page([&](CachePageDialog& d) {
        first = &d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Qel Newsgroup Header Caching Control"));
        QVERIFY(!child<QLineEdit>(d, "cache_directory")->isEnabled());
        child<QCheckBox>(d, "caching_enabled")->click();
        QVERIFY(child<QLineEdit>(d, "cache_directory")->isEnabled());
        QVERIFY(!child<QLineEdit>(d, "cache_limit_count")->isEnabled());
        child<QRadioButton>(d, "per_group")->click();
        QVERIFY(child<QLineEdit>(d, "cache_limit_count")->isEnabled());
        QVERIFY(!child<QLineEdit>(d, "cache_limit_meg")->isEnabled());
        type(d, "cache_directory", "");
        click(d, "ok");
        QVERIFY(d.isVisible());
        QCOMPARE(child<QLineEdit>(d, "message")->text(),
                 QStringLiteral("Cache Directory Required, when caching active"));
        QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(d, "cache_directory"));
        type(d, "cache_directory", QString::fromStdString(dir.path().string()));
        type(d, "cache_limit_count", "");
        click(d, "ok");
        QCOMPARE(child<QLineEdit>(d, "message")->text(),
                 QStringLiteral("Need value for Max Headers"));
        QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(d, "cache_limit_count"));
        type(d, "cache_limit_count", "500");
        click(d, "ok");
      });
      click(*w, "caching");
      QVERIFY(page.seen != nullptr);
    }
    QCOMPARE(store_.get_int(kCacheSection, "cache_enabled", 0), 1);
    QCOMPARE(store_.get_int(kCacheSection, "cache_radio", 0), 1);
    QCOMPARE(store_.get_int(kCacheSection, "cache_limit_count", 0), 500);
    QCOMPARE(store_.get_string(kCacheSection, "cache_directory", ""), dir.path().string());

    // Opened again: the same page showing the saved settings; Cancel forgets the changes.
    store_.clear_write_log();
    OnModal<CachePageDialog> again([&](CachePageDialog& d) {
      QCOMPARE(&d, first);
      QVERIFY(child<QRadioButton>(d, "per_group")->isChecked());
      QCOMPARE(child<QLineEdit>(d, "message")->text(), QString());
      child<QCheckBox>(d, "caching_enabled")->click();
      click(d, "cancel");
    });
    click(*w, "caching");
    QVERIFY(again.seen != nullptr);
    QVERIFY(store_.write_log().empty());
    QCOMPARE(store_.get_int(kCacheSection, "cache_enabled", 0), 1);

    // Delete Cache works with caching on or off and reports in the message line.
    std::ofstream(dir.path() / (std::string(kCacheFilePrefix) + "alt.test")) << "x";
    OnModal<CachePageDialog> remove([&](CachePageDialog& d) {
      child<QCheckBox>(d, "caching_enabled")->click();
      click(d, "delete_cache");
      QCOMPARE(child<QLineEdit>(d, "message")->text(),
               QStringLiteral("1 files deleted, 0 deletes failed"));
      click(d, "cancel");
    });
    click(*w, "caching");
    QVERIFY(remove.seen != nullptr);
  }

  // ----- About box and help --------------------------------------------------------------

  void about_box_texts_and_the_pages_it_opens() {
    auto w = open_window();
    OnModal<AboutDialog> about([this](AboutDialog& d) {
      QCOMPARE(child<QLabel>(d, "version")->text(), QStringLiteral("Qel Version 1.14"));
      QCOMPARE(child<QLabel>(d, "build_stamp")->text(),
               QStringLiteral("As Of:   Feb 20 2006   14:49:49"));
      QCOMPARE(child<QPushButton>(d, "home_page")->text(),
               QStringLiteral("https://qel.example.org/"));
      click(d, "home_page");
      open_result_ = kOpenNoAssociation;
      click(d, "check_version");
      open_result_ = 7;
      click(d, "check_version");
      click(d, "ok");
    });
    click(*w, "about");
    QVERIFY(about.seen != nullptr);
    QCOMPARE(opened_.size(), 3);
    QCOMPARE(opened_[0], QUrl(QStringLiteral("https://qel.example.org/")));
    QVERIFY(opened_[1].path().endsWith(QStringLiteral("/latestQel.html")));
    QCOMPARE(asked_->notices,
             (std::vector<QString>{
                 "There is no application associated with the given filename extension.",
                 "Cannot open file, unknown error code = 7"}));
  }

  void about_addresses_come_from_the_settings() {
    store_.set_string(kMainSection, "home_page", "https://mirror.example.com/q?a=1&b=2");
    auto w = open_window();
    OnModal<AboutDialog> about([](AboutDialog& d) {
      click(d, "home_page");
      click(d, "ok");
    });
    w->findChild<QAction*>(QStringLiteral("about_qel"))->trigger();
    QCOMPARE(opened_, (QList<QUrl>{QUrl(QStringLiteral("https://mirror.example.com/q?a=1&b=2"))}));
  }

  void help_opens_the_guide_from_the_startup_directory() {
    auto w = open_window();
    if (const auto data = data_directory()) {
      QCOMPARE(w->settings().startup_directory, data->string());
    }
    click(*w, "help");
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0],
             QUrl::fromLocalFile(QDir(QString::fromStdString(w->settings().startup_directory))
                                     .filePath(QStringLiteral("zede.html"))));
    // The desktop's own opener finds no such file in an empty directory.
    test::TempDir empty;
    QCOMPARE(desktop_open(QUrl::fromLocalFile(
                 QString::fromStdString((empty.path() / "zede.html").string()))),
             kOpenFileNotFound);
  }
};

}  // namespace qel

QTEST_MAIN(qel::PagesTest)
#include "pages_test.moc"
