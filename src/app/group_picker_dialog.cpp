#include "app/group_picker_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

#include "app/page_widgets.h"
#include "run/news_connection.h"

namespace qel {

namespace {

// A group list is text of a few dozen bytes a group; this holds several hundred thousand.
constexpr std::size_t kMaxListBytes = std::size_t{48} << 20;
constexpr std::chrono::seconds kListWait{60};

QString article_count(const ActiveGroup& g) {
  const std::int64_t n = g.last >= g.first && g.last > 0 ? g.last - g.first + 1 : 0;
  return QString::number(n);
}

}  // namespace

void ActiveGroupModel::set_groups(std::vector<ActiveGroup> groups) {
  beginResetModel();
  groups_ = std::move(groups);
  ticked_.assign(groups_.size(), 0);
  chosen_count_ = 0;
  endResetModel();
  emit chosen_changed();
}

std::vector<std::string> ActiveGroupModel::chosen() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    if (ticked_[i] != 0) names.push_back(groups_[i].name);
  }
  return names;
}

int ActiveGroupModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(groups_.size());
}

QVariant ActiveGroupModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ActiveGroup& g = groups_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return tr("%1   (%2 articles)").arg(qs(g.name), article_count(g));
    case kNameRole:
      return qs(g.name);
    case Qt::CheckStateRole:
      return ticked_[static_cast<std::size_t>(index.row())] != 0 ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

bool ActiveGroupModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole) return false;
  char& tick = ticked_[static_cast<std::size_t>(index.row())];
  const char now = value.toInt() == Qt::Checked ? 1 : 0;
  if (tick == now) return true;
  tick = now;
  chosen_count_ = now != 0 ? chosen_count_ + 1 : chosen_count_ - 1;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit chosen_changed();
  return true;
}

Qt::ItemFlags ActiveGroupModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// What the worker and the dialog share: the session Cancel shuts down, the bytes so far, and
// the dialog that takes the result (none once it is gone).
struct GroupPickerDialog::Fetch {
  std::mutex mutex;
  NntpSession* session = nullptr;  // while the worker has one
  QObject* receiver = nullptr;
  bool cancelled = false;
  ByteCounter bytes{0};
};

GroupPickerDialog::GroupPickerDialog(const RunSettings& server, QWidget* parent)
    : QDialog(parent), server_(server) {
  setWindowTitle(tr("Groups on %1").arg(qs(server.news_server)));
  build();
  set_fetching(false);
}

GroupPickerDialog::~GroupPickerDialog() {
  if (fetch_) {
    std::lock_guard lock(fetch_->mutex);
    fetch_->receiver = nullptr;
  }
  cancel_fetch();
  // A worker still resolving the server's name cannot be woken; it ends on its own, touching
  // only what it shares with nobody but the fetch.
  if (worker_.joinable()) worker_.detach();
}

