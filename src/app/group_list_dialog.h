// The group page: the known newsgroups, each active or inactive, kept sorted so the active ones
// come first; Add/Edit through a small form, and groups picked from the server's own list.
#pragma once

#include <QDialog>

#include <functional>

#include "settings/group_list_page.h"
#include "settings/run_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;

namespace qel {

class Asker;
class GroupRowsModel;

// The add/edit form.
class GroupFormDialog : public QDialog {
  Q_OBJECT
 public:
  GroupFormDialog(const GroupForm& form, QWidget* parent = nullptr);
  GroupForm form() const;

 private:
  QLineEdit* name_ = nullptr;
  QCheckBox* active_ = nullptr;
};

class GroupListDialog : public QDialog {
  Q_OBJECT
 public:
  // Runs the add/edit form; returns the form's content on OK. Tests replace it.
  using FormRunner = std::function<std::optional<GroupForm>(QWidget* parent, const GroupForm&)>;

  // `server` names the server that "Add from server..." asks (the settings as a run uses them).
  GroupListDialog(const RunSettings& server, Asker& asker, QWidget* parent = nullptr);

  // OK: the rows joined with ";".
  std::string group_list() const { return page_.group_list(); }
  void set_form_runner(FormRunner runner) { run_form_ = std::move(runner); }

 private:
  bool refused(const GroupForm& form);
  void build();
  // The rows again after a change of the page or the filter; `select` is a page row.
  void show_rows(std::optional<std::size_t> select = std::nullopt);
  std::optional<std::size_t> selected() const;
  // The row of a group name, whatever its prefix.
  std::optional<std::size_t> row_of(const std::string& name) const;
  void tell(const std::optional<std::string>& message);
  void on_add();
  void on_edit();
  void on_add_from_server();

  const RunSettings& server_;
  Asker& asker_;
  GroupListPage page_;
  FormRunner run_form_;
  GroupRowsModel* model_ = nullptr;
  QListView* list_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QLabel* counts_ = nullptr;
};

}  // namespace qel
