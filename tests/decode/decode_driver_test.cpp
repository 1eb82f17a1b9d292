/*
 * Exercises DecodeDriver through DriverRun. Articles are fed one by one into a target directory,
 * and a null-article finish call closes the entry. The tests then compare the written files, the
 * collected message log, the driver's state and current output name, and the outputs it reports.
 * They cover uuencode split across articles, joined pieces, name cleaning, refusal of existing
 * names, links and FIFOs, an unreachable target, MIME and yEnc, mixed encodings and the write
 * observer. Last come direct checks of writeArticleText and of makeDirectories with its
 * DirectoryMemo.
 */
#include "decode/decode_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "decode_test_support.h"

namespace qel {
namespace {

using test::concat;
using test::CwdGuard;
using test::DriverRun;
using test::findLine;
using test::fixtureArticle;
using test::fixtureFile;
using test::TempDir;

// Cuts lines into n articles at line boundaries.
std::vector<TextLines> cutInto(const TextLines& lines, std::size_t n) {
  // step is the ceiling of size over n, so i/step stays below n. For example, 10 lines into 3
  // gives step 4 and parts of 4, 4 and 2 lines. With fewer lines than n, the trailing parts stay
  // empty.
  std::vector<TextLines> parts(n);
  const std::size_t step = (lines.size() + n - 1) / n;
  for (std::size_t i = 0; i < lines.size(); ++i) parts[i / step].append(lines[i]);
  return parts;
}

// guard_ is declared first, so it is built before the temporary directory and destroyed after it.
// Each test gets its own directory and DriverRun.
class Driver : public ::testing::Test {
 protected:
  std::string target() const { return dir_.path().string(); }
  std::string file(const std::string& name) const { return test::read_file(dir_ / name); }

