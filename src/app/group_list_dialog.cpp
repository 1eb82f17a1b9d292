#include "app/group_list_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/asker.h"
#include "app/group_picker_dialog.h"
#include "app/group_rows_model.h"
#include "app/page_widgets.h"
#include "run/run_validation.h"
#include "settings/group_names.h"

namespace qel {

GroupFormDialog::GroupFormDialog(const GroupForm& form, QWidget* parent) : QDialog(parent) {
  setWindowTitle(qs(kGroupFormTitle));
  auto* label = new QLabel(tr("&Group"), this);
  name_ = named(new QLineEdit(qs(form.name), this), "group_name");
  name_->setMinimumWidth(fontMetrics().averageCharWidth() * 45);
  label->setBuddy(name_);
  active_ = named(new QCheckBox(qs(kGroupFormActiveBox), this), "group_active");
  active_->setChecked(form.active);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  named(buttons->button(QDialogButtonBox::Ok), "ok");
  named(buttons->button(QDialogButtonBox::Cancel), "cancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* grid = new QGridLayout(this);
  grid->addWidget(label, 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(active_, 1, 1);
  grid->addWidget(buttons, 2, 0, 1, 2);
}

GroupForm GroupFormDialog::form() const {
  return GroupForm{ss(name_->text()), active_->isChecked()};
}

namespace {

// A row's text after its 8-character prefix.
std::string group_name(std::string_view row) {
  return std::string(row.substr(std::min(row.size(), kActivePrefix.size())));
}

}  // namespace

GroupListDialog::GroupListDialog(const RunSettings& server, Asker& asker, QWidget* parent)
    : QDialog(parent), server_(server), asker_(asker), page_(server.group_list) {
  setWindowTitle(qs(kGroupPageTitle));
  run_form_ = [](QWidget* p, const GroupForm& form) -> std::optional<GroupForm> {
    GroupFormDialog dialog(form, p);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.form();
  };
  build();
  show_rows();
}

void GroupListDialog::build() {
  model_ = new GroupRowsModel(page_, this);
  list_ = named(new QListView(this), "group_rows",
                "List of newsgroups currently entered in this program.  Active groups are "
                "processed during a run.");
  list_->setModel(model_);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
  auto* note = new QLabel(qs(kGroupPageNote), this);
  auto* filter_label = new QLabel(tr("&Filter"), this);
  filter_ = named(new QLineEdit(this), "filter", "Show only the groups whose names contain this");
  filter_->setClearButtonEnabled(true);
  filter_label->setBuddy(filter_);
  counts_ = named(new QLabel(this), "counts");
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    const auto row = selected();
    model_->set_filter(ss(text));
    show_rows(row);
  });

  const struct {
    const char* caption;
    const char* name;
    const char* tip;
  } actions[] = {
      {"&Add", "add", "Add a new group to the list"},
      {"&Edit", "edit", "Edit the selected newsgroup name"},
      {"&Remove", "remove", "Remove selected newsgroup from the list."},
      {"A&ctivate", "activate", "Include the selected newsgroup in the list to be processed"},
      {"&Deactivate", "deactivate", "Exclude the selected newsgroup from the list being processed"},
      {"Add from &server...", "add_from_server",
       "Choose groups from the news server's own list; they are added as active"},
  };
  auto* side = new QVBoxLayout;
  QPushButton* buttons[std::size(actions)];
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    buttons[i] =
        named(new QPushButton(tr(actions[i].caption), this), actions[i].name, actions[i].tip);
    buttons[i]->setAutoDefault(false);
    side->addWidget(buttons[i]);
  }
  side->addStretch(1);
  connect(buttons[0], &QPushButton::clicked, this, &GroupListDialog::on_add);
  connect(buttons[1], &QPushButton::clicked, this, &GroupListDialog::on_edit);
  connect(buttons[2], &QPushButton::clicked, this, [this] {
    tell(page_.remove(selected()));
    show_rows();
  });
  // The row keeps its selection while the prefix moves it to its sorted place.
  const auto mark = [this](auto change) {
    return [this, change] {
      const auto row = selected();
      const std::string name = row ? group_name(page_.rows()[*row]) : std::string();
      tell((page_.*change)(row));
      show_rows(row_of(name));
    };
  };
  connect(buttons[3], &QPushButton::clicked, this, mark(&GroupListPage::activate));
  connect(buttons[4], &QPushButton::clicked, this, mark(&GroupListPage::deactivate));
  connect(buttons[5], &QPushButton::clicked, this, &GroupListDialog::on_add_from_server);
  connect(list_, &QListView::doubleClicked, this, &GroupListDialog::on_edit);

