// The yEnc decoder through the decode driver, as the download step uses it.
#include "decode/yenc_decoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "decode/crc32.h"
#include "decode_test_support.h"

namespace qel {
namespace {

using test::CwdGuard;
using test::DriverRun;
using test::findLine;
using test::fixtureArticle;
using test::fixtureFile;
using test::replaceLine;
using test::TempDir;

class YencDecode : public ::testing::Test {
 protected:
  std::string target() const { return dir_.path().string(); }
  std::string out(const std::string& name) const { return (dir_ / name).string(); }
  std::string pos(std::size_t line, const std::string& file, int part = -1) const {
    std::string p =
        "infile: 'News Message', line: " + std::to_string(line) + ", outfile: '" + out(file) + "'";
    if (part >= 0) p += ", part: " + std::to_string(part);
    return p;
  }
  TextLines three(int i) const {
    return fixtureArticle("yenc-three-" + std::to_string(i) + ".txt");
  }

  CwdGuard guard_;
  TempDir dir_;
  DriverRun run_;
};

TEST_F(YencDecode, SinglePartWithBlankInName) {
  EXPECT_EQ(run_.article(fixtureArticle("yenc-single.txt"), target()), 0);
  EXPECT_EQ(run_.driver.currentOutputName(), out("ab.bin"));
  EXPECT_EQ(run_.finish(), 0);
  EXPECT_EQ(test::read_file(out("ab.bin")), fixtureFile("ab.bin"));
  EXPECT_EQ(run_.log, "Creating \"" + out("ab.bin") + "\"\r\n");
  EXPECT_EQ(run_.driver.currentOutputName(), "");
  EXPECT_EQ(test::listDir(dir_.path()), std::vector<std::string>{"ab.bin"});
}

TEST_F(YencDecode, WrongCrcDeletesOrKeepsAsBogus) {
  for (const bool keep : {false, true}) {
    TempDir dir;
    DriverRun run;
    run.keep = keep;
    const TextLines good = fixtureArticle("yenc-single.txt");
    const std::size_t end = findLine(good, "=yend ");
    run.article(replaceLine(good, end, "=yend size=1000 crc32=12345678"), dir.path().string());
    run.finish();
    const std::string name = (dir / "ab.bin").string();
    const std::string position =
        "infile: 'News Message', line: " + std::to_string(end + 1) + ", outfile: '" + name + "'";
    std::string want = "Creating \"" + name + "\"\r\nCRC mismatch (" + position + ")\n" +
                       "Corrupted byte range in file '" + name + "': 0 - -1\r\n" + "Output file '" +
                       name + "' too short, is 0 Bytes (1000 Bytes expected)\r\n";
    if (keep) {
      want += "Output file '" + name + "' is corrupted, saved as '" + name + ".bogus'\n";
      EXPECT_EQ(test::listDir(dir.path()), std::vector<std::string>{"ab.bin.bogus"});
    } else {
      want += "Output file '" + name + "' is corrupted, will be deleted\n";
      EXPECT_TRUE(test::listDir(dir.path()).empty());
    }
    EXPECT_EQ(run.log, want);
  }
}

TEST_F(YencDecode, AnExistingBogusFileIsNotReplaced) {
  TempDir dir;
  DriverRun run;
  run.keep = true;
  test::write_file(dir / "ab.bin.bogus", "mine");
  const TextLines good = fixtureArticle("yenc-single.txt");
  run.article(replaceLine(good, findLine(good, "=yend "), "=yend size=1000 crc32=12345678"),
              dir.path().string());
  run.finish();
  EXPECT_EQ(test::read_file(dir / "ab.bin.bogus"), "mine");
}

TEST_F(YencDecode, PartsOutOfOrderLandAtTheirOffsets) {
  for (int i : {3, 1, 2}) EXPECT_EQ(run_.article(three(i), target()), 0);
  run_.finish();
  EXPECT_EQ(test::read_file(out("three.bin")), fixtureFile("three.bin"));
  EXPECT_EQ(run_.log, "Creating \"" + out("three.bin") + "\"\r\n");
}

TEST_F(YencDecode, UuenviewPostsInArticleAndBodyForm) {
  run_.article(fixtureArticle("yenc-uuenview-1.txt"), target());
  run_.article(fixtureArticle("yenc-uuenview-2.txt", /*bodyOnly=*/true), target());
  run_.finish();
  EXPECT_EQ(test::read_file(out("multi.bin")), fixtureFile("multi.bin"));
  EXPECT_EQ(run_.log, "Creating \"" + out("multi.bin") + "\"\r\n");
}

// Data lines of any length: a line decoding to far more than 2048 bytes is written in full.
TEST_F(YencDecode, LongDataLines) {
  const TextLines parts[] = {fixtureArticle("yenc-uuenview-1.txt", true),
                             fixtureArticle("yenc-uuenview-2.txt", true)};
  for (const TextLines& part : parts) {
    TextLines joined;
    std::string data;
    for (auto line : part) {
      if (line.starts_with("=y")) {
        if (!data.empty()) joined.append(data);
        data.clear();
        joined.append(line);
      } else {
        data += line;  // never ends in a lone "=": encoders do not split escapes
      }
    }
    ASSERT_GT(joined.size(), 3u);
    run_.article(joined, target());
  }
  run_.finish();
  EXPECT_EQ(test::read_file(out("multi.bin")), fixtureFile("multi.bin"));
}

TEST_F(YencDecode, MiddlePartBadCrc) {
  const TextLines bad =
      replaceLine(three(2), findLine(three(2), "=yend "), "=yend size=100 part=2 pcrc32=00000000");
  run_.article(three(1), target());
  run_.article(bad, target());
  run_.article(three(3), target());
  run_.finish();
  const std::string name = out("three.bin");
  EXPECT_EQ(run_.log, "Creating \"" + name + "\"\r\nCRC mismatch (" +
                          pos(findLine(bad, "=yend ") + 1, "three.bin", 2) + ")\n" +
                          "Corrupted byte range in file '" + name + "': 100 - 199\r\n" +
                          "Output file '" + name + "' is corrupted, will be deleted\n");
  EXPECT_TRUE(test::listDir(dir_.path()).empty());
}

// The whole file's crc32= of a multi-part post is checked once the file is whole, also when
// the parts carry it instead of their own pcrc32=.
TEST_F(YencDecode, WholeFileCrcOfAMultiPartPost) {
  struct Case {
    const char* what;
    std::vector<std::string> ends;  // each part's end line
    bool good;
  };
  const Case cases[] = {
      {"right crc32 on the last part",
       {"=yend size=100 part=1 pcrc32=8a90ae5f", "=yend size=100 part=2 pcrc32=89bcbdf0",
        "=yend size=100 part=3 pcrc32=69eddf3e crc32=21884835"},
       true},
      {"wrong crc32 on the last part",
       {"=yend size=100 part=1 pcrc32=8a90ae5f", "=yend size=100 part=2 pcrc32=89bcbdf0",
        "=yend size=100 part=3 pcrc32=69eddf3e crc32=21884836"},
       false},
      {"only crc32, right",
       {"=yend size=100 part=1 crc32=21884835", "=yend size=100 part=2 crc32=21884835",
        "=yend size=100 part=3 crc32=21884835"},
       true},
      {"only crc32, wrong",
       {"=yend size=100 part=1 crc32=00000001", "=yend size=100 part=2 crc32=00000001",
        "=yend size=100 part=3 crc32=00000001"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CwdGuard guard;
    TempDir dir;
    DriverRun run;
    for (int i = 1; i <= 3; ++i) {
      run.article(replaceLine(three(i), findLine(three(i), "=yend "), c.ends[i - 1]),
                  dir.path().string());
    }
    run.finish();
    const std::string name = (dir / "three.bin").string();
    if (c.good) {
      EXPECT_EQ(test::read_file(name), fixtureFile("three.bin"));
      EXPECT_EQ(run.driver.takeCorruptOutputs(), 0) << run.log;
    } else {
      EXPECT_NE(run.log.find("CRC mismatch in file '" + name + "' (crc32="), std::string::npos)
          << run.log;
      EXPECT_TRUE(test::listDir(dir.path()).empty()) << run.log;
      EXPECT_EQ(run.driver.takeCorruptOutputs(), 1) << run.log;
    }
  }
}

TEST_F(YencDecode, LastPartMissing) {
  run_.article(three(1), target());
  run_.article(three(2), target());
  run_.finish();
  const std::string name = out("three.bin");
  EXPECT_EQ(run_.log, "Creating \"" + name + "\"\r\n" + "Corrupted byte range in file '" + name +
                          "': 200 - -1\r\n" + "Output file '" + name +
                          "' too short, is 200 Bytes (300 Bytes expected)\r\n" + "Output file '" +
                          name + "' is corrupted, will be deleted\n");
}

// A part whose data stops without an end line never reached the output: its range is
// missing and the file is corrupt, not passed as good with a hole of zeros.
TEST_F(YencDecode, PartWithoutEndLineAtFinishFails) {
  const TextLines cutOff = replaceLine(three(3), findLine(three(3), "=yend "), "");
  run_.article(three(1), target());
  run_.article(three(2), target());
  run_.article(cutOff, target());
  EXPECT_EQ(run_.driver.currentOutputName(), out("three.bin"));
  run_.finish();
  EXPECT_NE(run_.log.find("Corrupted byte range in file '" + out("three.bin") + "': 200 - -1\r\n"),
            std::string::npos);
  EXPECT_NE(run_.log.find("is corrupted, will be deleted\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out("three.bin")));
}

TEST_F(YencDecode, KeywordLineFailures) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;  // with {pos} for the position of the second line
  } cases[] = {
      {{"=ybegin part=1 line=128 size=300 name=k1.bin", "not a part line"},
       "'=ypart ' not found, but part line was expected ({pos})\r\n"},
      {{"=ybegin part=1 line=128 size=300 name=k2.bin", "=ypart begin=1"},
       "'end=' not found in part line ({pos})\r\n"},
      {{"=ybegin part=1 line=128 size=300 name=k3.bin", "=ypart end=100"},
       "'begin=' not found in part line ({pos})\r\n"},
      // Offsets must stay inside the announced file.
      {{"=ybegin part=1 line=128 size=300 name=k4.bin", "=ypart begin=0 end=100"},
       "Part range outside of file ({pos})\r\n"},
      {{"=ybegin part=1 line=128 size=300 name=k5.bin", "=ypart begin=1 end=4000000000"},
       "Part range outside of file ({pos})\r\n"},
      {{"=ybegin part=1 line=128 size=300 name=k6.bin", "=ypart begin=50 end=49"},
       "Part range outside of file ({pos})\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DriverRun run;
    TextLines lines;
    for (const auto& l : c.lines) lines.append(l);
    run.article(lines, dir.path().string());
    const std::string name = c.lines[0].substr(c.lines[0].find("name=") + 5);
    const std::string position =
        "infile: 'News Message', line: 2, outfile: '" + (dir / name).string() + "', part: 1";
    std::string want = c.message;
    want.replace(want.find("{pos}"), 5, position);
    EXPECT_EQ(run.log, "Creating \"" + (dir / name).string() + "\"\r\n" + want);
    run.log.clear();
    run.finish();
    // The failed part marks nothing: the whole file is missing and it is deleted.
    EXPECT_NE(run.log.find("Corrupted byte range in file '" + (dir / name).string() + "': 0 - -1"),
              std::string::npos)
        << run.log;
  }
}

TEST_F(YencDecode, BeginLineFailures) {
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"=ybegin line=128 size=10",
       "'name=' not found in begin line (infile: 'News Message', line: 1)\r\n"},
      {"=ybegin size=10 name=b1.bin",
       "Creating \"{dir}/b1.bin\"\r\n'line=' not found in begin line (infile: 'News Message', "
       "line: 1, outfile: '{dir}/b1.bin')\r\n"},
      {"=ybegin line=128 name=b2.bin",
       "Creating \"{dir}/b2.bin\"\r\n'size=' not found in begin line (infile: 'News Message', "
       "line: 1, outfile: '{dir}/b2.bin')\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DriverRun run;
    run.article(test::linesOf(c.line + "\nabc\n=yend size=3 crc32=0\n"), dir.path().string());
    std::string want = c.message;
    for (std::size_t at; (at = want.find("{dir}")) != std::string::npos;) {
      want.replace(at, 5, dir.path().string());
    }
    EXPECT_EQ(run.log, want);
    EXPECT_EQ(run.driver.state(), DecodeState::Scanning);
  }
}

TEST_F(YencDecode, ExistingOutputSkipsAllItsParts) {
  test::write_file(out("three.bin"), "old content");
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(run_.article(three(i), target()), 0);
    EXPECT_EQ(run_.driver.currentOutputName(), "");
  }
  run_.level = 2;
  run_.finish();
  EXPECT_EQ(test::read_file(out("three.bin")), "old content");
  const std::string skipped =
      "Output file '" + out("three.bin") + "' already exists, will skip all related parts\r\n";
  EXPECT_EQ(run_.log.substr(0, skipped.size()), skipped);
  EXPECT_NE(run_.log.find("  status:        Ignored\r\n====\r\n"), std::string::npos);
  EXPECT_NE(run_.log.find("Total parts:                  0\r\n"), std::string::npos);
  EXPECT_NE(run_.log.find("Total output files:           1\r\n"), std::string::npos);
  EXPECT_NE(run_.log.find("Total output files corrupted: 1\r\n"), std::string::npos);
}

TEST_F(YencDecode, EmptyExistingOutputIsReplaced) {
  test::write_file(out("ab.bin"), "");
  run_.article(fixtureArticle("yenc-single.txt"), target());
  run_.finish();
  EXPECT_EQ(test::read_file(out("ab.bin")), fixtureFile("ab.bin"));
}

TEST_F(YencDecode, InconsistentParts) {
  // A different size for the same name fails that part.
  TextLines second = three(2);
  second = replaceLine(second, 0, "=ybegin part=2 total=3 line=128 size=301 name=three.bin");
  run_.article(three(1), target());
  run_.article(second, target());
  EXPECT_NE(
      run_.log.find("Inconsistent size to previous part (" + pos(1, "three.bin", 2) + ")\r\n"),
      std::string::npos)
      << run_.log;
  // A single-part begin line for a multi-part name marks the file corrupt.
  run_.log.clear();
  run_.article(test::linesOf("=ybegin line=128 size=300 name=three.bin\n"), target());
  EXPECT_EQ(run_.log, "Inconsistecy in beeing single/multi part file (" + pos(1, "three.bin", 0) +
                          ")\r\nOutput file '" + out("three.bin") +
                          "' is corrupted, will be deleted\n");
  EXPECT_FALSE(std::filesystem::exists(out("three.bin")));
}

TEST_F(YencDecode, PartSizeMismatch) {
  // Two data lines of the second part lost: the end line's size no longer matches.
  TextLines part = three(2);
  TextLines shortened;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i != 2) shortened.append(part[i]);
  }
  run_.article(shortened, target());
  EXPECT_NE(run_.log.find("Part size mismatch (" +
                          pos(findLine(shortened, "=yend ") + 1, "three.bin", 2) + ")\r\n"),
            std::string::npos)
      << run_.log;
}

TEST_F(YencDecode, BeginLineInsideDataIsData) {
  TextLines one = three(1);
  TextLines withBegin;
  for (std::size_t i = 0; i < one.size(); ++i) {
    if (i == 3) withBegin.append("=ybegin part=1 line=128 size=300 name=other.bin");
    withBegin.append(one[i]);
  }
  run_.article(withBegin, target());
  EXPECT_NE(run_.log.find("Part size mismatch"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out("other.bin")));
}

TEST_F(YencDecode, HostileNamesStayInTheTarget) {
  struct Case {
    std::string name;
    std::string file;  // "" = refused
  } cases[] = {
      {"../../.bashrc", ".._.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b:c*?\"<>|", "a_b_c______"},
      {"a\x1b[2Jb\x7f.bin", "a_[2Jb_.bin"},  // control characters
      {"..", ""},
      {".", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    TempDir parent;
    const std::filesystem::path dir = parent / "target";
    std::filesystem::create_directory(dir);
    DriverRun run;
    // An empty file, as an encoder writes it: no data lines.
    run.article(
        test::linesOf("=ybegin line=128 size=0 name=" + c.name + "\n=yend size=0 crc32=0\n"),
        dir.string());
    run.finish();
    if (c.file.empty()) {
      EXPECT_EQ(run.log.find("Unable to open destination file '" + dir.string() + "/"), 0u)
          << run.log;
      EXPECT_NE(run.log.find("' for writing, will skip all related parts (Invalid argument)\r\n"),
                std::string::npos)
          << c.name << ": " << run.log;
      EXPECT_TRUE(test::listDir(dir).empty()) << c.name;
    } else {
      EXPECT_EQ(run.log, "Creating \"" + (dir / c.file).string() + "\"\r\n");
      EXPECT_EQ(test::listDir(dir), std::vector<std::string>{c.file}) << run.log;
    }
    EXPECT_EQ(test::listDir(parent.path()), std::vector<std::string>{"target"});
  }
}

TEST_F(YencDecode, PlantedLinkAndFifoAreNotWrittenThrough) {
  TempDir outside;
  std::filesystem::create_symlink(outside / "victim", dir_ / "ab.bin");
  ASSERT_EQ(::mkfifo(out("three.bin").c_str(), 0600), 0);
  run_.article(fixtureArticle("yenc-single.txt"), target());
  for (int i : {1, 2, 3}) run_.article(three(i), target());
  run_.finish();
  EXPECT_EQ(run_.log, "Output file '" + out("ab.bin") +
                          "' already exists, will skip all related parts\r\n" + "Output file '" +
                          out("three.bin") + "' already exists, will skip all related parts\r\n");
  EXPECT_TRUE(test::listDir(outside.path()).empty());
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "ab.bin"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "three.bin"));
}

