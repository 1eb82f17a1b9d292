// Whole runs driven from the window against the scripted news server: the trim dialog
// answered, progress and rate shown, Stop answered No then Yes, Re-Trim Now dropping the file
// being fetched, and the window closed or destroyed while a run goes on.
#include <QtTest>

#include <QProgressBar>
#include <QRegularExpression>

#include "app_test_support.h"
#include "nzb/nzb_reader.h"
#include "support/scripted_nntp_server.h"

namespace qel {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::overview;
using test::RunHarness;
using test::ScriptedNntpServer;
using test::xover_line;

namespace {

const std::string kGreeting = "200 news.test ready\r\n";

// "hello from qel, part one\n" as `uuencode` (sharutils) wrote it, cut after its first data
// line so that it spans two articles; and "second file from qel\n" in one article.
const std::vector<std::string> kA1 = {"begin 644 a.txt", "9:&5L;&\\@9G)O;2!Q96PL('!A<G0@;VYE\"@``"};
const std::vector<std::string> kA2 = {"`", "end"};
const std::vector<std::string> kB = {"begin 644 b.txt", "5<V5C;VYD(&9I;&4@9G)O;2!Q96P*", "`",
                                     "end"};

std::string article(int number, const std::vector<std::string>& body) {
  const std::string id = "<" + std::to_string(number) + "@x>";
  std::vector<std::string> lines = {"Subject: file", "Message-ID: " + id};
  // Headers to make the article long enough to arrive slowly.
  for (int i = 0; i < 12; ++i) lines.push_back("X-Pad: " + std::string(40, 'p'));
  lines.push_back("");
  lines.insert(lines.end(), body.begin(), body.end());
  return ConnectionScript::multi_line("220 " + std::to_string(number) + " " + id + " article\r\n",
                                      lines);
}

std::string body(int number, const std::vector<std::string>& lines) {
  return ConnectionScript::multi_line(
      "222 " + std::to_string(number) + " <" + std::to_string(number) + "@x> body\r\n", lines);
}

// Articles 1 and 2 are a.txt, article 3 is b.txt.
ConnectionScript& two_files(ConnectionScript& c) {
  return c.greet(kGreeting)
      .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n")
      .expect("xover 1-3",
              overview({xover_line(1, "a.txt (1/2)", 6), xover_line(2, "a.txt (2/2)", 6),
                        xover_line(3, "b.txt (1/1)", 100)}));
}

// Sends the next reply slowly: about two seconds, so a rate tick and Re-Trim Now fall inside.
ConnectionScript& slowly(ConnectionScript& c) {
  return c.chunk_size(8).chunk_delay(25ms);
}
ConnectionScript& quickly(ConnectionScript& c) {
  return c.chunk_size(0).chunk_delay(0ms);
}

std::string failures(const ScriptedNntpServer& server) {
  std::string text;
  for (const std::string& f : server.failures()) text += f + "\n";
  return text;
}

bool has(const QStringList& texts, const char* pattern) {
  const QRegularExpression re(QString::fromLatin1(pattern));
  for (const QString& t : texts) {
    if (re.match(t).hasMatch()) return true;
  }
  return false;
}

}  // namespace

class WindowRunTest : public QObject {
  Q_OBJECT

