// The trim list dialog over TrimList: the rows in one of three orders, Delete Selected, Keep
// Selected, Reset, the find box, and the confirmations of OK and Cancel. It marks entries of
// the download list in place.
#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

#include "nzb/nzb_document.h"
#include "trim/trim_list.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QListView;
class QPushButton;

namespace qel {

class Asker;
class ProfileStore;
class TrimModel;

// The find box: modeless, a text of up to 100 characters and Match case.
class TrimFindBox : public QDialog {
  Q_OBJECT
 public:
  explicit TrimFindBox(QWidget* parent);
  QString text() const;
  bool match_case() const;

 signals:
  void find_next();

 private:
  QLineEdit* text_ = nullptr;
  QCheckBox* match_case_ = nullptr;
};

class TrimDialog : public QDialog {
  Q_OBJECT
 public:
  // The caption is the group's name after the analysis, none for Re-Trim Now.
  // `files` are the list's files as NZB files (file i for entry i), for Save as NZB; without
  // them the button is off.
  TrimDialog(DownloadList& list, std::optional<QString> caption, ProfileStore& store, Asker& asker,
             QWidget* parent = nullptr, std::shared_ptr<const NzbDocument> files = nullptr);
  ~TrimDialog() override;

  TrimList& trim_list() { return list_; }
  QListView* view() const { return view_; }
  TrimFindBox* find_box() const { return find_box_; }
  // Selected rows, in row order.
  std::vector<std::size_t> selected_rows() const;
  // Writes the selected rows' files, or every listed file when none is selected, as an NZB;
  // an error box when it cannot. True when written.
  bool save_nzb(const QString& path);

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void set_order(int order);
  void apply(const TrimAction& action);
  void on_find();
  void on_find_next();
  void on_save_nzb();

  TrimList list_;
  ProfileStore& store_;
  Asker& asker_;
  TrimModel* model_ = nullptr;
  QListView* view_ = nullptr;
  QButtonGroup* orders_ = nullptr;
  QLineEdit* status_ = nullptr;
  TrimFindBox* find_box_ = nullptr;
  bool sized_ = false;
  std::shared_ptr<const NzbDocument> files_;
};

}  // namespace qel
