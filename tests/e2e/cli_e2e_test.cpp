// qel-cli end to end against the real test news server: the posted fixtures (uuencode, yEnc
// single and multi-part, MIME) come out byte for byte, the run log and the header cache are
// written, a second run skips what is there, login works, split pieces are joined, and the exit
// codes tell a script what happened.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr const char* kFixtureGroup = "alt.binaries.test";
constexpr const char* kFixtureTypes = "jpg,mp3,zip,avi,.pdf";
constexpr const char* kBanner =
    ":  Qel Version 1.14 download started as of Feb 20 2006 14:49:49\r\n";
constexpr const char* kCacheFile = "~~~QEL_CACHE_127.0.0.1_alt.binaries.test";

// The directories of one qel-cli run, each fresh: the settings file (never the user's), the
// target and the header cache.
struct RunDirs {
  TempDir settings;
  TempDir target;
  TempDir cache;
};

std::vector<std::string> cli_args(const RunDirs& dirs, int port, const std::string& group) {
  return {QEL_CLI_PATH,
          "--settings",
          (dirs.settings / "qel.ini").string(),
          "--server",
          "127.0.0.1:" + std::to_string(port),
          "--group",
          group,
          "--target",
          dirs.target.path().string(),
          "--cache-dir",
          dirs.cache.path().string(),
          "--all",
          "--level",
          "2",
          "--reconnect-attempts",
          "1",
          "--reconnect-wait",
          "0"};
}

std::vector<std::string> fixture_args(const RunDirs& dirs) {
  auto args = cli_args(dirs, kInn2Port, kFixtureGroup);
  args.insert(args.end(), {"--types", kFixtureTypes});
  return args;
}

ProcessResult run_cli(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
  args.insert(args.end(), extra.begin(), extra.end());
  return run_process(args, 20s);
}

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
         "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

fs::path fixture_files() {
  return fs::path(kInn2Fixtures) / "files";
}

// Regular files of a directory, by name.
std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  }
  return names;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> lines_containing(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (auto& line : lines_of(text)) {
    if (contains(line, part)) found.push_back(std::move(line));
  }
  return found;
}

// The fixture files every complete run must write: the originals, except big.avi, which is
// posted as yEnc pieces that decode to the names their begin lines give.
std::set<std::string> expected_outputs() {
  std::set<std::string> names = file_names(fixture_files());
  names.erase("big.avi");
  return names;
}

class FixtureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fixture_files())) << "no fixtures under " << kInn2Fixtures;
    first_ = run_cli(fixture_args(dirs_));
    ASSERT_EQ(first_.exit_code, 0) << describe(first_);
  }

  RunDirs dirs_;
  ProcessResult first_;
};

TEST_F(FixtureRun, EveryCompleteFileIsDownloadedByteIdentical) {
  std::set<std::string> wanted = expected_outputs();
  ASSERT_EQ(wanted.size(), 6u);
  for (const auto& name : wanted) {
    SCOPED_TRACE(name);
    const fs::path got = dirs_.target / name;
    ASSERT_TRUE(fs::exists(got)) << describe(first_);
    EXPECT_TRUE(read_file(got) == read_file(fixture_files() / name)) << "bytes differ";
  }
  // The two yEnc pieces together are the original.
  EXPECT_TRUE(read_file(dirs_.target / "big.avi.001") + read_file(dirs_.target / "big.avi.002") ==
              read_file(fixture_files() / "big.avi"));

  // Nothing else but the run log.
  wanted.insert("dadezar.txt");
  EXPECT_EQ(file_names(dirs_.target.path()), wanted);
}

TEST_F(FixtureRun, RunLogHoldsBannerAndSummary) {
  const std::string log = read_file(dirs_.target / "dadezar.txt");
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(contains(log, kBanner)) << log;
  EXPECT_TRUE(contains(log, "Processing Newsgroups: alt.binaries.test;\r\n"));
  EXPECT_TRUE(contains(
      log, "Connecting to server '127.0.0.1' on port " + std::to_string(kInn2Port) + "\r\n"));
  EXPECT_TRUE(contains(log, "Process all articles\r\n"));
  EXPECT_TRUE(contains(log, "Target Directory" + dirs_.target.path().string() + "\r\n"));
  EXPECT_TRUE(contains(log, "Found 6 files to download\r\n"));
  const auto summary = lines_containing(log, ":  Download completed, duration ");
  ASSERT_EQ(summary.size(), 1u) << log;
  EXPECT_EQ(summary[0].find(":  Download completed"), 24u) << "after the time stamp";
  EXPECT_TRUE(contains(summary[0], " bytes of news articles downloaded at average "));
  EXPECT_TRUE(log.ends_with("Kbps.\r\n"));
  // The status window's start line stays out of the file; stdout has it.
  EXPECT_FALSE(contains(log, "Download started\r\n"));
  EXPECT_TRUE(contains(first_.out, ":  Download started\n"));
  // Level 2 logs the listing command.
  const GroupInfo group = group_info(kInn2Port, kFixtureGroup);
  EXPECT_TRUE(contains(log, "xover " + std::to_string(group.first) + "-")) << log;
}

