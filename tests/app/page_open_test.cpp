#include "app/page_open.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(OpenFailureText, NamedResultsAndTheRest) {
  const std::pair<int, const char*> cases[] = {
      {0, "The operating system is out of memory or resources."},
      {2, "The specified file was not found."},
      {11, "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
      {30,
       "The DDE transaction could not be completed because other DDE transactions were being "
       "processed."},
      {31, "There is no application associated with the given filename extension."},
      {32, "The specified dynamic-link library was not found."},
      {1, "Cannot open file, unknown error code = 1"},
      {25, "Cannot open file, unknown error code = 25"},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(open_failure_text(result), text) << result;
}

}  // namespace
}  // namespace qel
