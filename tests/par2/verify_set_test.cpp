// Verification of sets made by par2, intact and damaged the ways a download damages them.
#include "par2/verify_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "par2/par2_fixture.h"
#include "par2/read_set.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

constexpr int kSlice = 4096;

class VerifySet : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = test::make_data(10 * kSlice + 100, 1);  // 11 slices, the last one short
    b_ = test::make_data(3 * kSlice, 2);
    test::write_file(dir_ / "a.bin", a_);
    test::write_file(dir_ / "b.bin", b_);
    ASSERT_TRUE(test::create_par2_set(dir_.path(), "s", {"a.bin", "b.bin"}, kSlice, 4, 1));
    BoundedText status(4096);
    ASSERT_EQ(read_par2_set({(dir_ / "s.par2").string(), (dir_ / "s.vol0+4.par2").string()}, set_,
                            status),
              0);
  }

  VerifyResult verify(const VerifyOptions& options = {}) {
    VerifyResult result;
    status_.clear();
    EXPECT_EQ(verify_set(set_, dir_.path().string(), options, result, status_), 0);
    return result;
  }

  const Par2FileVerdict& verdict(const VerifyResult& r, const std::string& name) {
    for (const auto& f : r.files) {
      if (f.name == name) return f;
    }
    throw std::runtime_error("no verdict for " + name);
  }

  test::TempDir dir_;
  std::string a_, b_;
  Par2Set set_;
  BoundedText status_{4096};
};

TEST_F(VerifySet, AnIntactSetIsReadOnceAndNeedsNothing) {
  std::vector<int> percents;
  VerifyOptions options;
  options.progress = [&percents](int p) { percents.push_back(p); };
  const VerifyResult r = verify(options);
  EXPECT_TRUE(r.all_intact());
  EXPECT_EQ(r.total_blocks, 14u);
  EXPECT_EQ(r.blocks_needed, 0u);
  EXPECT_EQ(r.recovery_blocks, 4u);
  EXPECT_EQ(r.bytes_read, a_.size() + b_.size());
  EXPECT_EQ(status_.str(), "");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(VerifySet, DamageIsCountedInBlocksAsPar2CountsIt) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    Par2FileState a_state;
    std::uint64_t a_missing;
  };
  const std::vector<Case> cases{
      {"one byte flipped", [&] { test::flip_byte(dir_ / "a.bin", 5000); }, Par2FileState::Damaged,
       1},
      {"bytes flipped in three slices",
       [&] {
         test::flip_byte(dir_ / "a.bin", 0);
         test::flip_byte(dir_ / "a.bin", 4 * kSlice + 7);
         test::flip_byte(dir_ / "a.bin", a_.size() - 1);  // the short last slice
       },
       Par2FileState::Damaged, 3},
      {"cut short", [&] { ::truncate((dir_ / "a.bin").c_str(), 5 * kSlice + 10); },
       Par2FileState::Damaged, 6},
      {"longer than it should be", [&] { test::write_file(dir_ / "a.bin", a_ + "tail"); },
       Par2FileState::Damaged, 0},
      {"deleted", [&] { std::filesystem::remove(dir_ / "a.bin"); }, Par2FileState::Missing, 11},
      {"a link in its place",
       [&] {
         std::filesystem::rename(dir_ / "a.bin", dir_ / "elsewhere");
         std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "a.bin");
         std::filesystem::rename(dir_ / "elsewhere", dir_.path().parent_path() / "qel-outside");
       },
       Par2FileState::Missing, 11},
  };
  for (const auto& c : cases) {
    test::write_file(dir_ / "a.bin", a_);
    std::filesystem::remove(dir_ / "a.bin");
    test::write_file(dir_ / "a.bin", a_);
    c.damage();
    const VerifyResult r = verify();
    const auto& va = verdict(r, "a.bin");
    EXPECT_EQ(va.state, c.a_state) << c.what;
    EXPECT_EQ(va.missing_blocks, c.a_missing) << c.what;
    EXPECT_EQ(va.good_blocks + va.missing_blocks, 11u) << c.what;
    EXPECT_EQ(verdict(r, "b.bin").state, Par2FileState::Intact) << c.what;
    EXPECT_EQ(r.blocks_needed, c.a_missing) << c.what;
    EXPECT_FALSE(status_.str().empty()) << c.what;
    // par2 agrees whether a repair is needed.
    EXPECT_EQ(test::par2_verify_exit_code(dir_.path(), "s.par2") == 0, r.all_intact()) << c.what;
    std::filesystem::remove(dir_.path().parent_path() / "qel-outside");
  }
}

