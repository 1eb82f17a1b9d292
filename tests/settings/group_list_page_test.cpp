#include "settings/group_list_page.h"

#include <gtest/gtest.h>

#include "settings/run_settings.h"

namespace {

using qel::GroupForm;
using qel::GroupListPage;

TEST(GroupListPage, DefaultListSortsActiveFirstAndDerivesOneActiveGroup) {
  GroupListPage page(qel::kDefaultGroupList);
  ASSERT_EQ(page.rows().size(), 10u);
  EXPECT_EQ(page.rows().front(), "ACTIVE: alt.binaries.sounds.mp3");
  EXPECT_TRUE(std::is_sorted(page.rows().begin(), page.rows().end()));
  EXPECT_EQ(qel::derive_active_groups(page.group_list()), "alt.binaries.sounds.mp3;");
}

TEST(GroupListPage, EditFormReadsEachKindOfRow) {
  struct Case {
    const char* row;
    const char* name;
    bool active;
  } cases[] = {
      {"ACTIVE: alt.a", "alt.a", true},  {"INACT_: alt.b", "alt.b", false},
      {"OTHER: alt.c", "alt.c", true},   {"x:", "", true},
      {"alt.plain", "alt.plain", false},
  };
  for (const Case& c : cases) {
    const GroupForm form = GroupListPage::edit_form(c.row);
    EXPECT_EQ(form.name, c.name) << c.row;
    EXPECT_EQ(form.active, c.active) << c.row;
  }
}

TEST(GroupListPage, ActionsWithoutASelectionSayWhatIsMissingAndChangeNothing) {
  GroupListPage page("ACTIVE: a;INACT_: b");
  const auto before = page.rows();
  EXPECT_EQ(page.edit(std::nullopt, {"x", true}), "Select a group name to edit");
  EXPECT_EQ(page.remove(std::nullopt), "Select a group name to delete");
  EXPECT_EQ(page.activate(std::nullopt), "Select a group name to activate");
  EXPECT_EQ(page.deactivate(std::nullopt), "Select a group name to deactivate");
  EXPECT_EQ(page.remove(7), "Select a group name to delete");
  EXPECT_EQ(page.rows(), before);
}

TEST(GroupListPage, ActivateAndDeactivateSwapThePrefixAndResort) {
  GroupListPage page("ACTIVE: b;INACT_: a");
  EXPECT_EQ(page.activate(0), std::nullopt);  // already active: unchanged
  EXPECT_EQ(page.group_list(), "ACTIVE: b;INACT_: a");
  EXPECT_EQ(page.activate(1), std::nullopt);
  EXPECT_EQ(page.group_list(), "ACTIVE: a;ACTIVE: b");
  EXPECT_EQ(page.deactivate(0), std::nullopt);
  EXPECT_EQ(page.group_list(), "ACTIVE: b;INACT_: a");
  EXPECT_EQ(qel::derive_active_groups(page.group_list()), "b;");
}

TEST(GroupListPage, AddEditRemoveAndOk) {
  GroupListPage page("");
  EXPECT_EQ(page.add({"", true}), 0u);  // an empty name still adds its prefix
  page.add({"z.group", false});
  page.add({"m.group", true});
  EXPECT_EQ(page.group_list(), "ACTIVE: ;ACTIVE: m.group;INACT_: z.group");
  EXPECT_EQ(page.edit(2, {"a.group", true}), std::nullopt);
  EXPECT_EQ(page.group_list(), "ACTIVE: ;ACTIVE: a.group;ACTIVE: m.group");
  EXPECT_EQ(page.remove(0), std::nullopt);
  EXPECT_EQ(qel::derive_active_groups(page.group_list()), "a.group;m.group;");
}

TEST(GroupListPage, ServerGroupsAddedAsActiveWithoutDuplicates) {
  GroupListPage page("INACT_: alt.a;ACTIVE: alt.d;INACT_: alt.e");
  page.add_active({"alt.a", "alt.c", "alt.b", "", "alt.c", "alt.d"});
  // alt.a was known but skipped: chosen from the server it becomes active; alt.e stays.
  EXPECT_EQ(page.group_list(),
            "ACTIVE: alt.a;ACTIVE: alt.b;ACTIVE: alt.c;ACTIVE: alt.d;INACT_: alt.e");
}

}  // namespace