void GroupPickerDialog::build() {
  auto* pattern_label = new QLabel(tr("&Groups matching"), this);
  pattern_ = named(new QLineEdit(QStringLiteral("alt.binaries.*"), this), "pattern",
                   "Pattern of group names to ask the server for, e.g. alt.binaries.*");
  pattern_label->setBuddy(pattern_);
  list_ = named(new QPushButton(tr("&List"), this), "list", "Ask the server for its groups");
  list_->setDefault(true);
  busy_ = named(new QProgressBar(this), "busy");
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setMaximumWidth(fontMetrics().averageCharWidth() * 12);
  progress_ = named(new QLabel(this), "progress");
  stop_ = named(new QPushButton(tr("&Stop"), this), "stop", "Stop asking the server");
  stop_->setAutoDefault(false);

  auto* filter_label = new QLabel(tr("&Filter"), this);
  filter_ = named(new QLineEdit(this), "filter", "Show only the groups whose names contain this");
  filter_->setClearButtonEnabled(true);
  filter_label->setBuddy(filter_);

  model_ = new ActiveGroupModel(this);
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  proxy_->setFilterRole(ActiveGroupModel::kNameRole);
  proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  view_ = named(new QListView(this), "groups");
  view_->setModel(proxy_);
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  counts_ = named(new QLabel(this), "counts");

  auto* box = new QDialogButtonBox(this);
  add_ = named(box->addButton(tr("&Add Chosen"), QDialogButtonBox::AcceptRole), "add_chosen",
               "Add the ticked groups to the list as active groups");
  add_->setAutoDefault(false);
  auto* cancel = named(box->addButton(QDialogButtonBox::Cancel), "cancel");
  cancel->setAutoDefault(false);
  connect(add_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &GroupPickerDialog::reject);

  auto* ask_row = new QHBoxLayout;
  ask_row->addWidget(pattern_label);
  ask_row->addWidget(pattern_, 1);
  ask_row->addWidget(list_);
  auto* progress_row = new QHBoxLayout;
  progress_row->addWidget(busy_);
  progress_row->addWidget(progress_, 1);
  progress_row->addWidget(stop_);
  auto* filter_row = new QHBoxLayout;
  filter_row->addWidget(filter_label);
  filter_row->addWidget(filter_, 1);
  auto* page = new QVBoxLayout(this);
  page->addLayout(ask_row);
  page->addLayout(progress_row);
  page->addLayout(filter_row);
  page->addWidget(view_, 1);
  page->addWidget(counts_);
  page->addWidget(box);

  ticker_ = new QTimer(this);
  ticker_->setInterval(200);
  connect(ticker_, &QTimer::timeout, this, [this] {
    if (!fetch_) return;
    const double kib = static_cast<double>(fetch_->bytes.load()) / 1024.0;
    progress_->setText(tr("Receiving the group list: %1 KB").arg(kib, 0, 'f', 0));
  });
  connect(list_, &QPushButton::clicked, this, &GroupPickerDialog::start_fetch);
  connect(pattern_, &QLineEdit::returnPressed, this, &GroupPickerDialog::start_fetch);
  connect(stop_, &QPushButton::clicked, this, &GroupPickerDialog::cancel_fetch);
  connect(filter_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
  connect(filter_, &QLineEdit::textChanged, this, &GroupPickerDialog::update_counts);
  connect(model_, &ActiveGroupModel::chosen_changed, this, &GroupPickerDialog::update_counts);
  // Space ticks every selected row at once.
  connect(view_, &QListView::activated, this, [this](const QModelIndex& index) {
    const bool tick = index.data(Qt::CheckStateRole).toInt() != Qt::Checked;
    for (const QModelIndex& row : view_->selectionModel()->selectedIndexes()) {
      proxy_->setData(row, tick ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
  });
  resize(fontMetrics().averageCharWidth() * 70, fontMetrics().height() * 30);
}

void GroupPickerDialog::start_fetch() {
  if (worker_.joinable()) return;
  model_->set_groups({});
  fetch_ = std::make_shared<Fetch>();
  fetch_->receiver = this;
  set_fetching(true);
  progress_->setText(tr("Connecting to %1 ...").arg(qs(server_.news_server)));
  const std::string pattern = ss(pattern_->text().trimmed());
  worker_ = std::thread([this, fetch = fetch_, settings = server_, pattern] {
    NntpSession session(make_news_stream(settings), NntpTimeouts{kListWait, kMaxListBytes});
    set_news_server(session, settings);
    session.read_buffers().set_byte_counter(&fetch->bytes);
    {
      std::lock_guard lock(fetch->mutex);
      if (fetch->cancelled) session.shutdown();
      fetch->session = &session;
    }
    BoundedText status(4096);
    std::vector<ActiveGroup> groups;
    bool ok = open_news_server(session, status) != kNoSocket;
    if (ok) {
      ok = list_active(session, pattern, groups, status);
      if (session.connected()) {
        BoundedText bye(512);
        send_command(session, "QUIT\r\n", bye);
      }
    }
    std::lock_guard lock(fetch->mutex);
    fetch->session = nullptr;
    session.close();
    if (fetch->receiver == nullptr) return;
    // Queued to the dialog, which is still there: it forgets the receiver before it goes.
    QMetaObject::invokeMethod(
        fetch->receiver,
        [this, ok = ok && !fetch->cancelled, message = status.str(),
         groups = std::move(groups)]() mutable { fetched(ok, message, std::move(groups)); },
        Qt::QueuedConnection);
  });
}

void GroupPickerDialog::cancel_fetch() {
  if (!fetch_) return;
  std::lock_guard lock(fetch_->mutex);
  fetch_->cancelled = true;
  if (fetch_->session != nullptr) fetch_->session->shutdown();
}

void GroupPickerDialog::fetched(bool ok, const std::string& message,
                                std::vector<ActiveGroup> groups) {
  if (worker_.joinable()) worker_.join();
  const bool cancelled = fetch_ && fetch_->cancelled;
  fetch_.reset();
  set_fetching(false);
  if (cancelled) {
    progress_->setText(tr("Stopped."));
    return;
  }
  if (!ok) {
    // The server's own words, on one line.
    progress_->setText(qs(message).simplified());
    return;
  }
  const std::size_t count = groups.size();
  model_->set_groups(std::move(groups));
  progress_->setText(tr("%1 groups listed.").arg(count));
  filter_->setFocus(Qt::OtherFocusReason);
}

void GroupPickerDialog::set_fetching(bool on) {
  busy_->setVisible(on);
  stop_->setEnabled(on);
  list_->setEnabled(!on);
  pattern_->setEnabled(!on);
  if (on) {
    ticker_->start();
  } else {
    ticker_->stop();
  }
  update_counts();
}

void GroupPickerDialog::update_counts() {
  counts_->setText(tr("%1 of %2 groups shown, %3 chosen")
                       .arg(proxy_->rowCount())
                       .arg(model_->rowCount())
                       .arg(static_cast<qulonglong>(model_->chosen_count())));
  add_->setEnabled(!fetching() && model_->chosen_count() > 0);
}

void GroupPickerDialog::reject() {
  cancel_fetch();
  QDialog::reject();
}

}  // namespace qel
