// A whole run driven from the window against the real test news server: the posted fixtures
// (uuencode, yEnc, MIME, split pieces) are scanned, one file is deleted in the trim dialog,
// and the rest arrive byte for byte.
#include <QtTest>

#include <set>

#include "app_test_support.h"
#include "support/test_config.h"

namespace qel {

namespace fs = std::filesystem;

namespace {

std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  }
  return names;
}

}  // namespace

class WindowInn2Test : public QObject {
  Q_OBJECT

 private slots:
  void run_of_the_fixture_group_with_one_file_trimmed() {
    const fs::path originals = fs::path(test::kInn2Fixtures) / "files";
    QVERIFY2(fs::exists(originals), test::kInn2Fixtures);
    test::RunHarness h("127.0.0.1", test::kInn2Port, "alt.binaries.test");
    int mask = 0;
    for (FileType t : {FileType::jpg, FileType::mp3, FileType::zip, FileType::avi}) {
      mask |= 1 << static_cast<int>(t);
    }
    h.store.set_int(kMainSection, "suffix_mask", mask);
    h.store.set_string(kMainSection, "user_suf_1", ".pdf");
    h.store.set_int(kMainSection, "trim_filelist", 1);
    h.store.set_int(kMainSection, "message_level", 2);
    MainWindow& w = h.open();
    test::TrimDialogHook hook;
    QStringList offered;
    hook.then([&](TrimDialog& d) {
      QAbstractItemModel* model = d.view()->model();
      for (int row = 0; row < model->rowCount(); ++row) {
        offered << model->index(row, 0).data().toString();
      }
      test::delete_files_and_ok(d, {"song.mp3"});
    });

    test::click(w, "run");
    QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 60000);
    QCOMPARE(hook.seen(), 1);
    QVERIFY2(offered.filter(QStringLiteral(" song.mp3")).size() == 1,
             qPrintable(offered.join('\n')));
    const QString log = h.status_window();
    QVERIFY2(log.contains(":  Download completed, duration "), qPrintable(log));
    QVERIFY(h.idle());

    // Every fixture but the trimmed one, byte for byte; big.avi arrives as its two pieces.
    std::set<std::string> wanted = file_names(originals);
    wanted.erase("big.avi");
    wanted.erase("song.mp3");
    for (const std::string& name : wanted) {
      QVERIFY2(test::read_file(h.target / name) == test::read_file(originals / name), name.c_str());
    }
    QVERIFY(test::read_file(h.target / "big.avi.001") + test::read_file(h.target / "big.avi.002") ==
            test::read_file(originals / "big.avi"));
    // photos.zip is unpacked after the downloads.
    wanted.insert({"dadezar.txt", "img001.jpg", "img002.jpg"});
    QCOMPARE(file_names(h.target.path()), wanted);
  }
};

}  // namespace qel

QTEST_MAIN(qel::WindowInn2Test)
#include "window_inn2_test.moc"
