// The trim dialog on the offscreen platform: title and order from the profile, the buttons
// over the rows, find, and the confirmations of OK and Cancel.
#include <QtTest>

#include <QListView>
#include <QRadioButton>

#include "app_test_support.h"
#include "trim/trim_texts.h"

namespace qel {

using test::child;
using test::click;
using test::ScriptedAsker;

namespace {

// Ten files; "Beach.jpg" is the fourth in list order.
DownloadList ten_files() {
  DownloadList list;
  const char* names[] = {"Movie.avi", "archive.zip", "song.mp3",  "Beach.jpg", "notes.pdf",
                         "big.avi",   "clip.mpg",    "photo.gif", "track.ogg", "story.txt"};
  int article = 1;
  for (const char* name : names) {
    list.emplace_back("   " + std::to_string(article) + " " + std::to_string(article + 1) +
                      " 100 " + name);
    article += 2;
  }
  return list;
}

QStringList shown_rows(TrimDialog& dialog) {
  QStringList rows;
  QAbstractItemModel* model = dialog.view()->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    rows << model->index(row, 0).data().toString();
  }
  return rows;
}

void select_row(TrimDialog& dialog, int row) {
  dialog.view()->selectionModel()->select(dialog.view()->model()->index(row, 0),
                                          QItemSelectionModel::Select);
}

int kept(const DownloadList& list) {
  int count = 0;
  for (const auto& entry : list) count += entry.kept() ? 1 : 0;
  return count;
}

}  // namespace

class TrimDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TrimDialog> open(DownloadList& list, std::optional<QString> caption) {
    auto dialog = std::make_unique<TrimDialog>(list, caption, store_, asker_);
    dialog->show();
    store_.clear_write_log();
    return dialog;
  }

  MemoryProfileStore store_;
  std::shared_ptr<ScriptedAsker::Shared> asked_;
  ScriptedAsker asker_{nullptr};

 private slots:
  void init() {
    store_ = MemoryProfileStore();
    asked_ = std::make_shared<ScriptedAsker::Shared>();
    asker_ = ScriptedAsker(asked_);
  }

  void opens_in_the_stored_order_with_its_title() {
    DownloadList list = ten_files();
    store_.set_int(kMainSection, "trimlist_order", kOrderTitle);
    auto dialog = open(list, QStringLiteral("alt.test"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Trim List Of Files To Download - alt.test"));
    QVERIFY(child<QRadioButton>(*dialog, "order_title")->isChecked());
    QCOMPARE(shown_rows(*dialog).first(),
             QStringLiteral("archive.zip ((    2 Parts   100 Lines))"));

    // Date order numbers the rows in list order.
    child<QRadioButton>(*dialog, "order_date")->click();
    QCOMPARE(shown_rows(*dialog)[3], QStringLiteral("    4    2 Parts   100 Lines   Beach.jpg"));
    auto plain = open(list, std::nullopt);
    QCOMPARE(plain->windowTitle(), QStringLiteral("Trim List Of Files To Download"));
  }

  void delete_and_keep_selected_mark_the_list() {
    DownloadList list = ten_files();
    auto dialog = open(list, std::nullopt);
    click(*dialog, "delete_selected");
    QCOMPARE(asked_->notices, std::vector<QString>{"Select file name(s) to not download"});
    click(*dialog, "keep_selected");
    QCOMPARE(asked_->notices.back(), QStringLiteral("Select file name(s) to download"));
    QCOMPARE(kept(list), 10);

    // Keep Selected with one row of ten removes the nine others; the selection goes.
    select_row(*dialog, 3);
    click(*dialog, "keep_selected");
    QCOMPARE(kept(list), 1);
    QVERIFY(list[3].kept());
    QCOMPARE(shown_rows(*dialog).size(), 1);
    QVERIFY(dialog->selected_rows().empty());

    click(*dialog, "reset");
    QCOMPARE(kept(list), 10);
    select_row(*dialog, 0);
    select_row(*dialog, 9);
    click(*dialog, "delete_selected");
    QCOMPARE(kept(list), 8);
    QCOMPARE(shown_rows(*dialog).size(), 8);
  }

  void clicks_toggle_rows_and_shift_extends_the_new_state() {
    DownloadList list = ten_files();
    auto dialog = open(list, std::nullopt);
    QListView* view = dialog->view();
    const auto click_row = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
      const QRect rect = view->visualRect(view->model()->index(row, 0));
      QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, rect.center());
    };
    click_row(2);
    click_row(5);
    QCOMPARE(dialog->selected_rows(), (std::vector<std::size_t>{2, 5}));
    click_row(5);  // toggles off again
    QCOMPARE(dialog->selected_rows(), std::vector<std::size_t>{2});
    click_row(7, Qt::ShiftModifier);  // from row 5, all take row 7's new state: selected
    QCOMPARE(dialog->selected_rows(), (std::vector<std::size_t>{2, 5, 6, 7}));
    click_row(1, Qt::ShiftModifier);  // row 1 becomes selected, and so do 1..7
    QCOMPARE(dialog->selected_rows(), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
    click_row(4);                     // off
    click_row(2, Qt::ShiftModifier);  // row 2 was selected: 2..4 all cleared
    QCOMPARE(dialog->selected_rows(), (std::vector<std::size_t>{1, 5, 6, 7}));
  }

  void find_searches_names_with_and_without_case() {
    DownloadList list = ten_files();
    auto dialog = open(list, std::nullopt);
    click(*dialog, "find");
    TrimFindBox* box = dialog->find_box();
    QVERIFY(box != nullptr && box->isVisible());
    child<QLineEdit>(*box, "find_text")->setText(QStringLiteral("BEACH"));
    click(*box, "find_next");
    QCOMPARE(dialog->selected_rows(), std::vector<std::size_t>{3});
    QVERIFY(asked_->notices.empty());
    // The only hit again: the search passes the end and comes round to it.
    click(*box, "find_next");
    QCOMPARE(child<QLineEdit>(*dialog, "trim_status")->text(),
             QStringLiteral("Passed the end of the list"));

    child<QCheckBox>(*box, "match_case")->setChecked(true);
    click(*dialog, "find");  // the box is open: the next search starts afresh
    click(*box, "find_next");
    QCOMPARE(asked_->notices.back(), QStringLiteral("BEACH not found"));
  }

  void ok_with_rows_selected_asks_and_saves_the_order() {
    DownloadList list = ten_files();
    auto dialog = open(list, std::nullopt);
    child<QRadioButton>(*dialog, "order_size")->click();
    select_row(*dialog, 0);
    asked_->answers = {false, true};
    click(*dialog, "ok");
    QCOMPARE(asked_->questions.size(), std::size_t{1});
    QCOMPARE(asked_->questions[0],
             QString::fromUtf8("Close Confirmation: ") +
                 QString::fromUtf8(kTrimCloseQuestion.data(), kTrimCloseQuestion.size()));
    QVERIFY(dialog->isVisible());  // No keeps it open
    QVERIFY(store_.write_log().empty());

    click(*dialog, "ok");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(store_.get_int(kMainSection, "trimlist_order", -1), int(kOrderSize));
    QCOMPARE(kept(list), 10);  // OK alone removes nothing
  }

  void cancel_asks_and_undoes_every_removal() {
    DownloadList list = ten_files();
    list[5].set_done();  // dealt with by the download: stays hidden
    auto dialog = open(list, QStringLiteral("alt.test"));
    child<QRadioButton>(*dialog, "order_title")->click();
    select_row(*dialog, 0);
    select_row(*dialog, 1);
    click(*dialog, "delete_selected");
    QCOMPARE(kept(list), 8);

    asked_->answers = {false, true};
    dialog->reject();  // Escape and the close box come here too
    QCOMPARE(asked_->questions.back(),
             QStringLiteral("Cancel Confirmation: Confirm Cancel of Download"));
    QVERIFY(dialog->isVisible());
    QCOMPARE(kept(list), 8);

    click(*dialog, "cancel");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(kept(list), 10);
    QVERIFY(list[5].done());
    QVERIFY(store_.write_log().empty());  // the order is not saved
  }
};

}  // namespace qel

QTEST_MAIN(qel::TrimDialogTest)
#include "trim_dialog_test.moc"
