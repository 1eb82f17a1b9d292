// The group page as logic: rows kept sorted by their full text (so the active groups come
// first), the add/edit form's reading of a row, Activate, Deactivate, Remove with their
// no-selection messages, and OK joining the rows into the group list. Drawn by a front end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

inline constexpr std::string_view kGroupPageTitle = "Select Groups to Process";
inline constexpr std::string_view kGroupPageNote =
    "  *: -> Active, group will be processed when download is run";
inline constexpr std::string_view kGroupFormTitle = "Add/Edit Group";
inline constexpr std::string_view kGroupFormActiveBox = "Active (Will be processed)";

// What the add/edit form shows.
struct GroupForm {
  std::string name;
  bool active = true;
};

class GroupListPage {
 public:
  // Opens on a stored group list: every non-empty piece between ";" is one row.
  explicit GroupListPage(std::string_view group_list);

  const std::vector<std::string>& rows() const { return rows_; }

  // Adds one row (prefix chosen by the box, then the name); returns its sorted place. An
  // empty name still adds a row holding only the prefix.
  std::size_t add(const GroupForm& form);
  // Adds many rows at once (a server's group list) as active; a name already listed stays one
  // row, made active when it was inactive.
  void add_active(const std::vector<std::string>& names);

  // The form opened on a row.
  static GroupForm edit_form(std::string_view row);

  // The actions on the selected row; each returns the message for no selection, or nothing.
  std::optional<std::string> edit(std::optional<std::size_t> selected, const GroupForm& form);
  std::optional<std::string> remove(std::optional<std::size_t> selected);
  std::optional<std::string> activate(std::optional<std::size_t> selected);
  std::optional<std::string> deactivate(std::optional<std::size_t> selected);

  // OK: the rows joined with ";", empty ones skipped.
  std::string group_list() const;

 private:
  std::size_t insert_sorted(std::string row);
  bool valid(std::optional<std::size_t> selected) const;
  void set_prefix(std::size_t row, std::string_view prefix);

  std::vector<std::string> rows_;
};

}  // namespace qel
