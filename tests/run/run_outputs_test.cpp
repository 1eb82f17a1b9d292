#include "run/run_outputs.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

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

  const std::size_t mark = out.size();
  out.add("/t/f.par2", "/t/f.par2");
  EXPECT_EQ(out.disk_names_since(mark), std::vector<std::string>{"f.par2"});

  const RunOutputs::Cleared cleared = out.clear_failures({"a.bin", "b.bin", "c.bin", "d.bin"});
  EXPECT_EQ(cleared.failed, 2);
  EXPECT_EQ(cleared.corrupt, 1);
  // Taken back once only.
  EXPECT_EQ(out.clear_failures({"b.bin", "c.bin"}).failed, 0);
  EXPECT_FALSE(out.counted("c.bin"));
}

}  // namespace
}  // namespace qel