 private slots:
  void run_with_the_trim_dialog_answered() {
    ScriptedNntpServer server;
    auto& c = two_files(server.add_connection());
    slowly(c).expect("ARTICLE 1", article(1, kA1));
    quickly(c).expect("BODY 2", body(2, kA2)).expect("QUIT", "205 bye\r\n");
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    h.store.set_int(kMainSection, "trim_filelist", 1);
    MainWindow& w = h.open();
    test::TrimDialogHook hook;
    hook.then([](TrimDialog& d) { test::delete_files_and_ok(d, {"b.txt"}); });

    test::click(w, "run");
    QVERIFY(w.running());
    QVERIFY(!test::child<QPushButton>(w, "run")->isEnabled());
    QVERIFY(test::child<QPushButton>(w, "stop")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 20000);

    QVERIFY2(server.failures().empty(), failures(server).c_str());
    QCOMPARE(server.commands(), (std::vector<std::string>{"GROUP alt.test", "xover 1-3",
                                                          "ARTICLE 1", "BODY 2", "QUIT"}));
    QCOMPARE(hook.seen(), 1);
    QCOMPARE(test::read_file(h.target / "a.txt"), std::string("hello from qel, part one\n"));
    QVERIFY(!std::filesystem::exists(h.target / "b.txt"));
    const QString log = h.status_window();
    QVERIFY2(log.contains(":  Download started\n"), qPrintable(log));
    QVERIFY2(log.contains("Trimmed download list to 1 files.\n"), qPrintable(log));
    QVERIFY2(log.contains(":  Download completed, duration "), qPrintable(log));
    // The one-second timer showed a rate, and the percentage of the file moved.
    QVERIFY2(has(h.rates, "^ *\\d+\\.\\d\\d Kbps$"), qPrintable(h.rates.join('|')));
    QVERIFY2(has(h.percents, "^ [1-9]\\d*%$"), qPrintable(h.percents.join('|')));
    QVERIFY(h.idle());
    QVERIFY(test::child<QLineEdit>(w, "rate")->text().isEmpty());
    QVERIFY(test::child<QLineEdit>(w, "status_line")->text().contains("Download completed"));
    // The bar and its percentage end full, whatever the last tick showed.
    QCOMPARE(test::child<QProgressBar>(w, "progress")->value(), 100);
    QCOMPARE(test::child<QLineEdit>(w, "percentage")->text(), QStringLiteral(" 100%"));
  }

  void progress_ends_as_the_run_did() {
    // Files fetched between two ticks of the rate timer: the percentage of the last one was
    // never shown. A completed run ends full; one whose file failed ends empty.
    for (const bool fails : {false, true}) {
      ScriptedNntpServer server;
      auto& c = server.add_connection()
                    .greet(kGreeting)
                    .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n")
                    .expect("xover 1-3", overview({xover_line(3, "b.txt (1/1)", 100)}));
      if (fails) {
        c.expect("ARTICLE 3", "430 no such article\r\n");
      } else {
        c.expect("ARTICLE 3", article(3, kB));
      }
      c.expect("QUIT", "205 bye\r\n");
      RunHarness h(server.host(), server.port(), "alt.test");
      h.store.set_string(kMainSection, "user_suf_1", ".txt");
      MainWindow& w = h.open();
      test::click(w, "run");
      QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 10000);
      QVERIFY2(server.failures().empty(), qPrintable(h.status_window()));
      const QString line = test::child<QLineEdit>(w, "status_line")->text();
      QVERIFY2(line.contains(fails ? "Download ended with errors" : "Download completed"),
               qPrintable(line));
      QCOMPARE(test::child<QProgressBar>(w, "progress")->value(), fails ? 0 : 100);
      QCOMPARE(test::child<QLineEdit>(w, "percentage")->text(),
               fails ? QString() : QStringLiteral(" 100%"));
    }
  }

