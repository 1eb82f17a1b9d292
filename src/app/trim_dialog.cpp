#include "app/trim_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/asker.h"
#include "app/main_window.h"
#include "app/page_widgets.h"
#include "app/trim_model.h"
#include "app/trim_rows_view.h"
#include "nzb/nzb_writer.h"
#include "settings/profile_store.h"
#include "trim/trim_texts.h"

namespace qel {

namespace {

template <typename W>
W* with_text(W* widget, const TrimButtonText& text, const char* name, const QString& caption) {
  widget->setText(caption);
  widget->setObjectName(QString::fromLatin1(name));
  if (!text.tooltip.empty()) widget->setToolTip(qs(text.tooltip).left(kPageToolTipMax));
  return widget;
}

}  // namespace

TrimFindBox::TrimFindBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Find"));
  setObjectName(QStringLiteral("find_box"));
  auto* label = new QLabel(tr("Fi&nd what:"), this);
  text_ = new QLineEdit(this);
  text_->setObjectName(QStringLiteral("find_text"));
  text_->setMaxLength(static_cast<int>(kTrimFindTextMax));
  label->setBuddy(text_);
  match_case_ = new QCheckBox(tr("Match &case"), this);
  match_case_->setObjectName(QStringLiteral("match_case"));
  auto* next = new QPushButton(tr("&Find Next"), this);
  next->setObjectName(QStringLiteral("find_next"));
  next->setDefault(true);
  auto* close = new QPushButton(tr("Cancel"), this);
  connect(next, &QPushButton::clicked, this, &TrimFindBox::find_next);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(label, 0, 0);
  grid->addWidget(text_, 0, 1);
  grid->addWidget(next, 0, 2);
  grid->addWidget(match_case_, 1, 0, 1, 2);
  grid->addWidget(close, 1, 2);
  grid->setColumnStretch(1, 1);
}

QString TrimFindBox::text() const {
  return text_->text();
}

bool TrimFindBox::match_case() const {
  return match_case_->isChecked();
}

TrimDialog::TrimDialog(DownloadList& list, std::optional<QString> caption, ProfileStore& store,
                       Asker& asker, QWidget* parent, std::shared_ptr<const NzbDocument> files)
    : QDialog(parent),
      list_(list, load_trim_order(store)),
      store_(store),
      asker_(asker),
      files_(std::move(files)) {
  setObjectName(QStringLiteral("trim_dialog"));
  const std::string group = caption ? caption->toStdString() : std::string();
  setWindowTitle(
      qs(trim_dialog_title(caption ? std::optional<std::string_view>(group) : std::nullopt)));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  setSizeGripEnabled(true);

  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  model_ = new TrimModel(list_, fixed, this);
  view_ = new TrimRowsView(this);
  view_->setObjectName(QStringLiteral("trim_rows"));
  view_->setFont(fixed);
  view_->setUniformItemSizes(true);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setModel(model_);

  status_ = new QLineEdit(this);
  status_->setObjectName(QStringLiteral("trim_status"));
  status_->setReadOnly(true);
  status_->setFocusPolicy(Qt::ClickFocus);

  auto* remove = with_text(new QPushButton(this), kTrimDeleteButton, "delete_selected",
                           tr("&Delete Selected"));
  auto* keep =
      with_text(new QPushButton(this), kTrimKeepButton, "keep_selected", tr("&Keep Selected"));
  auto* reset = with_text(new QPushButton(this), kTrimResetButton, "reset", tr("&Reset"));
  auto* find = with_text(new QPushButton(this), kTrimFindButton, "find", tr("&Find"));
  auto* save_nzb = new QPushButton(tr("Save as &NZB..."), this);
  save_nzb->setObjectName(QStringLiteral("save_nzb"));
  save_nzb->setToolTip(tr("Write the selected files, or all listed files, to an NZB file"));
  save_nzb->setEnabled(files_ != nullptr);
  auto* ok = with_text(new QPushButton(this), kTrimOkButton, "ok", tr("OK"));
  auto* cancel = with_text(new QPushButton(this), kTrimCancelButton, "cancel", tr("Cancel"));
  ok->setDefault(true);

  orders_ = new QButtonGroup(this);
  const char* order_names[] = {"order_date", "order_size", "order_title"};
  const QString order_captions[] = {tr("D&ate"), tr("&Size"), tr("&Title")};
  auto* order_row = new QHBoxLayout;
  order_row->addWidget(new QLabel(tr("Order:"), this));
  for (int order = 0; order < 3; ++order) {
    auto* radio = with_text(new QRadioButton(this), kTrimOrderButtons[order], order_names[order],
                            order_captions[order]);
    orders_->addButton(radio, order);
    order_row->addWidget(radio);
  }
  orders_->button(list_.order())->setChecked(true);
  order_row->addStretch(1);

  connect(orders_, &QButtonGroup::idClicked, this, &TrimDialog::set_order);
  connect(remove, &QPushButton::clicked, this, [this] {
    const std::vector<std::size_t> rows = selected_rows();
    apply(model_->change([&] { return list_.delete_selected(rows); }));
  });
  connect(keep, &QPushButton::clicked, this, [this] {
    const std::vector<std::size_t> rows = selected_rows();
    apply(model_->change([&] { return list_.keep_selected(rows); }));
  });
  connect(reset, &QPushButton::clicked, this, [this] {
    model_->change([&] {
      list_.reset();
      return true;
    });
  });
  connect(find, &QPushButton::clicked, this, &TrimDialog::on_find);
  connect(save_nzb, &QPushButton::clicked, this, &TrimDialog::on_save_nzb);
  connect(ok, &QPushButton::clicked, this, &TrimDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &TrimDialog::reject);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {remove, keep, reset, find, save_nzb}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* list_side = new QVBoxLayout;
  list_side->addLayout(order_row);
  list_side->addWidget(view_, 1);
  list_side->addWidget(status_);

  auto* page = new QHBoxLayout(this);
  page->addLayout(list_side, 1);
  page->addLayout(buttons);
}

