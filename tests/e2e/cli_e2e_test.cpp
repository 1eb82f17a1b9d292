// qel-cli end to end against the real test news server: the posted fixtures (uuencode, yEnc
// single and multi-part, MIME) come out byte for byte, the run log and the header cache are
// written, a second run skips what is there, login works, split pieces are joined, and the exit
// codes tell a script what happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

  // Nothing else but the run log and the two images unpacked from photos.zip.
  wanted.insert({"dadezar.txt", "img001.jpg", "img002.jpg"});
  EXPECT_EQ(file_names(dirs_.target.path()), wanted);
}

TEST_F(FixtureRun, FourConnectionsWriteTheSameFiles) {
  RunDirs four;
  const ProcessResult r = run_cli(fixture_args(four), {"--connections", "4"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(file_names(four.target.path()), file_names(dirs_.target.path()));
  for (const auto& name : file_names(dirs_.target.path())) {
    if (name == "dadezar.txt") continue;
    EXPECT_TRUE(read_file(four.target / name) == read_file(dirs_.target / name)) << name;
  }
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
  // Files that are there already are not failures: a run that finds nothing new completes.
  ASSERT_EQ(second.exit_code, 0) << describe(second);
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

// Posts articles made of (subject, body) pairs to a group; the message-ids are unique.
void post(const std::string& group, const std::vector<std::pair<std::string, std::string>>& posts,
          const TempDir& dir) {
  std::vector<fs::path> files;
  for (const auto& [subject, body] : posts) {
    const fs::path file = dir / ("article" + std::to_string(files.size()));
    write_file(file, make_article(group, subject,
                                  "<" + std::to_string(files.size()) + "." + unique_token() + "." +
                                      std::to_string(std::rand()) + "@e2e.test>",
                                  body));
    files.push_back(file);
  }
  const std::string error = post_articles(kInn2Port, files);
  ASSERT_TRUE(error.empty()) << error;
}

TEST(CliE2e, CachedRunAsksOnlyForTheNewerHeaders) {
  const std::string group = "qel.test.e2e";
  // Long enough that the listing's minimum-size rule keeps a one-part post.
  std::string body;
  for (int i = 0; i < 120; ++i) body += "line " + std::to_string(i) + "\n";
  const std::string token = unique_token();
  TempDir posts;
  RunDirs dirs;
  std::vector<std::pair<std::string, std::string>> first_posts;
  for (int i = 1; i <= 3; ++i) {
    first_posts.emplace_back("cache-" + token + "-" + std::to_string(i) + ".jpg (1/1)", body);
  }
  ASSERT_NO_FATAL_FAILURE(post(group, first_posts, posts));
  const GroupInfo before = group_info(kInn2Port, group);
  auto args = cli_args(dirs, kInn2Port, group);
  args.insert(args.end(), {"--types", "jpg", "--list"});

  const ProcessResult first = run_cli(args);
  ASSERT_EQ(first.exit_code, 0) << describe(first);
  EXPECT_EQ(lines_starting(first.out, "xover "),
            std::vector<std::string>{"xover " + std::to_string(before.first) + "-" +
                                     std::to_string(before.last)});
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(
        lines_containing(first.out, "cache-" + token + "-" + std::to_string(i) + ".jpg").size(),
        1u);
  }

  ASSERT_NO_FATAL_FAILURE(post(
      group, {{"cache-" + token + "-4.jpg (1/1)", body}, {"cache-" + token + "-5.jpg (1/1)", body}},
      posts));
  const GroupInfo after = group_info(kInn2Port, group);
  ASSERT_EQ(after.last, before.last + 2);

  const ProcessResult second = run_cli(args);
  ASSERT_EQ(second.exit_code, 0) << describe(second);
  const std::string log = read_file(dirs.target / "dadezar.txt");
  EXPECT_TRUE(contains(log, "Parsing Cached headers\r\n" + std::to_string(before.count) +
                                " cached headers parsed\r\n"))
      << log;
  EXPECT_TRUE(contains(log, "Loading 2 headers newer than what is cached\r\n")) << log;
  // Only the two new articles are asked for (the range ends one above the last article).
  EXPECT_EQ(lines_starting(log, "xover "),
            std::vector<std::string>{"xover " + std::to_string(before.last + 1) + "-" +
                                     std::to_string(after.last + 1)});
  // Cached and new headers together make the list.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(
        lines_containing(second.out, "cache-" + token + "-" + std::to_string(i) + ".jpg").size(),
        1u)
        << i << "\n"
        << second.out;
  }
}