  void a_relative_target_dir_is_taken_from_where_the_program_started() {
    ScriptedNntpServer server;
    for (int run = 0; run < 2; ++run) {
      server.add_connection()
          .greet(kGreeting)
          .expect("GROUP alt.test", "211 0 1 0 alt.test\r\n")
          .expect("QUIT", "205 bye\r\n");
    }
    test::TempDir base;
    std::filesystem::create_directory(base / "dl");
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    h.store.set_string(kMainSection, "target_directory", "dl");
    h.store.set_int(kMainSection, "message_level", 1);
    std::filesystem::current_path(base.path());
    MainWindow& w = h.open();
    const QString resolved = QString::fromStdString((base / "dl").string());
    auto* field = test::child<QLineEdit>(w, "target_dir");
    for (int run = 0; run < 2; ++run) {
      field->setText(QStringLiteral("dl"));  // the second run starts from inside dl
      test::click(w, "run");
      QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 10000);
      const QString line = test::child<QLineEdit>(w, "status_line")->text();
      QVERIFY2(line.contains("Download completed"), qPrintable(line));
      QCOMPARE(field->text(), resolved);
      QCOMPARE(std::filesystem::current_path(), std::filesystem::canonical(base / "dl"));
    }
    QVERIFY(std::filesystem::exists(base / "dl" / "dadezar.txt"));
    QVERIFY(!std::filesystem::exists(base / "dl" / "dl"));
  }

  void stop_answered_no_then_yes() {
    ScriptedNntpServer server;
    two_files(server.add_connection()).expect("ARTICLE 1").hold();
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    MainWindow& w = h.open();
    test::click(w, "run");
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().size() == 3, 10000);

    h.asked->answers = {false, true};
    test::click(w, "stop");
    QCOMPARE(h.asked->questions,
             std::vector<QString>{"Cancel Confirmation: Confirm Cancel of Search and Download"});
    QTest::qWait(200);
    QVERIFY(w.running());
    QVERIFY(!h.status_window().contains("cancelled"));

    test::click(w, "stop");
    QCOMPARE(h.asked->questions.size(), std::size_t{2});
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 10000);
    const QString log = h.status_window();
    QVERIFY2(log.contains(QRegularExpression(
                 ":  Download cancelled by user, duration 00:00:\\d\\d,  \\d+ total bytes "
                 "transfered.\n")),
             qPrintable(log));
    QVERIFY(h.idle());
    // A stopped run leaves no percentage of a file it did not finish.
    QCOMPARE(test::child<QProgressBar>(w, "progress")->value(), 0);
    QCOMPARE(test::child<QLineEdit>(w, "percentage")->text(), QString());
    server.stop();
    // Nothing more was sent after the answer.
    QCOMPARE(server.commands(),
             (std::vector<std::string>{"GROUP alt.test", "xover 1-3", "ARTICLE 1"}));
  }

  void retrim_now_drops_the_file_being_fetched() {
    ScriptedNntpServer server;
    auto& c = two_files(server.add_connection());
    slowly(c).expect("ARTICLE 1", article(1, kA1));
    quickly(c).expect("ARTICLE 3", article(3, kB)).expect("QUIT", "205 bye\r\n");
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    MainWindow& w = h.open();
    test::TrimDialogHook hook;
    hook.then([](TrimDialog& d) {
      // Re-Trim Now has no caption.
      QCOMPARE(d.windowTitle(), QStringLiteral("Trim List Of Files To Download"));
      test::delete_files_and_ok(d, {"a.txt"});
    });

    test::click(w, "run");
    auto* retrim = test::child<QPushButton>(w, "retrim_now");
    QTRY_VERIFY_WITH_TIMEOUT(retrim->isEnabled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().size() == 3, 10000);
    retrim->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 20000);

    QCOMPARE(hook.seen(), 1);
    QVERIFY2(server.failures().empty(), failures(server).c_str());
    QCOMPARE(server.commands(), (std::vector<std::string>{"GROUP alt.test", "xover 1-3",
                                                          "ARTICLE 1", "ARTICLE 3", "QUIT"}));
    const QString log = h.status_window();
    QVERIFY2(log.contains("Trimmed download list to 1 files.\n"), qPrintable(log));
    QVERIFY2(log.contains("Waiting for current article (1) to complete download\n"),
             qPrintable(log));
    QVERIFY2(log.contains("Download of current file (a.txt) cancelled\n"), qPrintable(log));
    QCOMPARE(test::read_file(h.target / "b.txt"), std::string("second file from qel\n"));
    QVERIFY(!std::filesystem::exists(h.target / "a.txt"));
    QVERIFY(h.idle());
  }

  void window_closed_during_a_run() {
    ScriptedNntpServer server;
    two_files(server.add_connection()).expect("ARTICLE 1").hold();
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    h.store.set_int(kMainSection, "message_level", 1);
    MainWindow& w = h.open();
    h.store.clear_write_log();
    test::click(w, "run");
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().size() == 3, 10000);

    h.asked->answers = {false};
    w.close();  // No: the window stays and the run goes on
    QVERIFY(w.isVisible());
    QVERIFY(w.running());

    h.asked->answers = {true};
    w.close();
    QVERIFY(!w.isVisible());
    QCOMPARE(h.asked->questions.size(), std::size_t{2});  // asked once per close
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 10000);
    const std::string file = test::read_file(h.target / "dadezar.txt");
    QVERIFY2(file.find(":  dialog closed: Download cancelled by user, duration 00:00:") !=
                 std::string::npos,
             file.c_str());
    QVERIFY(!h.status_window().contains("cancelled"));
    QVERIFY(h.store.write_log().empty());  // closing saves nothing
    h.window.reset();
    server.stop();
    QCOMPARE(server.commands(),
             (std::vector<std::string>{"GROUP alt.test", "xover 1-3", "ARTICLE 1"}));
  }

  void shutdown_ends_the_run_with_exit() {
    // With Shutdown Computer checked the run ends by making the window perform Exit, which
    // saves the settings and closes the window while the run is still finishing.
    ScriptedNntpServer server;
    server.add_connection()
        .greet(kGreeting)
        .expect("GROUP alt.test", "211 0 1 0 alt.test\r\n")
        .expect("QUIT", "205 bye\r\n");
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    h.store.set_int(kMainSection, "last_good_run", 20000101);
    MainWindow& w = h.open();
    test::child<QCheckBox>(w, "shutdown_computer")->setChecked(true);
    h.store.clear_write_log();
    test::click(w, "run");
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 10000);
    QCOMPARE(h.store.write_log().back(), std::string("ZEDE/last_good_run"));
    QCOMPARE(h.store.get_int(kMainSection, "shutdown_computer", 0), 1);
    QVERIFY(h.store.get_int(kMainSection, "last_good_run", 0) > 20000101);
  }

  void pages_and_exit_wait_for_a_run_still_finishing() {
    // The group's connection fails for good: the window goes idle at once, while the worker
    // still runs its closing steps (held here in the dial-up hang-up, before the cache save).
    ScriptedNntpServer server;
    server.add_connection().greet(kGreeting).expect("GROUP alt.test", "503 timeout\r\n").close();
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    auto after_run = std::make_unique<test::HangUpWaits>();
    test::HangUpWaits* hang_up = after_run.get();
    MainWindow& w = h.open(std::move(after_run));
    struct Release {
      test::HangUpWaits* h;
      ~Release() { h->release(); }
    } release{hang_up};
    test::child<QCheckBox>(w, "disconnect_dialup")->setChecked(true);
    test::click(w, "run");
    QTRY_VERIFY_WITH_TIMEOUT(hang_up->entered(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(test::child<QPushButton>(w, "caching")->isEnabled(), 10000);
    QVERIFY(w.running());

    test::ModalCloser pages;
    auto* status_line = test::child<QLineEdit>(w, "status_line");
    for (const char* name : {"caching", "server", "groups", "exit"}) {
      test::click(w, name);
      QString caption = QString::fromLatin1(name);
      caption[0] = caption[0].toUpper();
      QCOMPARE(status_line->text(),
               QStringLiteral("The last run is still finishing, press %1 again in a moment")
                   .arg(caption));
    }
    QVERIFY2(pages.titles.isEmpty(), qPrintable(pages.titles.join('|')));
    QVERIFY(w.isVisible());

    hang_up->release();
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 10000);
    test::click(w, "caching");
    QCOMPARE(pages.titles, QStringList{"Qel Newsgroup Header Caching Control"});
  }

  void shutdown_exit_leaves_whatever_the_form_holds() {
    // A message level typed wrong during the run must not keep the window open once the
    // shutdown has started: that field keeps its stored value, the rest of the form is saved.
    ScriptedNntpServer server;
    server.add_connection()
        .greet(kGreeting)
        .expect("GROUP alt.test", "211 0 1 0 alt.test\r\n")
        .expect("QUIT")
        .delay(500ms)
        .send("205 bye\r\n");
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    h.store.set_int(kMainSection, "message_level", 1);
    MainWindow& w = h.open();
    test::child<QCheckBox>(w, "shutdown_computer")->setChecked(true);
    test::click(w, "run");
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().size() == 2, 10000);
    test::child<QLineEdit>(w, "message_level")->setText(QStringLiteral("9"));
    test::child<QCheckBox>(w, "delete_failed_files")->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 10000);
    QVERIFY(h.asked->notices.empty());
    QCOMPARE(h.store.get_int(kMainSection, "message_level", -1), 1);
    QCOMPARE(h.store.get_int(kMainSection, "delete_failed_files", -1), 1);
  }

  void nzb_files_run_from_the_window_and_the_trim_list_saves_them() {
    ScriptedNntpServer server;
    const auto by_id = [](const std::string& kind, const std::string& id,
                          const std::vector<std::string>& lines) {
      std::vector<std::string> all;
      if (kind == "220") all = {"Subject: file", "Message-ID: <" + id + ">", ""};
      all.insert(all.end(), lines.begin(), lines.end());
      return ConnectionScript::multi_line(kind + " 0 <" + id + ">\r\n", all);
    };
    server.add_connection()
        .greet(kGreeting)
        .expect("ARTICLE <a1@x>", by_id("220", "a1@x", kA1))
        .expect("BODY <a2@x>", by_id("222", "a2@x", kA2))
        .expect("QUIT", "205 bye\r\n");
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_int(kMainSection, "trim_filelist", 1);
    MainWindow& w = h.open();
    const std::filesystem::path nzb = h.target / "in.nzb";
    test::write_file(nzb,
                     "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
                     "<file poster=\"p\" date=\"1\" subject=\"&quot;a.txt&quot; (1/2)\">"
                     "<groups><group>alt.test</group></groups><segments>"
                     "<segment bytes=\"100\" number=\"2\">a2@x</segment>"
                     "<segment bytes=\"100\" number=\"1\">a1@x</segment></segments></file>"
                     "<file poster=\"p\" date=\"1\" subject=\"&quot;b.txt&quot; (1/1)\">"
                     "<groups><group>alt.test</group></groups><segments>"
                     "<segment bytes=\"100\" number=\"1\">b@x</segment></segments></file></nzb>");
    const std::filesystem::path saved = h.target / "saved.nzb";
    test::TrimDialogHook hook;
    hook.then([&](TrimDialog& d) {
      QVERIFY(test::child<QPushButton>(d, "save_nzb")->isEnabled());
      QVERIFY(d.save_nzb(QString::fromStdString(saved.string())));  // nothing selected: all
      test::delete_files_and_ok(d, {"b.txt"});
    });
    QVERIFY(w.run_nzb_files({QString::fromStdString(nzb.string())}));
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 20000);
    QVERIFY2(server.failures().empty(), failures(server).c_str());
    QCOMPARE(hook.seen(), 1);
    QCOMPARE(test::read_file(h.target / "a.txt"), std::string("hello from qel, part one\n"));
    QVERIFY(!std::filesystem::exists(h.target / "b.txt"));
    NzbDocument doc;
    std::string status;
    QCOMPARE(read_nzb_file(saved.string(), doc, status), 0);
    QCOMPARE(doc.files.size(), std::size_t{2});
    QCOMPARE(std::string(doc.files[0].segments[1].message_id), std::string("a2@x"));
    // The next Run scans the groups again; a bad NZB starts nothing and says why.
    test::write_file(nzb, "<nzb><file>");
    QVERIFY(!w.run_nzb_files({QString::fromStdString(nzb.string())}));
    QVERIFY(!w.running());
    QVERIFY(!h.asked->notices.empty());
    QVERIFY2(h.asked->notices.back().contains("in.nzb"), qPrintable(h.asked->notices.back()));
  }

  void window_destroyed_during_a_run() {
    // The program ends while a run waits for the server: the run is stopped, nothing hangs.
    ScriptedNntpServer server;
    two_files(server.add_connection()).expect("ARTICLE 1").hold();
    RunHarness h(server.host(), server.port(), "alt.test");
    h.store.set_string(kMainSection, "user_suf_1", ".txt");
    h.open();
    test::click(*h.window, "run");
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().size() == 3, 10000);
    QElapsedTimer timer;
    timer.start();
    h.window.reset();
    QVERIFY(timer.elapsed() < 5000);
  }
};

}  // namespace qel

QTEST_MAIN(qel::WindowRunTest)
#include "window_run_test.moc"