TEST_F(FixtureRun, HeaderCacheHoldsOneRecordPerHeader) {
  const fs::path cache = dirs_.cache / kCacheFile;
  ASSERT_TRUE(fs::exists(cache));
  const std::string text = read_file(cache);
  const GroupInfo group = group_info(kInn2Port, kFixtureGroup);
  ASSERT_GT(group.count, 0);
  // One "number <message-id> lines subject" record per article, in article order.
  std::vector<std::int64_t> numbers;
  for (const auto& line : lines_of(text)) {
    char id[512];
    long long number = 0, lines = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld %511s %lld", &number, id, &lines), 3) << line;
    EXPECT_EQ(id[0], '<');
    numbers.push_back(number);
  }
  ASSERT_EQ(static_cast<std::int64_t>(numbers.size()), group.count);
  EXPECT_EQ(numbers.front(), group.first);
  EXPECT_EQ(numbers.back(), group.last);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_TRUE(contains(text, " My Holiday - Beach.jpg (1/3)\r\n"));
  EXPECT_TRUE(contains(first_.out, std::to_string(group.count) +
                                       " message headers cached for group alt.binaries.test\n"));
}

TEST_F(FixtureRun, SecondRunSkipsExistingFilesAndUsesTheCache) {
  const std::string before = read_file(dirs_.target / "song.mp3");
  const ProcessResult second = run_cli(fixture_args(dirs_));
  ASSERT_FALSE(second.timed_out) << describe(second);
  ASSERT_TRUE(second.exit_code == 0 || second.exit_code == 3) << describe(second);
  const std::string log = read_file(dirs_.target / "dadezar.txt");
  const std::string target = dirs_.target.path().string();
  const GroupInfo group = group_info(kInn2Port, kFixtureGroup);

  for (const std::string& message : std::vector<std::string>{
           "Parsing Cached headers\r\n",
           std::to_string(group.count) + " cached headers parsed\r\n",
           "Output file '" + target + "/Beach.jpg' already exists, will skip all related parts\r\n",
           "Output file '" + target +
               "/big.avi.001' already exists, will skip all related parts\r\n",
           "Output file '" + target +
               "/big.avi.002' already exists, will skip all related parts\r\n",
           std::string("file song.mp3 skipped, already exists\r\n"),
           std::string("File photos.zip already exists"),
           std::string("File notes.pdf already exists"),
           std::string("  status:        Ignored\r\n"),
       }) {
    EXPECT_TRUE(contains(log, message)) << "missing: " << message << "\n" << log;
  }
  // Every header came from the cache: no listing command at all.
  EXPECT_TRUE(lines_starting(log, "xover").empty()) << log;
  EXPECT_TRUE(lines_starting(log, "xhdr").empty()) << log;
  EXPECT_FALSE(contains(log, "Creating")) << log;
  // The first run's log was rotated, and the files were left as they were.
  EXPECT_TRUE(contains(read_file(dirs_.target / "dadezar-1.txt"), "xover "));
  EXPECT_TRUE(read_file(dirs_.target / "song.mp3") == before);
  for (const auto& name : expected_outputs()) {
    EXPECT_TRUE(read_file(dirs_.target / name) == read_file(fixture_files() / name)) << name;
  }
}

// Files that are there already are not failures: a run that finds nothing new completes.
TEST_F(FixtureRun, SecondRunOverExistingFilesExitsZero) {
  const ProcessResult second = run_cli(fixture_args(dirs_));
  EXPECT_EQ(second.exit_code, 0) << describe(second);
}

TEST_F(FixtureRun, ListPrintsTheRowsAndDownloadsNothing) {
  RunDirs dirs;
  const ProcessResult r = run_cli(fixture_args(dirs), {"--list"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  const std::vector<std::string> rows = lines_containing(r.out, " Parts ");
  ASSERT_EQ(rows.size(), 6u) << r.out;
  const char* names[] = {"My_Holiday_-_Beach.jpg", "song.mp3",       "photos.zip", "[_notes.pdf",
                         "\"big.avi.001\"",        "\"big.avi.002\""};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(rows[i].ends_with(names[i])) << rows[i];
  EXPECT_TRUE(contains(r.out, "Found 6 files to download\n"));
  EXPECT_FALSE(contains(r.out, "220 ")) << "no article is fetched\n" << r.out;
  EXPECT_EQ(file_names(dirs.target.path()), std::set<std::string>{"dadezar.txt"});
  EXPECT_TRUE(contains(r.out, ":  Download completed, duration "));
}

}  // namespace
}  // namespace qel::test
