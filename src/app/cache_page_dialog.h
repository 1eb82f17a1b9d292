// The header cache page: caching on or off, the cache directory, one of three limits and the
// removal of caches not written for some days. One page lives with the main window; it shows
// the cache's settings again each time it opens.
#pragma once

#include <QDialog>

#include "cache/cache_settings.h"
#include "cache/header_cache.h"
#include "settings/profile_store.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qel {

class Asker;
class PathLineEdit;

class CachePageDialog : public QDialog {
  Q_OBJECT
 public:
  CachePageDialog(HeaderCache& cache, ProfileStore& store, Asker& asker, QWidget* parent = nullptr);

  // Shows the settings and runs the page; true when OK saved them.
  bool open_page();

 public slots:
  void accept() override;
  void reject() override;

 private:
  void build();
  void show_fields(const CachePageFields& page);
  CachePageFields fields() const;
  void apply_enabling();
  void on_browse();

  HeaderCache& cache_;
  ProfileStore& store_;
  Asker& asker_;

  QCheckBox* enabled_ = nullptr;
  QLabel* dir_label_ = nullptr;
  PathLineEdit* directory_ = nullptr;
  QPushButton* browse_ = nullptr;
  QGroupBox* options_ = nullptr;
  QButtonGroup* radios_ = nullptr;
  QRadioButton* total_ = nullptr;
  QRadioButton* per_group_ = nullptr;
  QRadioButton* unlimited_ = nullptr;
  QLineEdit* meg_ = nullptr;
  QLabel* meg_label_ = nullptr;
  QLineEdit* count_ = nullptr;
  QCheckBox* expire_ = nullptr;
  QLineEdit* days_ = nullptr;
  QLabel* days_label_ = nullptr;
  QLineEdit* message_ = nullptr;
};

}  // namespace qel
