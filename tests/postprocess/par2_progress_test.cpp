#include "postprocess/par2_progress.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Par2Progress, PhasesMakeOneRisingPercentage) {
  Par2ProgressParser p;
  struct Step {
    const char* line;
    std::optional<int> percent;
  };
  const Step steps[] = {
      {"Loading: 50.0%", 2},
      {"Loading: 20.0%", std::nullopt},  // a later file's loading does not go back
      {"Loading \"s.par2\".", std::nullopt},
      {"Scanning: 0.0%", 5},
      {"Scanning: 50.0%", 25},
      {"Target: \"a.bin\" - damaged. Found 18 of 19 data blocks.", std::nullopt},
      {"Repairing: 100.0%", 90},
      {"Verifying repaired files:", std::nullopt},
      {"Scanning: 50.0%", 95},
      {"Scanning: 100.0%", 100},
      {"Scanning: 100.0% of everything", std::nullopt},
      {"Scanning: 1e9%", std::nullopt},
  };
  for (const auto& s : steps) EXPECT_EQ(p.feed(s.line), s.percent) << s.line;
}

TEST(Par2Progress, BlocksShortAndProgressLines) {
  EXPECT_EQ(par2_blocks_short("You need 3 more recovery blocks to be able to repair."), 3u);
  EXPECT_EQ(par2_blocks_short("You need x more recovery blocks to be able to repair."),
            std::nullopt);
  EXPECT_EQ(par2_blocks_short("Repair is not possible."), std::nullopt);
  EXPECT_TRUE(is_par2_progress_line("Repairing: 7.4%"));
  EXPECT_FALSE(is_par2_progress_line("Repair complete."));
}

}  // namespace
}  // namespace qel
