// qel-cli end to end against the real test news server, after the downloads: a set posted with
// PAR2 files made by the par2 program and some articles damaged or left out comes out byte for
// byte, with only the recovery volumes the repair needs fetched; a set damaged beyond its
// recovery data ends with exit status 3 and no file under its good name that is not good; a
// split 7z set listed in an NZB is repaired and unpacked.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGroup = "qel.test.post";

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
         "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// One test's posting: its files (names start with a token of its own, so that a scan of the
// shared group selects them alone), made in `source`.
class PostedSet : public ::testing::Test {
 protected:
  void SetUp() override { token_ = "p" + unique_token() + std::to_string(counter_++); }

  std::string name(const std::string& rest) const { return token_ + rest; }

  void make_file(const std::string& file, std::size_t size, std::uint32_t seed) {
    write_file(source_ / file, seeded_bytes(size, seed));
  }

  // par2 create in the source directory: 10000-byte blocks, `recovery` blocks in volumes of
  // 2, 4, 6 ... blocks (one volume for fewer than 6).
  void make_par2(const std::string& base, const std::vector<std::string>& files, int recovery) {
    std::vector<std::string> argv = {"par2",
                                     "create",
                                     "-q",
                                     "-q",
                                     "-s10000",
                                     "-c" + std::to_string(recovery),
                                     recovery >= 6 ? "-n3" : "-n1",
                                     "-B" + source_.path().string(),
                                     (source_ / (base + ".par2")).string(),
                                     "--"};
    for (const auto& f : files) argv.push_back((source_ / f).string());
    const ProcessResult r = run_process(argv, 60s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
  }

  // Posts every file of the source directory; `extra` for the poster (--damage, --leave-out,
  // --nzb).
  void post_all(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        "python3",     std::string(kInn2ScriptDir) + "/post-yenc-files.py",
        "-p",          std::to_string(kInn2Port),
        "-g",          kGroup,
        "-t",          token_,
        "--part-size", "40000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const auto& f : file_names(source_.path())) argv.push_back((source_ / f).string());
    const ProcessResult r = run_process(argv, 60s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
  }

  std::vector<std::string> cli_args() const {
    return {QEL_CLI_PATH,
            "--settings",
            (settings_ / "qel.ini").string(),
            "--server",
            "127.0.0.1:" + std::to_string(kInn2Port),
            "--target",
            target_.path().string(),
            "--level",
            "1",
            "--reconnect-attempts",
            "1",
            "--reconnect-wait",
            "0"};
  }

  // A scan of the group, this test's files alone (.jpg and .par2).
  ProcessResult run_scan(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = cli_args();
    args.insert(args.end(), {"--group", kGroup, "--all", "--types", "jpg", "--set",
                             "ZEDE/user_suf_1=.par2", "--select", "*" + token_ + "*"});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_process(args, 60s);
  }

  bool same_as_source(const std::string& file) const {
    return fs::exists(target_ / file) && read_file(target_ / file) == read_file(source_ / file);
  }

  static inline int counter_ = 0;
  std::string token_;
  TempDir source_;
  TempDir settings_;
  TempDir target_;
};

TEST_F(PostedSet, DamagedArticleRepairedWithTheFewestRecoveryVolumes) {
  const std::string a = name("a.jpg"), b = name("b.jpg"), base = name("set");
  make_file(a, 150000, 1);
  make_file(b, 90000, 2);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a, b}, 12));
  // Volumes of 2, 4 and 6 blocks; one damaged part of a is 4 blocks.
  ASSERT_TRUE(fs::exists(source_ / (base + ".vol06+6.par2")));
  ASSERT_NO_FATAL_FAILURE(post_all({"--damage", a + ":2"}));

  const ProcessResult r = run_scan();
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source(a));
  EXPECT_TRUE(same_as_source(b));
  // The index (here the smallest volume) came with the files; of the rest only the volume of
  // 4 blocks: 4 missing, 2 at hand.
  EXPECT_TRUE(contains(r.out, "2 PAR2 recovery volumes held back until a repair needs them"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "4 of 24 blocks missing, 2 recovery blocks at hand")) << r.out;
  EXPECT_TRUE(contains(r.out, "fetching 1 recovery volumes with 4 blocks")) << r.out;
  EXPECT_TRUE(contains(r.out, "4 recovery blocks fetched")) << r.out;
  EXPECT_TRUE(contains(r.out, base + ".vol02+4.par2")) << r.out;
  EXPECT_FALSE(contains(r.out, "Creating \"" + (target_ / (base + ".vol06+6.par2")).string()))
      << "never fetched\n"
      << r.out;
  EXPECT_TRUE(contains(r.out, ":  Download completed, duration ")) << r.out;
  // Nothing left but the files and the log: no .bogus, no .par2.
  EXPECT_EQ(file_names(target_.path()), (std::set<std::string>{a, b, "dadezar.txt"}));
}

