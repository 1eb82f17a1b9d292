// The post-download stage over a target directory, with a fake run: sets made by the real par2
// program, files "downloaded" by copying them in, held-back volumes fetched from a store.
#include "postprocess/post_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "par2/par2_fixture.h"
#include "par2/par2_names.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
constexpr int kSlice = 4096;

TEST(Par2VolumesToHold, AllButTheIndexOfEachSet) {
  const std::vector<std::string> names = {
      "a.vol03+04.par2", "a.par2",          "a.vol00+01.par2", "a.bin",
      "b.vol07+08.par2", "b.vol00+02.par2", "c.vol00+01.par2", "",
  };
  // a: the plain .par2 is the index; b: no plain one, its smallest volume; c: its only volume.
  const std::vector<bool> want = {true, false, true, false, true, false, false, false};
  EXPECT_EQ(par2_volumes_to_hold(names), want);
}

TEST(Par2OfWantedSets, OnlyTheSetsOfWantedFiles) {
  const std::vector<std::string> names = {
      "Movie.part01.rar",
      "movie.par2",
      "movie.vol00+01.par2",
      "a.jpg",
      "a.jpg.par2",
      "a.par2",
      "ab.par2",
      "other.par2",
      "movie2.par2",
      "Movie.part01.rar.vol03+04.par2",
  };
  // By set base: the wanted name itself, or its start before a dot, in any case.
  const std::vector<bool> want = {true, true, true, true, true, true, false, false, false, true};
  EXPECT_EQ(par2_of_wanted_sets(names), want);
  EXPECT_EQ(par2_of_wanted_sets({"x.par2", ""}), (std::vector<bool>{false, true}));
}

TEST(MovedAsideFrom, TheNamesTheFailedFileRuleGives) {
  const struct {
    const char* moved;
    const char* name;
    bool want;
  } cases[] = {
      {"x.bin.bogus", "x.bin", true},
      {"x.bin.3.bogus", "x.bin", true},
      {"x.bin.03.bogus", "x.bin", false},
      {"x.bin.a.bogus", "x.bin", false},
      {"x.bin", "x.bin", false},
      {"x.bin.bogus", "x.bi", false},
      {".bogus", "", false},
      {"y.bin.bogus", "x.bin", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(moved_aside_from(c.moved, c.name), c.want) << c.moved << " / " << c.name;
  }
}

class PostDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::par2_program().empty()) GTEST_SKIP() << "par2 not installed";
    a_ = test::make_data(20 * kSlice + 123, 1);
    b_ = test::make_data(5 * kSlice, 2);
    test::write_file(store_ / "a.bin", a_);
    test::write_file(store_ / "b.bin", b_);
    // 12 recovery blocks in volumes of growing size.
    ASSERT_TRUE(test::create_par2_set(store_.path(), "s", {"a.bin", "b.bin"}, kSlice, 12, 3));
    for (const auto& e : fs::directory_iterator(store_.path())) {
      const std::string name = e.path().filename().string();
      const auto parsed = parse_par2_file_name(name);
      if (parsed && parsed->is_volume) volumes_.push_back(name);
    }
    std::sort(volumes_.begin(), volumes_.end());
    ASSERT_EQ(volumes_.size(), 3u);
    options_.directory = target_.path().string();

    host_.say = [this](std::string_view line) { log_ += line; };
    host_.progress = [this](std::string_view, int percent) { percents_.push_back(percent); };
    host_.cancelled = [this] { return cancel_; };
    host_.fetch = [this](const std::vector<std::string>& names) {
      fetched_.insert(fetched_.end(), names.begin(), names.end());
      for (const auto& n : names) download(n);
      return names;
    };
    host_.set_aside = [this](const std::string& name) {
      set_aside_.push_back(name);
      fs::rename(target_ / name, target_ / (name + ".bogus"));
    };
  }

  void download(const std::string& name) {
    fs::copy_file(store_ / name, target_ / name);
    produced_.push_back(name);
  }
  // A file the run found corrupt: its good parts, moved aside.
  void download_aside(const std::string& name, std::uint64_t hole_at, std::uint64_t hole) {
    std::string data = test::read_file(store_ / name);
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(hole_at), hole, '\0');
    test::write_file(target_ / (name + ".bogus"), data);
    produced_.push_back(name + ".bogus");
  }

  int run() { return run_post_download(options_, produced_, volumes_, host_, result_); }

  bool has(const std::string& text) const { return log_.find(text) != std::string::npos; }
  std::set<std::string> target_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(target_.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  test::TempDir store_, target_;
  std::string a_, b_;
  std::vector<std::string> volumes_, produced_, fetched_, set_aside_;
  PostDownloadOptions options_;
  PostDownloadHost host_;
  PostDownloadResult result_;
  std::string log_;
  std::vector<int> percents_;
  bool cancel_ = false;
};

TEST_F(PostDownload, IntactSetReadsNoVolumeAndLeavesOnlyTheFiles) {
  download("a.bin");
  download("b.bin");
  download("s.par2");
  test::write_file(target_ / "user.par2", "not the run's");
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(result_.sets_intact, 1);
  EXPECT_TRUE(fetched_.empty());
  EXPECT_EQ(std::set<std::string>(result_.good.begin(), result_.good.end()),
            (std::set<std::string>{"a.bin", "b.bin"}));
  EXPECT_EQ(target_files(), (std::set<std::string>{"a.bin", "b.bin", "user.par2"}));
  EXPECT_FALSE(percents_.empty());
}