// Output of a run, and where the password could have shown up.
std::string everything_shown(const ProcessResult& r, const RunDirs& dirs) {
  std::string all = r.out + r.err;
  for (const auto& e : fs::directory_iterator(dirs.target.path())) all += read_file(e.path());
  return all;
}

TEST(CliE2e, LoginPortWorksWithPasswordFile) {
  RunDirs dirs;
  TempDir secret;
  write_file(secret / "password", std::string(kInn2Password) + "\n");
  auto args = cli_args(dirs, kInn2AuthPort, kFixtureGroup);
  args.insert(args.end(), {"--user", kInn2User, "--password-file", (secret / "password").string(),
                           "--types", "mp3", "--level", "5"});
  const ProcessResult r = run_cli(args);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "281 ")) << r.out;
  EXPECT_TRUE(read_file(dirs.target / "song.mp3") == read_file(fixture_files() / "song.mp3"));
  EXPECT_FALSE(contains(everything_shown(r, dirs), kInn2Password));
}

TEST(CliE2e, WrongPasswordEndsWithExitTwoAndIsNeverShown) {
  RunDirs dirs;
  TempDir secret;
  const std::string wrong = "wrong-" + unique_token();
  write_file(secret / "password", wrong + "\n");
  auto args = cli_args(dirs, kInn2AuthPort, kFixtureGroup);
  args.insert(args.end(), {"--user", kInn2User, "--password-file", (secret / "password").string(),
                           "--types", "mp3", "--level", "5"});
  const ProcessResult r = run_cli(args);
  EXPECT_EQ(r.exit_code, 2) << describe(r);
  EXPECT_TRUE(contains(r.out, "481 ")) << r.out;
  EXPECT_TRUE(fs::exists(dirs.target / "dadezar.txt"));
  EXPECT_FALSE(contains(everything_shown(r, dirs), wrong)) << describe(r);
  EXPECT_EQ(file_names(dirs.target.path()), std::set<std::string>{"dadezar.txt"});
}

// A file split into three pieces, each uuencoded by sharutils and posted as "name.NNN (1/1)",
// pieces 2 and 3 first.
class SplitPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = seeded_bytes(200 * 1024 + 17, 20261213);
    const std::size_t third = original_.size() / 3;
    for (int i = 0; i < 3; ++i) {
      pieces_.push_back(original_.substr(i * third, i == 2 ? std::string::npos : third));
    }
    std::vector<std::pair<std::string, std::string>> posts;
    for (int i : {1, 2, 0}) {
      const std::string piece = piece_name(i);
      write_file(work_ / piece, pieces_[i]);
      const ProcessResult uu = run_process({"uuencode", (work_ / piece).string(), piece}, 10s);
      ASSERT_EQ(uu.exit_code, 0) << "uuencode (sharutils) is needed: " << uu.err;
      posts.emplace_back(piece + " (1/1)", uu.out);
    }
    ASSERT_NO_FATAL_FAILURE(post("qel.test.join", posts, work_));
  }

  std::string piece_name(int index) const { return name_ + ".00" + std::to_string(index + 1); }

  ProcessResult download(const RunDirs& dirs, const std::vector<std::string>& extra) {
    auto args = cli_args(dirs, kInn2Port, "qel.test.join");
    // Only this test's pieces, should the group hold older posts.
    args.insert(args.end(), {"--types", ".bin", "--select", name_ + "*"});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_cli(args);
  }

  TempDir work_;
  const std::string name_ = "file-" + unique_token() + ".bin";
  std::string original_;
  std::vector<std::string> pieces_;
};

TEST_F(SplitPieces, JoinedIntoOneFileWithJoiningOn) {
  RunDirs dirs;
  const ProcessResult r = download(dirs, {});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "Creating file " + name_ + " (was " + name_ + ")\n")) << r.out;
  EXPECT_EQ(file_names(dirs.target.path()), (std::set<std::string>{"dadezar.txt", name_}));
  EXPECT_TRUE(read_file(dirs.target / name_) == original_) << "joined file differs";
}