TEST_F(YencDecode, TargetDirectoryMessages) {
  YencDecoder decoder;
  BoundedText text(2048);
  EXPECT_EQ(decoder.setTargetDir(std::string(259, 'd'), text), 1);
  EXPECT_EQ(text.str(), "Target dir passed is too long");
  EXPECT_EQ(decoder.targetDir(), "");
  EXPECT_EQ(decoder.setTargetDir(target(), text), 0);
  EXPECT_EQ(text.str(), "");
  EXPECT_EQ(decoder.targetDir(), target() + "/");
  EXPECT_EQ(decoder.setTargetDir(target() + "/", text), 0);
  EXPECT_EQ(decoder.targetDir(), target() + "/");
  EXPECT_EQ(decoder.setTargetDir(target() + "/missing", text), 2);
  EXPECT_EQ(text.str(), "Target dir " + target() +
                            "/missing is not accessable (No such file or directory)\r\n");
}

TEST_F(YencDecode, ReportAtLevelTwo) {
  run_.level = 2;
  run_.article(three(1), target());
  run_.article(three(2), target());
  run_.finish();
  const std::string name = out("three.bin");
  EXPECT_EQ(run_.log, "Creating \"" + name + "\"\r\n" + "Corrupted byte range in file '" + name +
                          "': 200 - -1\r\n" + "Output file '" + name +
                          "' too short, is 200 Bytes (300 Bytes expected)\r\n" + "Output file '" +
                          name + "' is corrupted, will be deleted\n" +
                          "----\r\n"
                          "Output file:     '" +
                          name +
                          "'\r\n"
                          "  status:        Corrupted\r\n"
                          "  expected size: 300\r\n"
                          "  message type:  Multi part\r\n"
                          "  processed parts:\r\n"
                          "    From input file 'News Message':,\r\n"
                          "      part number: 1, status: OK,\r\n"
                          "      start line: 1, start: 0, end: 99,\r\n"
                          "      size expected: 100, size written: 100\r\n"
                          "    From input file 'News Message':,\r\n"
                          "      part number: 2, status: OK,\r\n"
                          "      start line: 1, start: 100, end: 199,\r\n"
                          "      size expected: 100, size written: 100\r\n"
                          "  parts:           2\r\n"
                          "  parts ok:        2\r\n"
                          "  parts corrupted: 0\r\n"
                          "====\r\n"
                          "Total parts:                  2\r\n"
                          "Total parts ok:               2\r\n"
                          "Total parts corrupted:        0\r\n"
                          "Total output files:           1\r\n"
                          "Total output files ok:        0\r\n"
                          "Total output files corrupted: 1\r\n");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Parts held in memory, parts that spill into the temporary file on the way, and parts that
// go to it from their first byte all decode alike and leave nothing behind.
TEST(YencSpill, EveryMemoryLimitGivesTheSameFiles) {
  for (const std::size_t limit : {std::size_t(0), std::size_t(1000), std::size_t(20000),
                                  YencDecoder::kDefaultMemoryPartLimit}) {
    test::CwdGuard guard;
    test::TempDir dir;
    test::DriverRun run;
    run.driver.setYencMemoryPartLimit(limit);
    const std::string target = dir.path().string();
    run.article(test::fixtureArticle("yenc-uuenview-2.txt", true), target);
    run.article(test::fixtureArticle("yenc-single.txt"), target);
    run.article(test::fixtureArticle("yenc-uuenview-1.txt"), target);
    for (int i : {2, 3, 1}) {
      run.article(test::fixtureArticle("yenc-three-" + std::to_string(i) + ".txt"), target);
    }
    run.finish();
    EXPECT_EQ(test::read_file(dir / "multi.bin"), test::fixtureFile("multi.bin")) << limit;
    EXPECT_EQ(test::read_file(dir / "ab.bin"), test::fixtureFile("ab.bin")) << limit;
    EXPECT_EQ(test::read_file(dir / "three.bin"), test::fixtureFile("three.bin")) << limit;
    EXPECT_EQ(test::listDir(dir.path()),
              (std::vector<std::string>{"ab.bin", "multi.bin", "three.bin"}));
    EXPECT_EQ(run.log.find("Creating \"" + target + "/multi.bin\"\r\n"), 0u) << run.log;
    EXPECT_EQ(run.log.find("rror"), std::string::npos) << run.log;
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Part `number` of a file posted in parts of the given sizes; its bytes are letters, so no
// character needs escaping.
TextLines lettersPart(const std::vector<std::size_t>& sizes, int number) {
  std::size_t total = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (static_cast<int>(i) + 1 == number) begin = total;
    total += sizes[i];
  }
  const std::size_t size = sizes[static_cast<std::size_t>(number - 1)];
  std::string data;
  for (std::size_t i = 0; i < size; ++i) data += static_cast<char>('A' + (begin + i) % 26);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", ~crc32Update(kCrc32Start, data.data(), data.size()));
  TextLines lines;
  lines.append("=ybegin part=" + std::to_string(number) + " total=" + std::to_string(sizes.size()) +
               " line=128 size=" + std::to_string(total) + " name=x.bin");
  lines.append("=ypart begin=" + std::to_string(begin + 1) +
               " end=" + std::to_string(begin + size));
  for (std::size_t at = 0; at < data.size(); at += 128) {
    std::string line;
    for (char c : data.substr(at, 128)) line += static_cast<char>(c + 42);
    lines.append(line);
  }
  lines.append("=yend size=" + std::to_string(size) + " part=" + std::to_string(number) +
               " pcrc32=" + crc);
  return lines;
}

// Files may not grow beyond `bytes` while it lives: writes past it fail (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

// A part that cannot go through the temporary file ends the decoder midway. The output then
// holds its first part alone: a failed file, never left under its good name.
TEST(YencGivenUp, OutputLeftIncompleteIsNotKeptUnderItsName) {
  const std::vector<std::size_t> sizes = {1000, 5000, 1000};
  for (const bool keep : {false, true}) {
    test::CwdGuard guard;
    test::TempDir dir;
    test::DriverRun run;
    run.keep = keep;
    run.driver.setYencMemoryPartLimit(0);  // every part passes through the temporary file
    const std::string target = dir.path().string();
    {
      const FileSizeLimit limit(3000);
      run.article(lettersPart(sizes, 1), target);
      run.article(lettersPart(sizes, 2), target);
      run.finish();
    }
    EXPECT_NE(run.log.find("Error writing to temporary file"), std::string::npos) << run.log;
    const std::string name = (dir / "x.bin").string();
    if (keep) {
      EXPECT_EQ(test::listDir(dir.path()), std::vector<std::string>{"x.bin.bogus"});
      EXPECT_NE(
          run.log.find("Output file '" + name + "' is corrupted, saved as '" + name + ".bogus'"),
          std::string::npos)
          << run.log;
    } else {
      EXPECT_TRUE(test::listDir(dir.path()).empty());
      EXPECT_NE(run.log.find("Output file '" + name + "' is corrupted, will be deleted"),
                std::string::npos)
          << run.log;
    }
    EXPECT_EQ(run.driver.takeCorruptOutputs(), 1) << run.log;
  }
}

}  // namespace
}  // namespace qel