  CwdGuard guard_;
  TempDir dir_;
  DriverRun run_;
};

TEST_F(Driver, UuencodeAcrossThreeArticles) {
  const auto parts = cutInto(fixtureArticle("uu-song.txt"), 3);
  // The cut has to leave the end line last in the third article, so that only the third call
  // closes the file.
  ASSERT_EQ(findLine(parts[2], "end"), parts[2].size() - 1);
  EXPECT_EQ(run_.article(parts[0], target()), 0);
  // After the first part the output is still open inside the body, and the driver has made the
  // target its working directory.
  EXPECT_EQ(run_.driver.state(), DecodeState::UuBody);
  EXPECT_EQ(run_.driver.currentOutputName(), "song.mp3");
  EXPECT_EQ(std::filesystem::current_path(), dir_.path());
  EXPECT_EQ(run_.article(parts[1], target()), 0);
  EXPECT_EQ(run_.article(parts[2], target()), 0);
  // The end line closes the file and returns the driver to Scanning with no current name.
  EXPECT_EQ(run_.driver.state(), DecodeState::Scanning);
  EXPECT_EQ(run_.driver.currentOutputName(), "");
  EXPECT_EQ(run_.finish(), 0);
  EXPECT_EQ(file("song.mp3"), fixtureFile("song.mp3"));
  // At level 0 only the creation line is logged, ended with CR LF.
  EXPECT_EQ(run_.log, "Creating song.mp3\r\n");
}

TEST_F(Driver, UuenviewPartsInArticleAndBodyForm) {
  run_.article(fixtureArticle("uu-uuenview-1.txt"), target());
  // Later parts are given from the body on, as the download step fetches them.
  run_.article(fixtureArticle("uu-uuenview-2.txt", /*bodyOnly=*/true), target());
  run_.finish();
  EXPECT_EQ(file("uuv.bin"), fixtureFile("uuv.bin"));
}

// Each damaged begin line is decoded at two levels. Quotes around the name are dropped, and text
// after a closing quote is ignored. Colon, slash, backslash, pipe, question mark and control
// characters become underscores, so "../" can never climb out of the target.
TEST_F(Driver, UuencodeNamesLoseForbiddenCharacters) {
  TextLines body = fixtureArticle("uu-song.txt");
  struct Case {
    std::string begin;
    std::string name;
    std::string shown;  // the begin line as logged from level 2 on
  } cases[] = {
      {"begin 644 \"my file?.jpg\"", "my file_.jpg", "begin 644 \"my file_.jpg\""},
      {"begin 644 a:b.gif", "a_b.gif", "begin 644 a_b.gif"},
      {"begin 644 ../../up.bin", ".._.._up.bin", "begin 644 .._.._up.bin"},
      {"begin 644 \"q\\r|x.bin\" tail", "q_r_x.bin", "begin 644 \"q_r_x.bin\" tail"},
      {"begin 644 e\x1b[1m\x01.bin", "e_[1m_.bin", "begin 644 e_[1m_.bin"},
  };
  for (const auto& c : cases) {
    for (int level : {0, 2}) {
      TempDir dir;
      DriverRun run;
      run.level = level;
      run.article(test::replaceLine(body, 0, c.begin), dir.path().string());
      run.finish();
      EXPECT_EQ(test::listDir(dir.path()), std::vector<std::string>{c.name}) << c.begin;
      EXPECT_EQ(test::read_file(dir / c.name), fixtureFile("song.mp3"));
      if (level == 0) {
        EXPECT_EQ(run.log, "Creating " + c.name + "\r\n");
      } else {
        // From level 2 on, the cleaned begin line is logged first, and the creation message shows
        // the name twice.
        EXPECT_EQ(run.log, c.shown + "\r\nCreating file " + c.name + " (was " + c.name + ")\r\n");
      }
    }
  }
}

TEST_F(Driver, JoinedPiecesMakeOneFile) {
  // With join set, a piece named x.avi.001 is written as x.avi, and the second piece continues the
  // same file.
  run_.join = true;
  EXPECT_EQ(run_.article(fixtureArticle("uu-x.avi.001.txt"), target()), 0);
  EXPECT_EQ(run_.driver.currentOutputName(), "x.avi");
  EXPECT_EQ(run_.article(fixtureArticle("uu-x.avi.002.txt"), target()), 0);
  EXPECT_EQ(run_.driver.state(), DecodeState::UuBody);  // open until the finish call
  run_.finish();
  EXPECT_EQ(test::listDir(dir_.path()), std::vector<std::string>{"x.avi"});
  EXPECT_EQ(file("x.avi"), fixtureFile("x.avi"));
  EXPECT_EQ(run_.log, "Creating x.avi\r\n");
}

// Without join, the piece keeps its numbered name and holds only its own 1000 bytes of the whole
// file.
TEST_F(Driver, PieceWithoutJoinKeepsItsName) {
  run_.article(fixtureArticle("uu-x.avi.001.txt"), target());
  run_.finish();
  EXPECT_EQ(test::listDir(dir_.path()), std::vector<std::string>{"x.avi.001"});
  EXPECT_EQ(file("x.avi.001"), fixtureFile("x.avi").substr(0, 1000));
}

TEST_F(Driver, OddLinesInsideAUuencodedBody) {
  const TextLines body = fixtureArticle("uu-song.txt");
  TextLines changed;
  for (std::size_t i = 0; i < body.size(); ++i) {
    changed.append(body[i]);
    // The extra lines go right after the first data line. Each is judged by its count character
    // rather than its words.
    if (i == 1) {
      changed.append("begin 644 x");  // not a begin line here: a data line of 2 bytes
      changed.append("M86)C");        // 45 bytes announced, too short: dropped
      changed.append("`");            // count 0: ignored
      changed.append("BEGIN --- cut here ---");
      changed.append("END --- cut here ---");
    }
  }
  run_.article(changed, target());
  run_.finish();
  std::string want = fixtureFile("song.mp3");
  // Only the line reading "begin 644 x" adds data: the two bytes given here, placed after the
  // first line's 45 bytes. The cut-here lines add nothing.
  want.insert(45, std::string{char(20), char(114)});
  EXPECT_EQ(file("song.mp3"), want);
}

// At every level tried, an existing file under the uu name makes the article return -1 with one
// skip message. The file keeps its content, and refusedExistingOutput stays set only until the
// finish call.
TEST_F(Driver, ExistingUuOutputRefusesTheEntry) {
  for (int level : {0, 1, 2, 5}) {
    TempDir dir;
    DriverRun run;
    run.level = level;
    test::write_file(dir / "song.mp3", "mine");
    EXPECT_EQ(run.article(fixtureArticle("uu-song.txt"), dir.path().string()), -1);
    EXPECT_EQ(run.log, "file song.mp3 skipped, already exists\r\n");
    EXPECT_TRUE(run.driver.refusedExistingOutput());
    run.finish();
    EXPECT_FALSE(run.driver.refusedExistingOutput());
    EXPECT_EQ(test::read_file(dir / "song.mp3"), "mine");
  }
}

// A symlink pointing outside the target and a FIFO both count as existing files. Each article
// returns -1, and nothing is created in the other directory.
TEST_F(Driver, PlantedLinkOrFifoUnderAUuName) {
  TempDir outside;
  std::filesystem::create_symlink(outside / "victim", dir_ / "song.mp3");
  EXPECT_EQ(run_.article(fixtureArticle("uu-song.txt"), target()), -1);
  ASSERT_EQ(::mkfifo((dir_ / "x.avi.001").c_str(), 0600), 0);
  EXPECT_EQ(run_.article(fixtureArticle("uu-x.avi.001.txt"), target()), -1);
  run_.finish();
  EXPECT_EQ(run_.log,
            "file song.mp3 skipped, already exists\r\nfile x.avi.001 skipped, already exists\r\n");
  EXPECT_TRUE(test::listDir(outside.path()).empty());
}

// A target that cannot be entered is logged with the system error text, and decoding goes on in
// the current directory. The test made that the temp directory beforehand, and the return value
// stays 0.
TEST_F(Driver, UnreachableTargetDirectory) {
  std::filesystem::current_path(dir_.path());
  const std::string missing = target() + "/missing";
  EXPECT_EQ(run_.article(fixtureArticle("uu-x.avi.001.txt"), missing), 0);
  run_.finish();
  EXPECT_EQ(run_.log, "Cannot chdir to " + missing + " (No such file or directory), using " +
                          target() + "\r\nCreating x.avi.001\r\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "x.avi.001"));
}

// The MIME file is created from its headers without any begin line. MIME messages are logged
// without a line ending.
TEST_F(Driver, MimeAttachmentWithoutBeginLine) {
  std::filesystem::current_path(dir_.path());
  run_.article(fixtureArticle("mime-mpack.txt"), target());
  EXPECT_EQ(run_.driver.state(), DecodeState::Scanning);  // the closing boundary
  run_.finish();
  EXPECT_EQ(file("a.zip"), fixtureFile("a.zip"));
  EXPECT_EQ(run_.log, "Creating(m) a.zip");
}

TEST_F(Driver, MimePartialAcrossTwoArticles) {
  std::filesystem::current_path(dir_.path());
  run_.article(fixtureArticle("mime-uuenview-1.txt"), target());
  // The first part ends inside the base64 data, so MimeBody carries over into the second article.
  EXPECT_EQ(run_.driver.state(), DecodeState::MimeBody);
  run_.article(fixtureArticle("mime-uuenview-2.txt", /*bodyOnly=*/true), target());
  run_.finish();
  EXPECT_EQ(file("notes.pdf"), fixtureFile("notes.pdf"));
  EXPECT_EQ(run_.log, "Creating(m) notes.pdf");
}

// The same attachment split over two articles that both repeat its headers: one file.
TEST_F(Driver, MimeAttachmentRepeatedHeaders) {
  std::filesystem::current_path(dir_.path());
  const TextLines whole = fixtureArticle("mime-mpack.txt");
  // Article one runs to halfway through the base64 lines. Article two repeats the attachment
  // headers through the blank line, then carries the rest up to the closing boundary. The same
  // name gives one file and one creation message.
  const std::size_t headers = findLine(whole, "Content-Type: application/zip");
  const std::size_t first = findLine(whole, "Content-MD5:") + 2;  // after the blank line
  const std::size_t closing = findLine(whole, "-----");
  const std::size_t half = (first + closing) / 2;
  TextLines one, two;
  for (std::size_t i = 0; i < half; ++i) one.append(whole[i]);
  for (std::size_t i = headers; i < first; ++i) two.append(whole[i]);
  for (std::size_t i = half; i <= closing; ++i) two.append(whole[i]);
  run_.article(one, target());
  run_.article(two, target());
  run_.finish();
  EXPECT_EQ(file("a.zip"), fixtureFile("a.zip"));
  EXPECT_EQ(run_.log, "Creating(m) a.zip");
}

TEST_F(Driver, MixedEncodingsInOneArticle) {
  std::filesystem::current_path(dir_.path());
  const TextLines uu = fixtureArticle("uu-x.avi.001.txt");
  const TextLines y = fixtureArticle("yenc-single.txt");
  const TextLines mime = fixtureArticle("mime-mpack.txt");
  // uuencode, yEnc and MIME back to back in one article, and each still reaches its own file. The
  // yEnc message quotes the full path.
  EXPECT_EQ(run_.article(concat({&uu, &y, &mime}), target()), 0);
  run_.finish();
  EXPECT_EQ(file("x.avi.001"), fixtureFile("x.avi").substr(0, 1000));
  EXPECT_EQ(file("ab.bin"), fixtureFile("ab.bin"));
  EXPECT_EQ(file("a.zip"), fixtureFile("a.zip"));
  EXPECT_EQ(run_.log,
            "Creating x.avi.001\r\nCreating \"" + target() + "/ab.bin\"\r\nCreating(m) a.zip");
}

TEST_F(Driver, ReportsEveryFileItCreatedOnceUnderItsNames) {
  std::filesystem::current_path(dir_.path());
  const TextLines uu = fixtureArticle("uu-x.avi.001.txt");
  const TextLines y = fixtureArticle("yenc-single.txt");
  const TextLines mime = fixtureArticle("mime-mpack.txt");
  run_.article(concat({&uu, &y, &mime}), target());
  run_.finish();
  // takeOutputs hands the list over and empties it, as the repeat call shows. The yEnc file comes
  // last, because it is reported only when its decoder finishes at the finish call.
  const auto outputs = run_.driver.takeOutputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].name, "x.avi.001");
  EXPECT_EQ(outputs[1].name, "a.zip");
  EXPECT_EQ(outputs[2].name, target() + "/ab.bin");  // the yEnc one once its decoder is done
  for (const auto& o : outputs) {
    EXPECT_EQ(o.goodName, o.name);
    EXPECT_FALSE(o.corrupt);
  }
  EXPECT_TRUE(run_.driver.takeOutputs().empty());