TEST_F(SplitPieces, KeptApartWithNoJoin) {
  RunDirs dirs;
  const ProcessResult r = download(dirs, {"--no-join"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(file_names(dirs.target.path()),
            (std::set<std::string>{"dadezar.txt", piece_name(0), piece_name(1), piece_name(2)}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(read_file(dirs.target / piece_name(i)) == pieces_[i]) << piece_name(i);
  }
}

// ---- NZB files: what a scan finds, written out, and downloaded from again ----

std::vector<std::string> nzb_download_args(const RunDirs& dirs, const fs::path& nzb) {
  return {QEL_CLI_PATH,
          "--settings",
          (dirs.settings / "qel.ini").string(),
          "--server",
          "127.0.0.1:" + std::to_string(kInn2Port),
          "--target",
          dirs.target.path().string(),
          "--level",
          "2",
          "--reconnect-attempts",
          "1",
          "--reconnect-wait",
          "0",
          "--nzb",
          nzb.string()};
}

// Every fixture file is in the folder (found below it, for nzbget's folders) byte for byte;
// names: the fixture files to look for, big.avi as its two pieces.
void expect_fixture_files(const fs::path& dir, const std::set<std::string>& names) {
  const auto find = [&dir](const std::string& name) -> std::string {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().filename() == name) return read_file(e.path());
    }
    ADD_FAILURE() << name << " not found below " << dir;
    return {};
  };
  for (const auto& name : names) {
    if (name == "big.avi") {
      EXPECT_TRUE(find("big.avi.001") + find("big.avi.002") == read_file(fixture_files() / name))
          << "big.avi pieces differ";
    } else {
      EXPECT_TRUE(find(name) == read_file(fixture_files() / name)) << name << " differs";
    }
  }
}

const char* const kFixtureSegments = "<segment ";

TEST(CliE2eNzb, ScanWritesAnNzbThatDownloadsTheSameFiles) {
  for (const bool list : {true, false}) {
    SCOPED_TRACE(list ? "--list" : "scan and download");
    RunDirs dirs;
    TempDir work;
    const fs::path nzb = work / "found.nzb";
    std::vector<std::string> extra = {"--nzb-out", nzb.string()};
    if (list) extra.push_back("--list");
    const ProcessResult scan = run_cli(fixture_args(dirs), extra);
    ASSERT_EQ(scan.exit_code, 0) << describe(scan);
    // Sizes from the overview: nothing estimated.
    EXPECT_TRUE(contains(scan.out, "6 files written to the NZB " + nzb.string() + "\n"))
        << scan.out;
    const std::string text = read_file(nzb);
    EXPECT_EQ(lines_containing(text, "<file ").size(), 6u) << text;
    EXPECT_EQ(lines_containing(text, kFixtureSegments).size(), 10u) << text;

    // The outputs go; the NZB alone brings them back, without a scan.
    for (const auto& name : file_names(dirs.target.path())) fs::remove(dirs.target / name);
    const ProcessResult fetch = run_cli(nzb_download_args(dirs, nzb));
    ASSERT_EQ(fetch.exit_code, 0) << describe(fetch);
    std::set<std::string> wanted = expected_outputs();
    expect_fixture_files(dirs.target.path(), file_names(fixture_files()));
    // photos.zip is unpacked after the downloads.
    wanted.insert({"big.avi.001", "big.avi.002", "dadezar.txt", "img001.jpg", "img002.jpg"});
    EXPECT_EQ(file_names(dirs.target.path()), wanted);
    EXPECT_TRUE(lines_starting(fetch.out, "xover").empty()) << fetch.out;
  }
}

// The second scan takes every header from the cache, and the sizes with them from the file
// beside it; without that file the sizes are estimated, and the run says so.
TEST(CliE2eNzb, CachedHeadersGiveTheOverviewsSizes) {
  RunDirs dirs;
  TempDir work;
  const auto scan = [&](const std::string& name) {
    const ProcessResult r =
        run_cli(fixture_args(dirs), {"--list", "--nzb-out", (work / name).string()});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    return r;
  };
  scan("first.nzb");
  const fs::path sizes = dirs.cache / "~~~QEL_BYTES_127.0.0.1_alt.binaries.test";
  ASSERT_TRUE(fs::exists(sizes));
  const ProcessResult cached = scan("cached.nzb");
  EXPECT_TRUE(lines_starting(cached.out, "xover").empty()) << cached.out;
  EXPECT_TRUE(
      contains(cached.out, "6 files written to the NZB " + (work / "cached.nzb").string() + "\n"))
      << cached.out;
  const auto segments = [&](const std::string& name) {
    return lines_containing(read_file(work / name), kFixtureSegments);
  };
  EXPECT_EQ(segments("cached.nzb"), segments("first.nzb"));

  fs::remove(sizes);
  const ProcessResult estimated = scan("estimated.nzb");
  EXPECT_TRUE(
      contains(estimated.out, (work / "estimated.nzb").string() +
                                  " (sizes of cached headers estimated from their line counts)\n"))
      << estimated.out;
  EXPECT_EQ(segments("estimated.nzb").size(), 10u);
  EXPECT_NE(segments("estimated.nzb"), segments("first.nzb"));
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, colon - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return {};
}

// Our NZB read by a downloader we did not write: nzbget, headless, against the same server.
TEST(CliE2eNzb, NzbgetDownloadsTheFilesOfOurNzb) {
  const std::string nzbget = find_program("nzbget");
  if (nzbget.empty()) {
    GTEST_SKIP() << "nzbget is not installed (scripts/install-deps.sh installs it): our NZB is "
                    "not checked on another client";
  }
  RunDirs dirs;
  TempDir work;
  const fs::path nzb = work / "found.nzb";
  const ProcessResult scan = run_cli(fixture_args(dirs), {"--list", "--nzb-out", nzb.string()});
  ASSERT_EQ(scan.exit_code, 0) << describe(scan);

  const fs::path m = work / "nzbget";
  std::vector<std::string> args = {nzbget, "-n"};
  for (const std::string& option :
       std::vector<std::string>{"MainDir=" + m.string(),
                                "DestDir=" + (m / "dst").string(),
                                "InterDir=" + (m / "inter").string(),
                                "NzbDir=" + (m / "nzb").string(),
                                "QueueDir=" + (m / "queue").string(),
                                "TempDir=" + (m / "tmp").string(),
                                "ScriptDir=" + (m / "scripts").string(),
                                "LockFile=" + (m / "nzbget.lock").string(),
                                "LogFile=" + (m / "nzbget.log").string(),
                                "WebDir=",
                                "ConfigTemplate=",
                                "OutputMode=log",
                                "WriteLog=none",
                                "ControlPassword=",
                                "Server1.Active=yes",
                                "Server1.Level=0",
                                "Server1.Host=127.0.0.1",
                                "Server1.Port=" + std::to_string(kInn2Port),
                                "Server1.Username=",
                                "Server1.Password=",
                                "Server1.Connections=2",
                                "ArticleRetries=0",
                                "CrcCheck=yes",
                                "ParCheck=manual",
                                "ParRepair=no",
                                "Unpack=no",
                                "HealthCheck=none",
                                "DupeCheck=no",
                                "ContinuePartial=no",
                                "AppendCategoryDir=no"}) {
    args.insert(args.end(), {"-o", option});
  }
  args.push_back(nzb.string());
  const ProcessResult r = run_process(args, 60s);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  // nzbget took all six files of the NZB, each to its own outcome...
  EXPECT_EQ(lines_containing(r.out, "[INFO] Successfully downloaded ").size() +
                lines_containing(r.out, " article downloads failed for ").size(),
            6u)
      << r.out;
  // ... and brings back the yEnc ones byte for byte. It decodes nothing else: the uuencoded
  // song.mp3 comes out as its raw text, the MIME posts fail; those are ours alone to decode.
  expect_fixture_files(m, {"Beach.jpg", "big.avi"});
}

TEST(CliE2e, ValidationErrorsExitOneBeforeConnecting) {
  const std::string no_type =
      "You must check at least one of MPG, MP3, AVI, JPG, GIF, WAV, MOV, or Select a User "
      "Suffix";
  const struct {
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{}, no_type},
      {{"--types", "wma,wmv,ogg"}, no_type},
  };
  for (const auto& c : cases) {
    RunDirs dirs;
    const RefusingPort closed;  // a run that got past validation would end with exit 2
    const ProcessResult r = run_cli(cli_args(dirs, closed.port(), kFixtureGroup), c.extra);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_TRUE(contains(r.err, c.message + "\n")) << describe(r);
    EXPECT_TRUE(r.out.empty()) << describe(r);
    EXPECT_TRUE(fs::is_empty(dirs.target.path()));
  }
}

TEST(CliE2e, NoServerEndsWithExitTwo) {
  RunDirs dirs;
  const RefusingPort closed;
  const ProcessResult r =
      run_cli(cli_args(dirs, closed.port(), kFixtureGroup), {"--types", kFixtureTypes});
  EXPECT_EQ(r.exit_code, 2) << describe(r);
  EXPECT_TRUE(contains(r.out, "494tcp_open:  Cannot connect to service " +
                                  std::to_string(closed.port()) + " on host 127.0.0.1 ("))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Will Sleep for 2 minutes and try again\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Download completed"));
  EXPECT_EQ(file_names(dirs.target.path()), std::set<std::string>{"dadezar.txt"});
}

}  // namespace
}  // namespace qel::test