TEST_F(PostedSet, DamagedOutputStaysForTheRepairWhenPartialFilesAreDeleted) {
  const std::string a = name("a.jpg"), b = name("b.jpg"), base = name("set");
  make_file(a, 150000, 11);
  make_file(b, 90000, 12);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a, b}, 12));
  ASSERT_NO_FATAL_FAILURE(post_all({"--damage", a + ":2"}));

  const ProcessResult r = run_scan({"--delete-failed"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source(a));
  // Its good blocks were used: 4 blocks missing, not all 15 of the file.
  EXPECT_TRUE(contains(r.out, "4 of 24 blocks missing")) << r.out;
  EXPECT_EQ(file_names(target_.path()), (std::set<std::string>{a, b, "dadezar.txt"}));
}

TEST_F(PostedSet, TooMuchDamageWithPartialFilesDeletedLeavesNothingOfTheBadFile) {
  const std::string a = name("a.jpg"), base = name("set");
  make_file(a, 150000, 13);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a}, 2));
  ASSERT_NO_FATAL_FAILURE(post_all({"--damage", a + ":1", "--damage", a + ":3"}));

  const ProcessResult r = run_scan({"--delete-failed"});
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_TRUE(contains(r.out, "blocks short")) << r.out;
  EXPECT_FALSE(fs::exists(target_ / a));
  EXPECT_FALSE(fs::exists(target_ / (a + ".bogus"))) << r.out;
}

TEST_F(PostedSet, VolumeThatCannotBeFetchedIsReportedAndALargerOneServes) {
  const std::string a = name("a.jpg"), base = name("set");
  make_file(a, 150000, 14);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a}, 12));
  // The volume of 4 blocks would do, but one of its articles never reached the server (the
  // NZB still lists it).
  const fs::path nzb = settings_ / "set.nzb";
  ASSERT_NO_FATAL_FAILURE(post_all(
      {"--damage", a + ":2", "--leave-out", base + ".vol02+4.par2:1", "--nzb", nzb.string()}));

  std::vector<std::string> args = cli_args();
  args.insert(args.end(), {"--nzb", nzb.string()});
  const ProcessResult r = run_process(args, 60s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source(a));
  EXPECT_TRUE(contains(r.out, "recovery volume " + base +
                                  ".vol02+4.par2 was needed but could "
                                  "not be fetched"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "repaired")) << r.out;
  // Not a failed file of the run: nothing of it stays.
  EXPECT_EQ(file_names(target_.path()), (std::set<std::string>{a, "dadezar.txt"}));
}

TEST_F(PostedSet, ScannedRunFindsThePar2OfItsFilesByItself) {
  const std::string a = name("a.jpg"), other = name("other.bin");
  make_file(a, 150000, 15);
  make_file(other, 30000, 16);
  ASSERT_NO_FATAL_FAILURE(make_par2(a, {a}, 12));
  ASSERT_NO_FATAL_FAILURE(make_par2(other, {other}, 2));
  ASSERT_NO_FATAL_FAILURE(post_all({"--damage", a + ":2"}));

  // No .par2 among the wanted types.
  std::vector<std::string> args = cli_args();
  args.insert(args.end(),
              {"--group", kGroup, "--all", "--types", "jpg", "--select", "*" + token_ + "*"});
  const ProcessResult r = run_process(args, 60s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source(a));
  EXPECT_TRUE(contains(r.out, "repaired")) << r.out;
  EXPECT_TRUE(contains(r.out, ".par2 files of no wanted file left out")) << r.out;
  EXPECT_EQ(file_names(target_.path()), (std::set<std::string>{a, "dadezar.txt"}));
}

