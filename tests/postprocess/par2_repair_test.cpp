// Repair through the real par2 program, and through stand-ins for a par2 that hangs or lies.
#include "postprocess/par2_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "par2/par2_fixture.h"
#include "par2/par2_format.h"
#include "postprocess/par2_cleanup.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

constexpr int kSlice = 4096;

class Par2Repair : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = test::make_data(20 * kSlice + 123, 1);
    b_ = test::make_data(5 * kSlice, 2);
    test::write_file(dir_ / "a.bin", a_);
    test::write_file(dir_ / "b.bin", b_);
    ASSERT_TRUE(test::create_par2_set(dir_.path(), "s", {"a.bin", "b.bin"}, kSlice, 8, 2));
    request_.directory = dir_.path().string();
    request_.main_par2 = "s.par2";
    request_.timeout = 60s;
  }

  // A stand-in program called par2 in its own directory, run instead of the real one.
  void fakePar2(const std::string& script) {
    std::filesystem::create_directory(bin_.path() / "bin");
    const auto path = bin_.path() / "bin" / "par2";
    test::write_file(path, "#!/bin/sh\n" + script + "\n");
    ::chmod(path.c_str(), 0755);
    request_.search_path = (bin_.path() / "bin").string();
  }

  int repair() {
    status_.clear();
    return run_par2_repair(request_, result_, status_);
  }

  test::TempDir dir_, bin_;
  std::string a_, b_;
  Par2RepairRequest request_;
  Par2RepairResult result_;
  BoundedText status_{8192};
};

TEST_F(Par2Repair, RepairsDamageAndAMissingFileThenCleansUp) {
  test::flip_byte(dir_ / "a.bin", 100);
  test::flip_byte(dir_ / "a.bin", 9 * kSlice);
  std::filesystem::remove(dir_ / "b.bin");  // 2 + 5 blocks missing, 8 recovery blocks
  std::vector<int> percents;
  request_.progress = [&percents](int p) { percents.push_back(p); };
  ASSERT_EQ(repair(), 0) << status_.str();
  EXPECT_EQ(result_.outcome, Par2RepairOutcome::Repaired);
  EXPECT_EQ(result_.exit_code, 0);
  EXPECT_TRUE(result_.verified.all_intact());
  EXPECT_EQ(test::read_file(dir_ / "a.bin"), a_);
  EXPECT_EQ(test::read_file(dir_ / "b.bin"), b_);
  EXPECT_NE(status_.str().find("s.par2 repaired and verified"), std::string::npos);
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_GE(percents.back(), 90);

  const auto leftovers = list_par2_leftovers(dir_.path().string(), "s", {"a.bin", "b.bin"});
  ASSERT_EQ(leftovers.size(), 4u);
  EXPECT_EQ(leftovers[0], "a.bin.1");
  EXPECT_EQ(leftovers[1], "s.par2");
  EXPECT_EQ(remove_par2_leftovers(dir_.path().string(), leftovers, status_), 4);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST_F(Par2Repair, AFileUnderAnObfuscatedNameIsGivenBackItsName) {
  std::filesystem::rename(dir_ / "b.bin", dir_ / "d41d8cd98f00");
  test::flip_byte(dir_ / "a.bin", 5);
  request_.extra_files = {"d41d8cd98f00"};
  ASSERT_EQ(repair(), 0) << status_.str();
  EXPECT_EQ(test::read_file(dir_ / "b.bin"), b_);
  EXPECT_EQ(test::read_file(dir_ / "a.bin"), a_);
}

TEST_F(Par2Repair, TooFewRecoveryBlocksSaysHowManyAreShort) {
  std::filesystem::remove(dir_ / "b.bin");                                     // 5 blocks
  for (int k : {0, 3, 6, 9, 12}) test::flip_byte(dir_ / "a.bin", k * kSlice);  // and 5 more
  EXPECT_EQ(repair(), -1);
  EXPECT_EQ(result_.outcome, Par2RepairOutcome::NotPossible);
  EXPECT_EQ(result_.exit_code, 2);
  EXPECT_EQ(result_.blocks_short, 2u);
  EXPECT_EQ(result_.verified.blocks_needed, 10u);
  EXPECT_NE(status_.str().find("2 more recovery blocks needed"), std::string::npos)
      << status_.str();
}

TEST_F(Par2Repair, NoPar2ProgramIsAClearError) {
  std::filesystem::create_directory(bin_.path() / "empty");
  request_.search_path = (bin_.path() / "empty").string();
  EXPECT_EQ(repair(), -1);
  EXPECT_EQ(result_.outcome, Par2RepairOutcome::ProgramMissing);
  EXPECT_NE(status_.str().find("par2 program not found"), std::string::npos);
  EXPECT_STREQ(par2_outcome_text(result_.outcome), "par2 program not found");
}

TEST_F(Par2Repair, NamesThatAreNotPlainAreNeverHandedOn) {
  fakePar2("touch ran");
  struct Case {
    std::string main;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases{
      {"../s.par2", {}},
      {"-s.par2", {}},
      {"s.txt", {}},
      {"sub/s.par2", {}},
      {"s.par2", {"-x"}},
      {"s.par2", {"a\nb"}},
      {"s.par2", {"../a.bin"}},
      {"s.par2", {"/etc/passwd"}},
      {"s.par2", {".."}},
  };
  for (const auto& c : cases) {
    request_.main_par2 = c.main;
    request_.extra_files = c.extra;
    EXPECT_EQ(repair(), -1) << c.main;
    EXPECT_EQ(result_.outcome, Par2RepairOutcome::Refused) << c.main;
    EXPECT_NE(status_.str().find("refused"), std::string::npos) << status_.str();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));
}

TEST_F(Par2Repair, ASetThatNamesAFileOutsideTheDirectoryIsRefused) {
  fakePar2("touch ran");
  test::HandSet hand;
  hand.files = {{"../outside.bin", "data"}};
  test::write_file(dir_ / "evil.par2", hand.build());
  request_.main_par2 = "evil.par2";
  EXPECT_EQ(repair(), -1);
  EXPECT_EQ(result_.outcome, Par2RepairOutcome::Refused);
  EXPECT_NE(status_.str().find("outside the target directory"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));

  // Also when the bad name hides in another .par2 that par2 would load with a good main file
  // ("h.*.par2").
  hand.files = {{"a.bin", a_}};
  test::HandSet bad = hand;
  bad.files[0].name = "/tmp/x";
  // Same set id as the good main packet, a description under the good file's id.
  test::write_file(dir_ / "h.par2", hand.build());
  std::string desc = bad.description(bad.files[0]);
  desc.replace(0, 16, test::bytes(test::HandSet::file_id(hand.files[0])));
  test::write_file(dir_ / "h.x.vol0+1.par2",
                   test::make_packet(hand.set_id(), kPar2TypeFileDesc, desc));
  request_.main_par2 = "h.par2";
  EXPECT_EQ(repair(), -1);
  EXPECT_NE(result_.outcome, Par2RepairOutcome::Repaired);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));
}

