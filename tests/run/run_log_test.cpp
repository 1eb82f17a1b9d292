#include "run/run_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/recording_run_view.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

struct LogFixture : ::testing::Test {
  test::TempDir dir;
  test::RecordingRunView view;
  int level = 1;
  RunLog log{&view, [this] { return level; }, dir.path()};

  void run(const std::string& message) {
    log.append(message);
    log.close();
  }
};

TEST_F(LogFixture, EachRunRotatesTheLogsAndKeepsThree) {
  run("run one\r\n");
  run("run two\r\n");
  run("run three\r\n");
  EXPECT_EQ(test::read_file(dir / "dadezar.txt"), "run three\r\n");
  EXPECT_EQ(test::read_file(dir / "dadezar-1.txt"), "run two\r\n");
  EXPECT_EQ(test::read_file(dir / "dadezar-2.txt"), "run one\r\n");
  run("run four\r\n");
  EXPECT_EQ(test::read_file(dir / "dadezar-2.txt"), "run two\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST_F(LogFixture, LevelZeroOpensNoFile) {
  level = 0;
  log.append("hello\r\n");
  EXPECT_EQ(log.log_file(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "dadezar.txt"));
  EXPECT_EQ(view.status_window(), "hello\r\n");
}

TEST_F(LogFixture, MessagesAreFlushedAndGetALineEndWhenTheyLackOne) {
  struct Case {
    const char* message;
    const char* written;
  } cases[] = {{"abc", "abc\r\n"},
               {"abc\r\n", "abc\r\n"},
               {"x", "x\r\n"},
               {"two\r\nlines", "two\r\nlines\r\n"}};
  std::string expected;
  for (const auto& c : cases) {
    log.append(c.message);
    expected += c.written;
    // Flushed after every message: the file holds it before the run ends.
    EXPECT_EQ(test::read_file(dir / "dadezar.txt"), expected) << c.message;
  }
  EXPECT_EQ(view.status_window(), expected);
}

TEST_F(LogFixture, DirectWritesGoOnlyToAnOpenFile) {
  log.log_direct("skipped\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "dadezar.txt"));
  log.append("first\r\n");
  log.log_direct("direct line\r\n");
  log.append("second\r\n");
  EXPECT_EQ(test::read_file(dir / "dadezar.txt"), "first\r\ndirect line\r\nsecond\r\n");
  EXPECT_EQ(view.status_window(), "first\r\nsecond\r\n");
}

// The analysis and the date probe format straight into log_file(). What they hold must stay
// safe to write through when the window closes the file, and must write nothing after a stop.
TEST_F(LogFixture, DirectWritersKeepAStreamThatOutlivesTheFile) {
  EXPECT_EQ(log.log_file(), nullptr);
  log.append("first\r\n");
  std::FILE* stream = log.log_file();
  ASSERT_NE(stream, nullptr);
  std::fprintf(stream, "test article = %d%s", 501, "\r\n");
  log.stop_closing("closed\r\n");
  EXPECT_EQ(log.log_file(), nullptr);
  std::fprintf(stream, "Cannot read article %d\n", 751);  // the writer still holds it
  log.append("refused\r\n");
  EXPECT_EQ(test::read_file(dir / "dadezar.txt"), "first\r\ntest article = 501\r\nclosed\r\n");

  // Stop: the cancel line is the last line, in the file and in the window.
  log.start();
  log.append("run two\r\n");
  stream = log.log_file();
  log.stop("cancelled\r\n");
  std::fprintf(stream, "late\n");
  EXPECT_FALSE(log.append("later\r\n"));
  log.close();
  EXPECT_EQ(test::read_file(dir / "dadezar.txt"), "run two\r\ncancelled\r\n");
  EXPECT_EQ(view.status_window(), "first\r\nrun two\r\ncancelled\r\n");
}

TEST(RunLogOpenFailure, ReportedOncePerRun) {
  // A missing folder makes the open fail for root too.
  test::TempDir dir;
  test::RecordingRunView view;
  RunLog log(
      &view, [] { return 1; }, dir / "missing-folder");
  log.append("one\r\n");
  log.append("two\r\n");
  ASSERT_EQ(view.message_boxes().size(), 1u);
  EXPECT_EQ(view.message_boxes()[0], "Cannot open dadezar.txt (No such file or directory)\r\n");
  EXPECT_EQ(view.status_window(), "one\r\ntwo\r\n");
  log.close();
  log.append("next run\r\n");
  EXPECT_EQ(view.message_boxes().size(), 2u);
}

TEST(StatusWindow, TrimsTheOldestCharactersToKeepTheBound) {
  test::RecordingRunView view;
  StatusWindowText window;
  const std::size_t bound = StatusWindowText::kBound;
  // A window 34 characters short of the bound, then a message of 100: 66 characters go.
  std::string first(bound - 34 - 2, 'a');
  first += "\r\n";
  window.add(first, &view);
  std::string message(98, 'b');
  message += "\r\n";
  window.add(message, &view);
  EXPECT_EQ(window.text().size(), bound);
  EXPECT_EQ(window.text(), first.substr(66) + message);
  EXPECT_EQ(view.status_window(), window.text());

  // The added line end is not counted against the bound.
  std::string exact(bound, 'c');
  window.add(exact, &view);
  EXPECT_EQ(window.text(), exact + "\r\n");
  EXPECT_EQ(view.status_window(), window.text());
}

TEST(StatusWindow, LineEndTestNeverReadsBeforeTheText) {
  EXPECT_FALSE(ends_in_line_end(""));
  EXPECT_FALSE(ends_in_line_end("\n"));
  EXPECT_FALSE(ends_in_line_end("\r"));
  EXPECT_TRUE(ends_in_line_end("\r\n"));
  EXPECT_TRUE(ends_in_line_end("a\r\n"));
  EXPECT_FALSE(ends_in_line_end("a\n"));
}

}  // namespace
}  // namespace qel
