/*
 * Checks RunOutputs, the run's record of the files it wrote. Each record holds a file's name on
 * disk, its intended name and, optionally, its list entry, and follows renames and deletions
 * through moved(). Failures are counted against the intended or entry names. clear_failures gives
 * them back once every file made for a name is in the set passed to it, and only once. Files
 * written whole and in order are hashed for the par2 code, but only after add() and only while
 * their disk name is still the intended one.
 */
#include "run/run_outputs.h"

#include <gtest/gtest.h>

#include <string>

#include "par2/md5.h"

namespace qel {
namespace {

// Only final disk names are listed, and a move to an empty name counts as a deletion. The count
// against c.bin's entry name, quotes included, is matched to the file made for it.
TEST(RunOutputs, FilesFollowTheirMovesAndRepairsTakeBackTheirFailures) {
  RunOutputs out;
  out.add("/t/a.bin", "/t/a.bin");
  out.add("/t/b.bin.bogus", "/t/b.bin");  // the decoder found it corrupt
  out.count("/t/b.bin", OutputFailure::corrupt);
  out.add("c.bin", "c.bin");
  out.moved("c.bin", "/t/c.bin.bogus");           // a part was missing
  out.count("\"c.bin\"", OutputFailure::failed);  // the list entry's name, quotes and all
  out.count("d.bin", OutputFailure::failed);      // nothing was written for it
  out.add("e.bin", "e.bin");
  out.moved("e.bin", "");  // deleted

  EXPECT_EQ(out.disk_names(), (std::vector<std::string>{"a.bin", "b.bin.bogus", "c.bin.bogus"}));
  EXPECT_TRUE(out.made("b.bin"));
  EXPECT_FALSE(out.made("d.bin"));
  EXPECT_TRUE(out.counted("d.bin"));

  // A size taken as a mark lets later outputs, here a par2 file, be listed separately.
  const std::size_t mark = out.size();
  out.add("/t/f.par2", "/t/f.par2");
  EXPECT_EQ(out.disk_names_since(mark), std::vector<std::string>{"f.par2"});

  // c.bin and d.bin were failed and b.bin corrupt, giving 2 and 1.
  const RunOutputs::Cleared cleared = out.clear_failures({"a.bin", "b.bin", "c.bin", "d.bin"});
  EXPECT_EQ(cleared.failed, 2);
  EXPECT_EQ(cleared.corrupt, 1);
  // Taken back once only.
  EXPECT_EQ(out.clear_failures({"b.bin", "c.bin"}).failed, 0);
  EXPECT_FALSE(out.counted("c.bin"));
}

// The third argument to add() ties files to a list entry, so failures counted against that entry
// follow them.
TEST(RunOutputs, FailuresOfAnEntryFollowTheFilesMadeForIt) {
  RunOutputs out;
  // An NZB names the file one way, its articles another.
  out.count("\"Holiday 2.jpg\"", OutputFailure::failed);
  out.add("/t/img2.jpg.bogus", "/t/img2.jpg", "\"Holiday 2.jpg\"");
  out.count("/t/img2.jpg", OutputFailure::corrupt);
  // One entry, two files: both must be good.
  out.add("/t/x.001", "/t/x.001", "x parts");
  out.add("/t/x.002", "/t/x.002", "x parts");
  out.count("x parts", OutputFailure::failed);
  out.count("nothing.bin", OutputFailure::failed);  // no file was made for it

  EXPECT_TRUE(out.counted("img2.jpg"));
  EXPECT_TRUE(out.counted("x.002"));
  // x.001 alone is not enough: both files made for "x parts" must be in the set.
  EXPECT_EQ(out.clear_failures({"x.001"}).failed, 0);
  const RunOutputs::Cleared cleared = out.clear_failures({"img2.jpg", "x.001", "x.002"});
  EXPECT_EQ(cleared.failed, 2);
  EXPECT_EQ(cleared.corrupt, 1);
  EXPECT_FALSE(out.counted("img2.jpg"));
  // A failure with no file made for it is never taken back.
  EXPECT_TRUE(out.counted("nothing.bin"));
}

// a.bin is hashed. b.bin arrived out of order, c.bin was found corrupt and d.bin was moved aside,
// so none of those three is.
TEST(RunOutputs, FilesWrittenWholeAndInOrderAreHashed) {
  const std::string data(50000, 'q');
  const auto write = [&](RunOutputs& out, const std::string& name, std::size_t at, std::size_t n) {
    out.outputWritten(name, at, data.data() + at, n);
  };
  RunOutputs out;
  write(out, "/t/a.bin", 0, 20000);
  write(out, "/t/a.bin", 20000, 30000);
  write(out, "/t/b.bin", 20000, 30000);  // a later part first
  write(out, "/t/b.bin", 0, 20000);
  write(out, "/t/c.bin", 0, 50000);
  write(out, "/t/d.bin", 0, 50000);
  EXPECT_EQ(out.known_hashes().size(), 0u) << "not before the decoder is done with a file";
  out.add("/t/a.bin", "/t/a.bin");
  out.add("/t/b.bin", "/t/b.bin");
  out.add("/t/c.bin.bogus", "/t/c.bin");  // found corrupt
  out.add("/t/d.bin", "/t/d.bin");
  out.moved("/t/d.bin", "/t/d.bin.bogus");  // set aside later

  const Par2FileHash* a = out.known_hashes().find("a.bin");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->length, data.size());
  Md5 md5;
  md5.update(data.data(), data.size());
  EXPECT_EQ(a->md5_full, md5.finish());
  EXPECT_EQ(out.known_hashes().find("b.bin"), nullptr);
  EXPECT_EQ(out.known_hashes().find("c.bin"), nullptr);
  EXPECT_EQ(out.known_hashes().find("d.bin"), nullptr);
}

}  // namespace
}  // namespace qel