  // A yEnc file missing parts is reported under its ".bogus" name, made for its good one.
  run_.keep = true;
  // With keep set, a yEnc file that has only the first of its three parts is kept under a .bogus
  // name and marked corrupt. Its goodName is the name the complete file would have had.
  run_.article(fixtureArticle("yenc-three-1.txt"), target());
  run_.finish();
  const auto failed = run_.driver.takeOutputs();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].goodName, target() + "/three.bin");
  EXPECT_EQ(failed[0].name, target() + "/three.bin.bogus");
  EXPECT_TRUE(failed[0].corrupt);
}

// Every write the decoders make, in order.
struct WriteLog : OutputObserver {
  struct Write {
    std::string name;
    std::uint64_t offset;
    std::string bytes;
  };
  std::vector<Write> writes;
  // Records every call in call order, with its own copy of the bytes.
  void outputWritten(std::string_view name, std::uint64_t offset, const void* data,
                     std::size_t size) override {
    writes.push_back(
        {std::string(name), offset, std::string(static_cast<const char*>(data), size)});
  }
  // The file as the writes of one name make it, and whether each began where the last ended.
  std::string replay(const std::string& name, bool& inOrder) const {
    std::string file;
    inOrder = true;
    for (const auto& w : writes) {
      if (w.name != name) continue;
      // One write that does not start at the current end makes the whole result false.
      inOrder = inOrder && w.offset == file.size();
      // Grows the rebuilt file when a write reaches past its end, so a part written ahead of its
      // predecessors still lands at its own offset.
      if (file.size() < w.offset + w.bytes.size()) file.resize(w.offset + w.bytes.size());
      file.replace(w.offset, w.bytes.size(), w.bytes);
    }
    return file;
  }
};