TEST_F(Par2Repair, AHangingPar2IsBoundedByTheTimeoutAndByStop) {
  fakePar2("echo 'Loading: 50.0%'; exec sleep 60");
  request_.timeout = 1s;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(repair(), -1);
  EXPECT_EQ(result_.outcome, Par2RepairOutcome::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(status_.str().find("did not finish within 1 s"), std::string::npos);

  request_.timeout = 0s;
  start = std::chrono::steady_clock::now();
  request_.cancelled = [start] { return std::chrono::steady_clock::now() - start > 500ms; };
  EXPECT_EQ(repair(), -1);
  EXPECT_EQ(result_.outcome, Par2RepairOutcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Par2Repair, APar2ThatClaimsSuccessIsCheckedByOurVerifier) {
  fakePar2("echo 'Repair complete.'; exit 0");
  test::flip_byte(dir_ / "a.bin", 77);
  EXPECT_EQ(repair(), -1);
  EXPECT_EQ(result_.outcome, Par2RepairOutcome::Failed);
  EXPECT_NE(status_.str().find("par2 reported success but the files do not verify"),
            std::string::npos);

  fakePar2("exit 5");
  EXPECT_EQ(repair(), -1);
  EXPECT_EQ(result_.exit_code, 5);
  EXPECT_NE(status_.str().find("par2 ended with exit code 5"), std::string::npos);
}

TEST(Par2Cleanup, OnlyTheSetsFilesAndBackupsAndNeverThroughALink) {
  test::TempDir dir, outside;
  for (const char* name : {"s.par2", "s.vol0+1.par2", "S.vol1+2.PAR2", "other.par2", "a.bin",
                           "a.bin.1", "a.bin.12", "a.bin.01", "a.bin.001", "a.bin.x", "b.rar.2"}) {
    test::write_file(dir / name, "x");
  }
  test::write_file(outside / "keep.par2", "x");
  std::filesystem::create_symlink(outside / "keep.par2", dir / "s.vol9+9.par2");
  const auto list = list_par2_leftovers(dir.path().string(), "s", {"a.bin", "b.rar"});
  EXPECT_EQ(list, (std::vector<std::string>{"a.bin.1", "a.bin.12", "b.rar.2", "s.par2",
                                            "s.vol0+1.par2"}));
  BoundedText status(4096);
  EXPECT_EQ(remove_par2_leftovers(dir.path().string(), {"s.vol9+9.par2", "../x", "s.par2"}, status),
            -1);
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.par2"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "s.vol9+9.par2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "s.par2"));
}

}  // namespace
}  // namespace qel