TrimDialog::~TrimDialog() = default;

void TrimDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (sized_) return;
  sized_ = true;
  QApplication::beep();
  const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
  if (area.isValid() && !area.isEmpty()) {
    setGeometry(area);
  } else {
    resize(kTrimFallbackWidth, kTrimFallbackHeight);
  }
}

std::vector<std::size_t> TrimDialog::selected_rows() const {
  std::vector<std::size_t> rows;
  const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (const QModelIndex& index : selected) rows.push_back(static_cast<std::size_t>(index.row()));
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TrimDialog::on_save_nzb() {
  const QString path = QFileDialog::getSaveFileName(this, tr("Save as NZB"), QString(),
                                                    tr("NZB files (*.nzb);;All files (*)"));
  if (!path.isEmpty()) save_nzb(path);
}

bool TrimDialog::save_nzb(const QString& path) {
  if (!files_) return false;
  std::vector<std::size_t> rows = selected_rows();
  if (rows.empty()) {
    for (std::size_t row = 0; row < list_.row_count(); ++row) rows.push_back(row);
  }
  NzbDocument chosen;
  for (const std::size_t row : rows) {
    const std::size_t entry = list_.entry_of_row(row);
    if (entry >= files_->files.size()) continue;
    NzbFile file = files_->files[entry];
    for (NzbSegment& segment : file.segments) {
      segment.message_id = chosen.arena.store(segment.message_id);
    }
    chosen.files.push_back(std::move(file));
  }
  std::string status;
  const int rc = write_nzb_file(path.toStdString(), chosen, status);
  if (rc != 0 || !status.empty()) {
    asker_.tell(this, QString::fromStdString(status).trimmed());
  }
  return rc == 0;
}

void TrimDialog::set_order(int order) {
  model_->change([&] {
    list_.set_order(order);
    return true;
  });
}

void TrimDialog::apply(const TrimAction& action) {
  if (!action.message.empty()) asker_.tell(this, qs(action.message));
}

void TrimDialog::on_find() {
  if (find_box_ != nullptr && find_box_->isVisible()) {
    list_.reset_find();
    return;
  }
  if (find_box_ == nullptr) {
    find_box_ = new TrimFindBox(this);
    connect(find_box_, &TrimFindBox::find_next, this, &TrimDialog::on_find_next);
    connect(find_box_, &QDialog::finished, this, [this] { list_.reset_find(); });
  }
  list_.reset_find();
  find_box_->setModal(false);
  find_box_->show();
  find_box_->raise();
  find_box_->activateWindow();
}

void TrimDialog::on_find_next() {
  status_->clear();
  const TrimFindResult result =
      list_.find_next(find_box_->text().toStdString(), find_box_->match_case());
  status_->setText(qs(result.status));
  if (result.row) {
    const QModelIndex index = model_->index(static_cast<int>(*result.row));
    view_->scrollTo(index, QAbstractItemView::PositionAtTop);
    view_->selectionModel()->select(index, QItemSelectionModel::Select);
  }
  if (!result.message.empty()) asker_.tell(find_box_, qs(result.message));
}

void TrimDialog::accept() {
  if (TrimList::ok_needs_confirmation(selected_rows().size()) &&
      !asker_.ask_yes_no(this, qs(kTrimCloseQuestion), qs(kTrimCloseCaption))) {
    return;
  }
  list_.accept(store_);
  store_.sync();
  if (find_box_ != nullptr) find_box_->close();
  QDialog::accept();
}

void TrimDialog::reject() {
  if (!asker_.ask_yes_no(this, qs(kTrimCancelQuestion), qs(kTrimCancelCaption))) return;
  list_.cancel();
  if (find_box_ != nullptr) find_box_->close();
  QDialog::reject();
}

}  // namespace qel