TEST_F(Driver, TheObserverSeesEveryByteWrittenWhereItWasWritten) {
  const struct {
    std::vector<int> order;
    bool inOrder;
  } cases[] = {{{1, 2, 3}, true}, {{3, 1, 2}, false}};
  for (const auto& c : cases) {
    TempDir dir;
    WriteLog log;
    DriverRun run;
    run.driver.setOutputObserver(&log);
    for (int part : c.order) {
      run.article(fixtureArticle("yenc-three-" + std::to_string(part) + ".txt"), dir.path());
    }
    run.finish();
    bool inOrder = false;
    // yEnc output names carry the target directory in front.
    const std::string name = dir.path().string() + "/three.bin";
    EXPECT_EQ(log.replay(name, inOrder), fixtureFile("three.bin"));
    EXPECT_EQ(inOrder, c.inOrder);
  }
  // uuencode and MIME go through the buffered writer: flushed in order from the file's start.
  std::filesystem::current_path(dir_.path());
  WriteLog log;
  run_.driver.setOutputObserver(&log);
  const TextLines uu = fixtureArticle("uu-song.txt");
  const TextLines mime = fixtureArticle("mime-mpack.txt");
  run_.article(concat({&uu, &mime}), target());
  run_.finish();
  for (const auto& [name, fixture] : {std::pair{"song.mp3", "song.mp3"}, {"a.zip", "a.zip"}}) {
    bool inOrder = false;
    EXPECT_EQ(log.replay(name, inOrder), fixtureFile(fixture)) << name;
    EXPECT_TRUE(inOrder) << name;
  }
}

