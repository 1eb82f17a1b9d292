#include "par2/recovery_choice.h"

#include <gtest/gtest.h>

#include <random>

namespace qel {
namespace {

std::vector<std::string> powersOfTwo() {
  // What "par2 c -n7" names for 127 blocks: 1, 2, 4, ... 64.
  return {"s.vol000+01.par2", "s.vol001+02.par2", "s.vol003+04.par2", "s.vol007+08.par2",
          "s.vol015+16.par2", "s.vol031+32.par2", "s.vol063+64.par2"};
}

TEST(ChooseRecoveryVolumes, SmallestSufficientCombination) {
  struct Case {
    std::vector<std::string> names;
    std::uint64_t need;
    int result;
    std::vector<std::string> chosen;
    std::uint64_t blocks;
  };
  const std::vector<Case> cases{
      {powersOfTwo(), 0, 0, {}, 0},
      {powersOfTwo(), 1, 0, {"s.vol000+01.par2"}, 1},
      {powersOfTwo(), 3, 0, {"s.vol000+01.par2", "s.vol001+02.par2"}, 3},
      {powersOfTwo(), 4, 0, {"s.vol003+04.par2"}, 4},
      {powersOfTwo(), 13, 0, {"s.vol000+01.par2", "s.vol003+04.par2", "s.vol007+08.par2"}, 13},
      {powersOfTwo(), 64, 0, {"s.vol063+64.par2"}, 64},
      {powersOfTwo(), 127, 0, powersOfTwo(), 127},
      // Exact sums are not always there: the least overshoot wins, then the fewest files.
      {{"a.vol0+5.par2", "a.vol5+5.par2", "a.vol10+8.par2"}, 7, 0, {"a.vol10+8.par2"}, 8},
      {{"a.vol0+3.par2", "a.vol3+3.par2", "a.vol6+6.par2"}, 6, 0, {"a.vol6+6.par2"}, 6},
      // Other names and a range given twice are passed over.
      {{"a.par2", "a.vol0+2.par2", "a.vol0+2.PAR2", "readme.txt", "a.vol2+0.par2"},
       2,
       0,
       {"a.vol0+2.par2"},
       2},
  };
  for (const auto& c : cases) {
    RecoveryChoice choice;
    EXPECT_EQ(choose_recovery_volumes(c.names, c.need, choice), c.result) << c.need;
    EXPECT_EQ(choice.names, c.chosen) << c.need;
    EXPECT_EQ(choice.blocks, c.blocks) << c.need;
    EXPECT_EQ(choice.short_by, 0u);
  }
}

TEST(ChooseRecoveryVolumes, NotEnoughSaysHowManyBlocksAreShort) {
  RecoveryChoice choice;
  EXPECT_EQ(choose_recovery_volumes({"a.vol0+1.par2", "a.vol1+2.par2"}, 10, choice), -1);
  EXPECT_EQ(choice.short_by, 7u);
  EXPECT_EQ(choice.blocks, 3u);
  EXPECT_EQ(choice.names.size(), 2u);
  EXPECT_EQ(choose_recovery_volumes({}, 1, choice), -1);
  EXPECT_EQ(choice.short_by, 1u);
}

TEST(ChooseRecoveryVolumes, OverlappingRangesCountTheirBlocksOnce) {
  RecoveryChoice choice;
  // vol0+4 and vol2+4 hold 6 blocks together, not 8.
  EXPECT_EQ(choose_recovery_volumes({"a.vol0+4.par2", "a.vol2+4.par2", "a.vol6+3.par2"}, 7, choice),
            0);
  EXPECT_GE(choice.blocks, 7u);
  EXPECT_EQ(choose_recovery_volumes({"a.vol0+4.par2", "a.vol2+4.par2"}, 7, choice), -1);
  EXPECT_EQ(choice.short_by, 1u);
}

TEST(ChooseRecoveryVolumes, HostileCountsStayBounded) {
  RecoveryChoice choice;
  const std::vector<std::string> names{"a.vol0+999999999.par2", "a.vol999999999+999999999.par2",
                                       "a.vol1+1.par2"};
  EXPECT_EQ(choose_recovery_volumes(names, 5, choice), 0);
  EXPECT_EQ(choice.names, std::vector<std::string>{"a.vol0+999999999.par2"});
  EXPECT_EQ(choose_recovery_volumes(names, 1, choice), 0);
  EXPECT_EQ(choice.names, std::vector<std::string>{"a.vol1+1.par2"});
  // A need beyond the exact table still gets an answer.
  EXPECT_EQ(choose_recovery_volumes(names, 1500000000, choice), 0);
  EXPECT_GE(choice.blocks, 1500000000u);
}

// Against every subset, on random small cases of disjoint ranges.
TEST(ChooseRecoveryVolumes, MatchesAnExhaustiveSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 8);
    std::vector<std::string> names;
    std::vector<std::uint64_t> counts;
    std::uint64_t first = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t c = 1 + rng() % 20;
      names.push_back("s.vol" + std::to_string(first) + "+" + std::to_string(c) + ".par2");
      counts.push_back(c);
      first += c;
    }
    const std::uint64_t need = 1 + rng() % (first + 3);
    std::uint64_t bestBlocks = UINT64_MAX;
    int bestFiles = 99;
    for (unsigned mask = 1; mask < (1u << n); ++mask) {
      std::uint64_t sum = 0;
      int files = 0;
      for (int i = 0; i < n; ++i) {
        if (mask & (1u << i)) {
          sum += counts[i];
          ++files;
        }
      }
      if (sum >= need && (sum < bestBlocks || (sum == bestBlocks && files < bestFiles))) {
        bestBlocks = sum;
        bestFiles = files;
      }
    }
    RecoveryChoice choice;
    const int result = choose_recovery_volumes(names, need, choice);
    if (bestBlocks == UINT64_MAX) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(choice.short_by, need - first);
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(choice.blocks, bestBlocks) << "round " << round;
      EXPECT_EQ(static_cast<int>(choice.names.size()), bestFiles) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qel
