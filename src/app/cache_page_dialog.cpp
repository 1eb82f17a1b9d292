#include "app/cache_page_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/asker.h"
#include "app/page_widgets.h"
#include "app/path_line_edit.h"

namespace qel {

namespace {

constexpr const char* kPageTitle = "Qel Newsgroup Header Caching Control";

QLineEdit* number_field(QWidget* parent, int digits, const char* name, const char* tip) {
  auto* field = named(new QLineEdit(parent), name, tip);
  field->setMaxLength(9);
  const QFontMetrics m = field->fontMetrics();
  field->setFixedWidth(m.horizontalAdvance(QLatin1Char('0')) * (digits + 1) + m.height());
  return field;
}

}  // namespace

CachePageDialog::CachePageDialog(HeaderCache& cache, ProfileStore& store, Asker& asker,
                                 QWidget* parent)
    : QDialog(parent), cache_(cache), store_(store), asker_(asker) {
  setWindowTitle(QString::fromLatin1(kPageTitle));
  build();
}

void CachePageDialog::build() {
  enabled_ = named(new QCheckBox(tr("Caching &Enabled"), this), "caching_enabled");
  dir_label_ = new QLabel(tr("Cache &Dir"), this);
  directory_ = named(new PathLineEdit(this), "cache_directory",
                     "Directory to contain cached newsgroup headers");
  directory_->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
  dir_label_->setBuddy(directory_);
  browse_ = named(new QPushButton(tr("&Browse"), this), "browse",
                  "Browse for the cache dir - must exist.");
  browse_->setAutoDefault(false);

  options_ = new QGroupBox(tr("Cache Options"), this);
  options_->setObjectName(QStringLiteral("cache_options"));
  radios_ = new QButtonGroup(this);
  total_ = named(new QRadioButton(tr("&Total Cache Space"), options_), "total_space",
                 "Set cache limit based on total number of megabytes");
  meg_ = number_field(options_, 7, "cache_limit_meg",
                      "Enter total number of megabytes for all cache files");
  meg_label_ = new QLabel(tr("Meg"), options_);
  per_group_ = named(new QRadioButton(tr("&Max Valid Headers Per Group"), options_), "per_group",
                     "Set cache limit based on number of headers per group.");
  count_ = number_field(options_, 9, "cache_limit_count", "Number of headers per group to cache.");
  unlimited_ = named(new QRadioButton(tr("&Unlimted (expired headers are removed)"), options_),
                     "unlimited", "Save all headers, expired headers are purged.");
  radios_->addButton(unlimited_, 0);
  radios_->addButton(per_group_, 1);
  radios_->addButton(total_, 2);
  expire_ = named(new QCheckBox(tr("Delete Cache for &Groups Not Accessed In "), options_),
                  "cache_expire", "Delete cache for groups not accessed for some number of days.");
  days_ = number_field(options_, 5, "cache_expire_days",
                       "Cache for groups not accessed this many days are deleted.");
  days_label_ = new QLabel(tr("Days"), options_);

  auto* grid = new QGridLayout(options_);
  grid->addWidget(total_, 0, 0);
  auto* meg_row = new QHBoxLayout;
  meg_row->addWidget(meg_);
  meg_row->addWidget(meg_label_);
  meg_row->addStretch(1);
  grid->addLayout(meg_row, 0, 1);
  grid->addWidget(per_group_, 1, 0);
  auto* count_row = new QHBoxLayout;
  count_row->addWidget(count_);
  count_row->addStretch(1);
  grid->addLayout(count_row, 1, 1);
  grid->addWidget(unlimited_, 2, 0, 1, 2);
  grid->addWidget(expire_, 3, 0);
  auto* days_row = new QHBoxLayout;
  days_row->addWidget(days_);
  days_row->addWidget(days_label_);
  days_row->addStretch(1);
  grid->addLayout(days_row, 3, 1);
  grid->setColumnStretch(1, 1);

  message_ = named(new QLineEdit(this), "message");
  message_->setReadOnly(true);
  message_->setFocusPolicy(Qt::ClickFocus);

  auto* ok = named(new QPushButton(tr("OK"), this), "ok",
                   "Save Selected resources and return to the main dialog.");
  ok->setDefault(true);
  auto* cancel = named(new QPushButton(tr("Cancel"), this), "cancel");
  cancel->setAutoDefault(false);
  auto* delete_cache = named(new QPushButton(tr("Delete &Cache"), this), "delete_cache");
  delete_cache->setAutoDefault(false);

  auto* dir_row = new QHBoxLayout;
  dir_row->addWidget(dir_label_);
  dir_row->addWidget(directory_, 1);
  dir_row->addWidget(browse_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(delete_cache);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* page = new QVBoxLayout(this);
  page->addWidget(enabled_);
  page->addLayout(dir_row);
  page->addWidget(options_);
  page->addWidget(message_);
  page->addLayout(buttons);

  connect(enabled_, &QCheckBox::clicked, this, &CachePageDialog::apply_enabling);
  connect(expire_, &QCheckBox::clicked, this, &CachePageDialog::apply_enabling);
  connect(radios_, &QButtonGroup::idClicked, this, &CachePageDialog::apply_enabling);
  connect(browse_, &QPushButton::clicked, this, &CachePageDialog::on_browse);
  connect(ok, &QPushButton::clicked, this, &CachePageDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &CachePageDialog::reject);
  connect(delete_cache, &QPushButton::clicked, this,
          [this] { message_->setText(qs(cache_.cache_delete_all())); });
}

bool CachePageDialog::open_page() {
  show_fields(show_cache_page(cache_.settings));
  message_->clear();
  return exec() == QDialog::Accepted;
}

void CachePageDialog::show_fields(const CachePageFields& page) {
  enabled_->setChecked(page.caching_enabled);
  directory_->setText(qs(page.directory));
  if (QAbstractButton* radio = radios_->button(page.radio)) radio->setChecked(true);
  expire_->setChecked(page.expire);
  days_->setText(qs(page.days_text));
  meg_->setText(qs(page.meg_text));
  count_->setText(qs(page.count_text));
  apply_enabling();
}

CachePageFields CachePageDialog::fields() const {
  CachePageFields page;
  page.caching_enabled = enabled_->isChecked();
  page.directory = ss(directory_->text());
  page.radio = radios_->checkedId() < 0 ? 0 : radios_->checkedId();
  page.expire = expire_->isChecked();
  page.days_text = ss(days_->text());
  page.meg_text = ss(meg_->text());
  page.count_text = ss(count_->text());
  return page;
}

void CachePageDialog::apply_enabling() {
  const CachePageEnabling e = cache_page_enabling(fields());
  for (QWidget* w : std::initializer_list<QWidget*>{options_, dir_label_, directory_, browse_,
                                                    total_, per_group_, unlimited_, expire_}) {
    w->setEnabled(e.options);
  }
  meg_->setEnabled(e.size);
  meg_label_->setEnabled(e.size);
  count_->setEnabled(e.count);
  days_->setEnabled(e.days);
  days_label_->setEnabled(e.days);
}

void CachePageDialog::accept() {
  const CachePageCheck check = cache_page_ok(
      cache_, fields(), store_, [this](std::string_view caption, std::string_view text) {
        return asker_.ask_yes_no(this, qs(text), qs(caption));
      });
  if (!check.accepted) {
    message_->setText(qs(check.message));
    QLineEdit* focus = check.focus == CachePageCheck::Focus::count  ? count_
                       : check.focus == CachePageCheck::Focus::size ? meg_
                                                                    : directory_;
    focus->setFocus(Qt::OtherFocusReason);
    focus->selectAll();
    return;
  }
  QDialog::accept();
}

void CachePageDialog::reject() {
  cache_page_cancel(cache_, store_);
  QDialog::reject();
}

void CachePageDialog::on_browse() {
  read_cache_page(fields(), cache_.settings);
  const QString chosen = QFileDialog::getExistingDirectory(
      this, QStringLiteral("Select Newsgroup Header Cache Directory"),
      qs(cache_.settings.cache_directory));
  if (chosen.isEmpty()) return;
  cache_.settings.cache_directory = ss(QDir::toNativeSeparators(chosen));
  directory_->setText(qs(cache_.settings.cache_directory));
}

}  // namespace qel