TEST_F(Driver, FinishCallLeavesNothingOpen) {
  const auto parts = cutInto(fixtureArticle("uu-song.txt"), 2);
  run_.article(parts[0], target());
  // A yEnc article arriving while a uu body is open is decoded as uu data, so no yEnc decoder is
  // made.
  run_.article(fixtureArticle("yenc-three-1.txt"), target());  // taken as uuencode data
  EXPECT_EQ(run_.driver.currentOutputName(), "song.mp3");
  run_.finish();
  // After the finish call no file stays open and no yEnc decoder is left.
  EXPECT_EQ(run_.driver.state(), DecodeState::Scanning);
  EXPECT_EQ(run_.driver.currentOutputName(), "");
  EXPECT_EQ(run_.driver.yencDecoder(), nullptr);
  // The next entry starts clean with the same driver.
  run_.log.clear();
  run_.article(fixtureArticle("yenc-three-1.txt"), target());
  ASSERT_NE(run_.driver.yencDecoder(), nullptr);
  // The same driver then starts a fresh yEnc entry, with one file named by the target path. The
  // next finish call drops that decoder again.
  EXPECT_EQ(run_.driver.yencDecoder()->files().size(), 1u);
  EXPECT_EQ(run_.driver.currentOutputName(), target() + "/three.bin");
  run_.finish();
  EXPECT_EQ(run_.driver.yencDecoder(), nullptr);
}