TEST_F(PostedSet, NzbNameOtherThanTheArticlesNameIsRepairedAndNotAFailure) {
  const std::string a = name("a.jpg"), base = name("set");
  make_file(a, 150000, 17);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a}, 12));
  const fs::path nzb = settings_ / "set.nzb";
  // A part missing on the server: the entry fails by the NZB's name for it.
  ASSERT_NO_FATAL_FAILURE(post_all({"--leave-out", a + ":2", "--nzb", nzb.string()}));
  // The NZB calls the file something else than its articles' yEnc name.
  std::string text = read_file(nzb);
  const std::string quoted = "\"" + a + "\" yEnc";
  const std::size_t at = text.find(quoted);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, quoted.size(), "\"" + name("holiday-photo.jpg") + "\" yEnc");
  write_file(nzb, text);

  std::vector<std::string> args = cli_args();
  args.insert(args.end(), {"--nzb", nzb.string()});
  const ProcessResult r = run_process(args, 60s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source(a));
  EXPECT_TRUE(contains(r.out, "repaired")) << r.out;
  EXPECT_FALSE(fs::exists(target_ / name("holiday-photo.jpg")));
}

TEST_F(PostedSet, IntactSetFetchesNoVolumeAndKeepsPar2WhenAsked) {
  const std::string a = name("a.jpg"), base = name("set");
  make_file(a, 120000, 3);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a}, 12));
  ASSERT_NO_FATAL_FAILURE(post_all({}));

  const ProcessResult r = run_scan({"--keep-par2"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source(a));
  EXPECT_TRUE(contains(r.out, ": all 1 files intact")) << r.out;
  EXPECT_FALSE(contains(r.out, "fetching")) << r.out;
  EXPECT_TRUE(fs::exists(target_ / (base + ".vol00+2.par2"))) << r.out;
}

TEST_F(PostedSet, TooMuchDamageEndsWithExitThreeAndNoBadFileUnderItsName) {
  const std::string a = name("a.jpg"), b = name("b.jpg"), base = name("set");
  make_file(a, 150000, 4);
  make_file(b, 90000, 5);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a, b}, 4));
  // 12 blocks lost, 4 recovery blocks in all.
  ASSERT_NO_FATAL_FAILURE(
      post_all({"--damage", a + ":1", "--damage", a + ":3", "--damage", b + ":2"}));

  const ProcessResult r = run_scan();
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_TRUE(contains(r.out, "cannot be repaired")) << r.out;
  EXPECT_TRUE(contains(r.out, "blocks short")) << r.out;
  EXPECT_TRUE(contains(r.out, "Download ended with errors")) << r.out;
  for (const auto& f : file_names(target_.path())) {
    if (f == a || f == b) {
      EXPECT_TRUE(same_as_source(f)) << f << " is not good";
    }
  }
  // The damaged data stays aside for the user.
  EXPECT_TRUE(fs::exists(target_ / (a + ".bogus")));
}

TEST_F(PostedSet, NoPar2LeavesTheDamagedFileAsideWithExitThree) {
  const std::string a = name("a.jpg"), base = name("set");
  make_file(a, 120000, 6);
  ASSERT_NO_FATAL_FAILURE(make_par2(base, {a}, 12));
  ASSERT_NO_FATAL_FAILURE(post_all({"--damage", a + ":1"}));

  const ProcessResult r = run_scan({"--no-par2"});
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_FALSE(contains(r.out, "held back")) << r.out;
  EXPECT_FALSE(fs::exists(target_ / a));
  EXPECT_TRUE(fs::exists(target_ / (a + ".bogus")));
}