  auto* box = new QDialogButtonBox(this);
  auto* ok = named(box->addButton(QDialogButtonBox::Ok), "ok",
                   "Save Selected resources and return to the main dialog.");
  auto* cancel = named(box->addButton(QDialogButtonBox::Cancel), "cancel",
                       "Exit dialog without saving changes");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* middle = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* filter_row = new QHBoxLayout;
  filter_row->addWidget(filter_label);
  filter_row->addWidget(filter_, 1);
  left->addLayout(filter_row);
  left->addWidget(list_, 1);
  left->addWidget(counts_);
  left->addWidget(note);
  middle->addLayout(left, 1);
  middle->addLayout(side);
  auto* page = new QVBoxLayout(this);
  page->addLayout(middle, 1);
  page->addWidget(box);
  resize(fontMetrics().averageCharWidth() * 80, fontMetrics().height() * 24);
}

void GroupListDialog::show_rows(std::optional<std::size_t> select) {
  model_->refresh();
  if (const auto row = select ? model_->model_row(*select) : std::nullopt) {
    list_->setCurrentIndex(model_->index(*row));
  }
  counts_->setText(model_->rowCount() == static_cast<int>(model_->total())
                       ? tr("%1 groups").arg(model_->total())
                       : tr("%1 of %2 groups shown").arg(model_->rowCount()).arg(model_->total()));
}

std::optional<std::size_t> GroupListDialog::row_of(const std::string& name) const {
  const auto& rows = page_.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (group_name(rows[i]) == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> GroupListDialog::selected() const {
  const QModelIndexList rows = list_->selectionModel()->selectedIndexes();
  if (rows.isEmpty()) return std::nullopt;
  return model_->page_row(rows.front().row());
}

void GroupListDialog::tell(const std::optional<std::string>& message) {
  if (message) asker_.tell(this, qs(*message));
}

// A name typed by hand reaches the server's GROUP command: what no group name can hold is
// refused with the reason. An empty name adds an empty row, which OK leaves out.
bool GroupListDialog::refused(const GroupForm& form) {
  if (form.name.empty()) return false;
  const auto problem = group_name_problem(form.name);
  if (problem) tell(*problem);
  return problem.has_value();
}

void GroupListDialog::on_add() {
  const std::optional<GroupForm> form = run_form_(this, GroupForm{});
  if (!form || refused(*form)) return;
  show_rows(page_.add(*form));
}

void GroupListDialog::on_edit() {
  const auto row = selected();
  if (!row) {
    tell(page_.edit(row, GroupForm{}));
    return;
  }
  const std::optional<GroupForm> form =
      run_form_(this, GroupListPage::edit_form(page_.rows()[*row]));
  if (!form || refused(*form)) return;
  page_.edit(row, *form);
  show_rows(row_of(form->name));
}

void GroupListDialog::on_add_from_server() {
  if (server_.news_server.empty()) {
    asker_.tell(this, QString::fromUtf8(kNoNewsServer));
    return;
  }
  GroupPickerDialog picker(server_, this);
  if (picker.exec() != QDialog::Accepted) return;
  page_.add_active(picker.chosen());
  show_rows();
}

}  // namespace qel
