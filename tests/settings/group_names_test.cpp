#include "settings/group_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

TEST(GroupNames, AcceptsWhatAGroupNameCanBe) {
  for (const std::string& name : std::vector<std::string>{
           "alt.binaries.test", "comp.lang.c++", "de.alt.dateien.bilder", "a_b-c.d+e&f=g$h",
           "fr.comp.\xc3\xa9quipement", "x", std::string(kGroupNameMax, 'a')}) {
    EXPECT_EQ(group_name_problem(name), std::nullopt) << name;
  }
}

TEST(GroupNames, RefusesWhatWouldReachTheCommandUnsafely) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"", "Invalid group name \"\": a group needs a name"},
      {"alt.a;alt.b",
       "Invalid group name \"alt.a;alt.b\": the characters ; , ! * ? [ \\ ] are "
       "not allowed"},
      {"alt.a b", "Invalid group name \"alt.a b\": spaces are not allowed"},
      {"alt.a\r\nQUIT",
       "Invalid group name \"alt.a\\x0D\\x0AQUIT\": control characters are not "
       "allowed"},
      {std::string("alt.\0x", 6),
       "Invalid group name \"alt.\\x00x\": control characters are not allowed"},
      {"alt.\x7f", "Invalid group name \"alt.\\x7F\": control characters are not allowed"},
      {"alt.*", "Invalid group name \"alt.*\": the characters ; , ! * ? [ \\ ] are not allowed"},
      {"alt.a,alt.b",
       "Invalid group name \"alt.a,alt.b\": the characters ; , ! * ? [ \\ ] are not allowed"},
      {"alt.\xc3", "Invalid group name \"alt.\xc3\": not valid UTF-8"},
      {"alt.\xc0\xaf", "Invalid group name \"alt.\xc0\xaf\": not valid UTF-8"},
      {std::string(kGroupNameMax + 1, 'a'), "Invalid group name \"" +
                                                std::string(kGroupNameMax + 1, 'a') +
                                                "\": longer than 497 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_name_problem(c.name).value_or("(accepted)"), c.message);
  }
}

}  // namespace
}  // namespace qel