TEST_F(PostDownload, MovedAsideFileIsRepairedFromTheFewestVolumes) {
  download("a.bin");
  download_aside("b.bin", kSlice, 2 * kSlice);  // 2 blocks lost, 3 good
  download("s.par2");
  options_.keep_par2 = false;
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(result_.sets_repaired, 1);
  // 2 blocks needed: the smallest volume that holds 2 or more.
  ASSERT_EQ(fetched_.size(), 1u) << log_;
  EXPECT_GE(parse_par2_file_name(fetched_[0])->block_count, 2u);
  EXPECT_TRUE(has("2 of 26 blocks missing, 0 recovery blocks at hand")) << log_;
  EXPECT_TRUE(has("recovery blocks fetched")) << log_;
  EXPECT_EQ(test::read_file(target_ / "b.bin"), b_);
  // No .bogus, no .par2, no backup left.
  EXPECT_EQ(target_files(), (std::set<std::string>{"a.bin", "b.bin"}));
  EXPECT_TRUE(std::find(result_.good.begin(), result_.good.end(), "b.bin") != result_.good.end());
}

TEST_F(PostDownload, VolumeThatCannotBeFetchedIsReportedAndOthersAreTried) {
  download("a.bin");
  download_aside("b.bin", kSlice, 2 * kSlice);
  download("s.par2");
  std::string lost;
  host_.fetch = [&](const std::vector<std::string>& names) {
    fetched_.insert(fetched_.end(), names.begin(), names.end());
    // The first volume asked for never comes; the rest do.
    std::vector<std::string> made;
    for (const auto& n : names) {
      if (lost.empty()) {
        lost = n;
        continue;
      }
      download(n);
      made.push_back(n);
    }
    return made;
  };
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(result_.sets_repaired, 1);
  EXPECT_TRUE(has("recovery volume " + lost + " was needed but could not be fetched")) << log_;
  EXPECT_GE(fetched_.size(), 2u) << log_;
  EXPECT_EQ(test::read_file(target_ / "b.bin"), b_);
}

TEST_F(PostDownload, TooMuchDamageSetsTheBadFileAsideAndFetchesNothing) {
  download("b.bin");
  download("s.par2");
  test::write_file(target_ / "a.bin", std::string(a_.size(), 'x'));  // 21 blocks bad
  produced_.push_back("a.bin");
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(result_.sets_failed, 1);
  EXPECT_TRUE(fetched_.empty()) << "12 blocks cannot cover 21";
  EXPECT_TRUE(has("cannot be repaired: 21 blocks short")) << log_;
  EXPECT_EQ(set_aside_, std::vector<std::string>{"a.bin"});
  EXPECT_EQ(result_.damaged, std::vector<std::string>{"a.bin"});
  EXPECT_FALSE(fs::exists(target_ / "a.bin"));
  EXPECT_TRUE(fs::exists(target_ / "s.par2")) << "kept for the user";
}

TEST_F(PostDownload, WithoutThePar2ProgramTheFilesStayAsDownloaded) {
  download("a.bin");
  download_aside("b.bin", 0, kSlice);
  download("s.par2");
  options_.par2_search_path = (store_ / "no-such-dir").string();
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(has("par2 program not found")) << log_;
  EXPECT_TRUE(has("the files stay as downloaded")) << log_;
  EXPECT_TRUE(fs::exists(target_ / "b.bin.bogus"));
  EXPECT_FALSE(fs::exists(target_ / "b.bin"));
  EXPECT_EQ(result_.damaged, std::vector<std::string>{"b.bin"});
}

TEST_F(PostDownload, StopEndsTheStage) {
  download("a.bin");
  download("b.bin");
  download("s.par2");
  cancel_ = true;
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(result_.cancelled);
  EXPECT_TRUE(fs::exists(target_ / "s.par2"));
}

TEST_F(PostDownload, RenamedFileOfTheRunGetsItsNameBackOthersAreLeftAlone) {
  download("s.par2");
  fs::copy_file(store_ / "a.bin", target_ / "x1.dat");
  produced_.push_back("x1.dat");
  fs::copy_file(store_ / "b.bin", target_ / "users-own.dat");  // was there before the run
  options_.par2_search_path = (store_ / "no-such-dir").string();
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(test::read_file(target_ / "a.bin"), a_);
  EXPECT_FALSE(fs::exists(target_ / "x1.dat"));
  EXPECT_TRUE(fs::exists(target_ / "users-own.dat"));
  EXPECT_TRUE(has("users-own.dat is not a file of this run, left alone")) << log_;
}

TEST_F(PostDownload, ArchivesOfTheRunAreUnpackedUnlessDamaged) {
  test::TempDir content;
  test::write_file(content / "inside.txt", "the content\n");
  const auto zip = [&](const std::string& name) {
    const std::string cmd = "cd '" + content.path().string() + "' && zip -q '" +
                            (target_ / name).string() + "' inside.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  zip("good.zip");
  produced_.push_back("good.zip");
  options_.par2 = false;
  options_.delete_archives = true;
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(result_.archives_unpacked, 1);
  EXPECT_EQ(test::read_file(target_ / "inside.txt"), "the content\n");
  EXPECT_FALSE(fs::exists(target_ / "good.zip"));

  // A zip that was in the target before the run is not the run's: never touched.
  fs::remove(target_ / "inside.txt");
  zip("old.zip");
  produced_.clear();
  ASSERT_EQ(run(), 0) << log_;
  EXPECT_EQ(result_.archives_unpacked, 0);
  EXPECT_FALSE(fs::exists(target_ / "inside.txt"));
}

}  // namespace
}  // namespace qel