TEST(WriteArticleText, WritesLinesWithCrLf) {
  TempDir dir;
  BoundedText messages(32768);
  const TextLines lines{"Subject: x", "", ".. dot", "last"};
  test::write_file(dir / "a-1.txt", "old content that is longer");
  // Each line is written as given, ended with CR LF, and the doubled dot stays. The longer old
  // content is cut away. Success adds no message.
  EXPECT_EQ(writeArticleText(lines, (dir / "a-1.txt").string(), messages), 0);
  EXPECT_EQ(test::read_file(dir / "a-1.txt"), "Subject: x\r\n\r\n.. dot\r\nlast\r\n");
  EXPECT_TRUE(messages.empty());
}

TEST(WriteArticleText, RefusesLinksAndPipes) {
  TempDir dir;
  TempDir outside;
  BoundedText messages(32768);
  std::filesystem::create_symlink(outside / "victim", dir / "l-1.txt");
  ASSERT_EQ(::mkfifo((dir / "p-1.txt").c_str(), 0600), 0);
  const TextLines lines{"x"};
  const std::string link = (dir / "l-1.txt").string();
  const std::string fifo = (dir / "p-1.txt").string();
  // The symlink is not followed: opening it fails with the too-many-links error.
  EXPECT_EQ(writeArticleText(lines, link, messages), -1);
  // The FIFO fails at once with the no-device error. Each failure adds one message line.
  EXPECT_EQ(writeArticleText(lines, fifo, messages), -1);  // no reader: must not block
  EXPECT_EQ(messages.str(), "Cannot open " + link +
                                " for write (Too many levels of symbolic links)\r\nCannot open " +
                                fifo + " for write (No such device or address)\r\n");
  EXPECT_TRUE(test::listDir(outside.path()).empty());
  // A path inside a missing directory also returns -1.
  EXPECT_EQ(writeArticleText(lines, (dir / "no/such/dir.txt").string(), messages), -1);
}

TEST(MakeDirectories, CreatesEveryDirectoryOfThePath) {
  CwdGuard guard;
  TempDir dir;
  std::filesystem::current_path(dir.path());
  DirectoryMemo memo;
  BoundedText message(1024);
  // Everything up to the last separator is made. Slash and backslash both separate, and the last
  // component is never created.
  EXPECT_EQ(makeDirectories("a/b/", message, memo), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  EXPECT_EQ(makeDirectories("c\\d\\e.txt", message, memo), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "c/d"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c/d/e.txt"));
  // The memo keeps the directory part exactly as given, backslashes and trailing separator
  // included.
  EXPECT_EQ(memo.directoryPart, "c\\d\\");
  // The same directory part again: nothing is looked at on disk.
  std::filesystem::remove_all(dir / "c");
  EXPECT_EQ(makeDirectories("c\\d\\other.txt", message, memo), 0);
  // Because the part matches the memo, nothing is recreated, even though it was removed.
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
  // An absolute path; the leading separator does not count.
  const std::string abs = (dir / "x/y/z.bin").string();
  EXPECT_EQ(makeDirectories(abs, message, memo), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y"));
  EXPECT_TRUE(message.empty());
}

TEST(MakeDirectories, Failures) {
  CwdGuard guard;
  TempDir dir;
  std::filesystem::current_path(dir.path());
  DirectoryMemo memo;
  BoundedText message(1024);
  // A path with no separator is refused. This message has no line ending, unlike the creation
  // failure below.
  EXPECT_EQ(makeDirectories("plain.txt", message, memo), -1);
  EXPECT_EQ(message.str(), "Path does not contain \\ or / : plain.txt");
  test::write_file(dir / "f", "");
  EXPECT_EQ(makeDirectories("f/g/h.txt", message, memo), -1);
  // The message names the partial path that failed and the system error. Each call replaces the
  // message, and a later success leaves it empty.
  EXPECT_EQ(message.str(), "Could not create directory f/g (Not a directory)\n");
  EXPECT_EQ(makeDirectories("ok/h.txt", message, memo), 0);
  EXPECT_TRUE(message.empty());
}

}  // namespace
}  // namespace qel