TEST_F(VerifySet, AFileUnderAnObfuscatedNameIsFoundAndRenamedBack) {
  std::filesystem::rename(dir_ / "b.bin", dir_ / "8f3a9c0d1e2b");
  test::write_file(dir_ / "same-size-other-data", test::make_data(b_.size(), 9));
  VerifyResult r = verify();
  const auto& vb = verdict(r, "b.bin");
  EXPECT_EQ(vb.state, Par2FileState::Intact);
  EXPECT_EQ(vb.actual_name, "8f3a9c0d1e2b");
  EXPECT_TRUE(vb.renamed());
  EXPECT_TRUE(r.all_intact());
  EXPECT_NE(status_.str().find("b.bin found as 8f3a9c0d1e2b"), std::string::npos);

  EXPECT_EQ(rename_found_files(dir_.path().string(), r, status_), 1);
  EXPECT_EQ(test::read_file(dir_ / "b.bin"), b_);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "8f3a9c0d1e2b"));
  EXPECT_FALSE(verdict(r, "b.bin").renamed());
}

TEST_F(VerifySet, RenamingNeverReplacesAnExistingFile) {
  std::filesystem::rename(dir_ / "b.bin", dir_ / "x1");
  VerifyResult r = verify();
  test::write_file(dir_ / "b.bin", "arrived meanwhile");
  EXPECT_EQ(rename_found_files(dir_.path().string(), r, status_), 0);
  EXPECT_EQ(test::read_file(dir_ / "b.bin"), "arrived meanwhile");
  EXPECT_EQ(test::read_file(dir_ / "x1"), b_);
  EXPECT_NE(status_.str().find("cannot rename x1 to b.bin"), std::string::npos);
}

TEST_F(VerifySet, HashesTakenWhileWritingMeanNothingIsReadAgain) {
  KnownHashes known;
  for (const auto& [name, data] : {std::pair{"a.bin", a_}, std::pair{"b.bin", b_}}) {
    StreamHasher h;
    for (std::size_t at = 0; at < data.size(); at += 1000) {
      h.write_at(at, data.data() + at, std::min<std::size_t>(1000, data.size() - at));
    }
    known.add(name, *h.finish());
  }
  VerifyOptions options;
  options.known = &known;
  VerifyResult r = verify(options);
  EXPECT_TRUE(r.all_intact());
  EXPECT_EQ(r.bytes_read, 0u);
  EXPECT_TRUE(verdict(r, "a.bin").from_known_hash);

  // A hash whose length no longer fits the file is not used.
  ::truncate((dir_ / "b.bin").c_str(), kSlice);
  r = verify(options);
  EXPECT_EQ(verdict(r, "b.bin").state, Par2FileState::Damaged);
  EXPECT_EQ(verdict(r, "b.bin").missing_blocks, 2u);

  // A hash that disagrees sends the file to the slice check.
  Par2FileHash wrong = *known.find("a.bin");
  wrong.md5_full[0] ^= 1;
  known.add("a.bin", wrong);
  r = verify(options);
  EXPECT_EQ(verdict(r, "a.bin").state, Par2FileState::Damaged);
  EXPECT_EQ(verdict(r, "a.bin").missing_blocks, 0u);
}

TEST_F(VerifySet, StopsWhenCancelledAndRefusesAMissingDirectory) {
  VerifyOptions options;
  options.cancelled = [] { return true; };
  VerifyResult r;
  EXPECT_EQ(verify_set(set_, dir_.path().string(), options, r, status_), -1);
  EXPECT_NE(status_.str().find("stopped"), std::string::npos);
  EXPECT_EQ(verify_set(set_, (dir_ / "nope").string(), {}, r, status_), -1);
}

TEST(StreamHasher, MatchesWholeFileHashesAndGivesUpOnGaps) {
  const std::string data = test::make_data(40000, 5);
  StreamHasher h;
  h.append(data.data(), 10);
  h.append(data.data() + 10, 16380);  // across the 16k boundary
  h.append(data.data() + 16390, data.size() - 16390);
  const auto hash = h.finish();
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->length, data.size());
  EXPECT_EQ(hash->md5_full, md5Of(data.data(), data.size()));
  EXPECT_EQ(hash->md5_16k, md5Of(data.data(), 16384));

  h.write_at(0, data.data(), 100);
  h.write_at(200, data.data() + 200, 100);  // a gap
  h.write_at(100, data.data() + 100, 100);
  EXPECT_FALSE(h.valid());
  EXPECT_FALSE(h.finish());
  EXPECT_TRUE(h.valid());  // starts over

  h.append("ab", 2);
  const auto small = h.finish();
  EXPECT_EQ(small->md5_16k, md5Of("ab", 2));
}

}  // namespace
}  // namespace qel