TEST_F(PostedSet, SplitSevenZipFromAnNzbIsRepairedAndUnpacked) {
  // The content, packed stored into 50 KB volumes by 7-Zip, with PAR2 over the volumes.
  TempDir content;
  const std::string inner = name("inner.bin");
  write_file(content / inner, seeded_bytes(140000, 7));
  const std::string archive = name("pack.7z");
  const ProcessResult packed =
      run_process({"7zz", "a", "-bd", "-v50k", "-mx0", (source_ / archive).string(),
                   (content / inner).string()},
                  60s);
  ASSERT_EQ(packed.exit_code, 0) << describe(packed);
  std::vector<std::string> volumes;
  for (const auto& f : file_names(source_.path())) volumes.push_back(f);
  ASSERT_GE(volumes.size(), 3u);
  const std::string base = name("pack");
  ASSERT_NO_FATAL_FAILURE(make_par2(base, volumes, 12));
  // The second volume's first article never reaches the server; the NZB still lists it.
  const fs::path nzb = settings_ / "set.nzb";
  ASSERT_NO_FATAL_FAILURE(post_all({"--leave-out", volumes[1] + ":1", "--nzb", nzb.string()}));

  std::vector<std::string> args = cli_args();
  args.insert(args.end(), {"--nzb", nzb.string()});
  const ProcessResult r = run_process(args, 60s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "repaired")) << r.out;
  EXPECT_TRUE(contains(r.out, "fetching")) << r.out;
  EXPECT_TRUE(contains(r.out, "archive sets: 1 unpacked, 0 failed")) << r.out;
  for (const auto& v : volumes) EXPECT_TRUE(same_as_source(v)) << v;
  ASSERT_TRUE(fs::exists(target_ / inner)) << r.out;
  EXPECT_TRUE(read_file(target_ / inner) == read_file(content / inner));
}

TEST_F(PostedSet, SplitSevenZipWithTooLittleRecoveryIsNotUnpacked) {
  TempDir content;
  const std::string inner = name("inner.bin");
  write_file(content / inner, seeded_bytes(140000, 8));
  const std::string archive = name("pack.7z");
  const ProcessResult packed =
      run_process({"7zz", "a", "-bd", "-v50k", "-mx0", (source_ / archive).string(),
                   (content / inner).string()},
                  60s);
  ASSERT_EQ(packed.exit_code, 0) << describe(packed);
  std::vector<std::string> volumes;
  for (const auto& f : file_names(source_.path())) volumes.push_back(f);
  ASSERT_NO_FATAL_FAILURE(make_par2(name("pack"), volumes, 2));
  const fs::path nzb = settings_ / "set.nzb";
  ASSERT_NO_FATAL_FAILURE(post_all({"--leave-out", volumes[1] + ":1", "--nzb", nzb.string()}));

  std::vector<std::string> args = cli_args();
  args.insert(args.end(), {"--nzb", nzb.string()});
  const ProcessResult r = run_process(args, 60s);
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_TRUE(contains(r.out, "not unpacked")) << r.out;
  EXPECT_FALSE(fs::exists(target_ / inner));
  EXPECT_FALSE(fs::exists(target_ / volumes[1]));
  EXPECT_TRUE(same_as_source(volumes[0]));
}

TEST_F(PostedSet, PasswordOfTheNzbOpensAnEncryptedZip) {
  TempDir content;
  const std::string inner = name("secret.bin");
  write_file(content / inner, seeded_bytes(30000, 9));
  const std::string archive = name("locked.zip");
  const ProcessResult packed =
      run_process({"zip", "-q", "-j", "-P", "open sesame", (source_ / archive).string(),
                   (content / inner).string()},
                  60s);
  ASSERT_EQ(packed.exit_code, 0) << describe(packed);
  const fs::path nzb = settings_ / "set.nzb";
  ASSERT_NO_FATAL_FAILURE(post_all({"--nzb", nzb.string(), "--password", "open sesame"}));

  std::vector<std::string> args = cli_args();
  args.insert(args.end(), {"--nzb", nzb.string(), "--delete-archives"});
  const ProcessResult r = run_process(args, 60s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  ASSERT_TRUE(fs::exists(target_ / inner)) << r.out;
  EXPECT_TRUE(read_file(target_ / inner) == read_file(content / inner));
  EXPECT_FALSE(fs::exists(target_ / archive)) << "deleted after a good unpack";
  EXPECT_FALSE(contains(r.out + r.err + read_file(target_ / "dadezar.txt"), "open sesame"));
}

}  // namespace
}  // namespace qel::test
