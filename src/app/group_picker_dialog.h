// Picking groups from the news server's own list: LIST ACTIVE with a pattern, fetched on a
// worker thread with a progress line and Cancel; the list (which may hold a hundred thousand
// groups) is shown through a filtered model, and the ticked groups are the result.
#pragma once

#include <QAbstractListModel>
#include <QDialog>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nntp/list_active.h"
#include "platform/counters.h"
#include "settings/run_settings.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTimer;

namespace qel {

class NntpSession;

// The server's groups, each with a tick box.
class ActiveGroupModel : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kNameRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;
  void set_groups(std::vector<ActiveGroup> groups);
  std::vector<std::string> chosen() const;
  std::size_t chosen_count() const { return chosen_count_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void chosen_changed();

 private:
  std::vector<ActiveGroup> groups_;
  std::vector<char> ticked_;
  std::size_t chosen_count_ = 0;
};

class GroupPickerDialog : public QDialog {
  Q_OBJECT
 public:
  explicit GroupPickerDialog(const RunSettings& server, QWidget* parent = nullptr);
  ~GroupPickerDialog() override;

  // The ticked groups, in the server's order.
  std::vector<std::string> chosen() const { return model_->chosen(); }
  bool fetching() const { return worker_.joinable(); }

 public slots:
  void reject() override;

 private:
  struct Fetch;
  void build();
  void start_fetch();
  void cancel_fetch();
  void fetched(bool ok, const std::string& message, std::vector<ActiveGroup> groups);
  void set_fetching(bool on);
  void update_counts();

  RunSettings server_;
  std::shared_ptr<Fetch> fetch_;
  std::thread worker_;

  QLineEdit* pattern_ = nullptr;
  QPushButton* list_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* progress_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QListView* view_ = nullptr;
  QLabel* counts_ = nullptr;
  QPushButton* add_ = nullptr;
  QTimer* ticker_ = nullptr;
  ActiveGroupModel* model_ = nullptr;
  QSortFilterProxyModel* proxy_ = nullptr;
};

}  // namespace qel
