#include "decode/yenc_verify.h"

#include <gtest/gtest.h>

#include "decode/range_list.h"
#include "decode_test_support.h"

namespace qel {
namespace {

using test::TempDir;

std::string dump(const RangeList& list) {
  std::string s;
  list.forEach([&](const ByteRange& r) {
    s += std::to_string(r.first) + "-" +
         (r.last == RangeList::kLastOffset ? std::string("max") : std::to_string(r.last)) + ":" +
         std::to_string(r.status) + " ";
    return true;
  });
  return s;
}

TEST(RangeList, SplitsAndJoins) {
  BoundedText text(2048);
  RangeList list;
  EXPECT_EQ(dump(list), "0-max:1 ");
  list.rangeListSplitLeft(100, text);
  list.rangeListSplitLeft(100, text);  // already starts there
  list.rangeListSplitRight(199, text);
  list.rangeListSplitRight(199, text);
  EXPECT_EQ(dump(list), "0-99:1 100-199:1 200-max:1 ");
  list.setStatusAt(150, 0);
  list.rangeListSplitLeft(120, text);
  list.rangeListSplitRight(130, text);
  EXPECT_EQ(dump(list), "0-99:1 100-119:0 120-130:0 131-199:0 200-max:1 ");
  list.rangeListJoinRange(105, 180, text);
  EXPECT_EQ(dump(list), "0-99:1 100-199:0 200-max:1 ");
  list.rangeListJoinRange(50, 150, text);  // statuses differ: nothing changes
  EXPECT_EQ(text.str(), "Internal error in rangeListJoinRange(): differing values in join\r\n");
  EXPECT_EQ(dump(list), "0-99:1 100-199:0 200-max:1 ");
  const ByteRange r = list.rangeListFindEntry(RangeList::kLastOffset, text);
  EXPECT_EQ(r.first, 200u);
  EXPECT_EQ(r.status, 1);
}

class Verify : public ::testing::Test {
 protected:
  // A file of the given size on disk and an entry for it with good or failed parts.
  YencFileEntry& entry(const std::string& name, std::int64_t sizeOnDisk, std::int64_t size,
                       std::initializer_list<std::tuple<std::int64_t, std::int64_t, bool>> parts) {
    test::write_file(dir_ / name, std::string(static_cast<std::size_t>(sizeOnDisk), 'x'));
    auto e = std::make_unique<YencFileEntry>();
    e->name = (dir_ / name).string();
    e->multi = 1;
    e->ignored = false;
    e->size = size;
    int number = 0;
    for (const auto& [begin, end, failed] : parts) {
      auto p = std::make_unique<YencPartEntry>();
      p->inputName = "News Message";
      p->number = ++number;
      p->begin = begin;
      p->end = end;
      p->failed = failed;
      p->endSize = p->written = end - begin + 1;
      e->parts.push_back(std::move(p));
    }
    decoder_.files().push_back(std::move(e));
    return *decoder_.files().back();
  }

  TempDir dir_;
  YencDecoder decoder_;
  BoundedText text_{2048};
};

TEST_F(Verify, AllGoodSaysNothing) {
  entry("ok.bin", 300, 300, {{0, 99, false}, {200, 299, false}, {100, 199, false}});
  // Overlapping good parts merge into one good range.
  entry("overlap.bin", 300, 300, {{0, 199, false}, {100, 299, false}});
  EXPECT_EQ(verifyYencOutput(decoder_, text_), 0);
  EXPECT_EQ(text_.str(), "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "ok.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "overlap.bin"));
}

TEST_F(Verify, GapsSizesAndVanishedFiles) {
  entry("gap.bin", 300, 300, {{0, 99, false}, {100, 199, true}, {200, 299, false}});
  entry("long.bin", 310, 300, {{0, 299, false}});
  YencFileEntry& gone = entry("gone.bin", 10, 10, {{0, 9, false}});
  std::filesystem::remove(gone.name);
  entry("skipped.bin", 5, 300, {});
  decoder_.files().back()->skip = true;
  EXPECT_EQ(verifyYencOutput(decoder_, text_), 1);
  const std::string d = dir_.path().string();
  EXPECT_EQ(text_.str(), "Corrupted byte range in file '" + d +
                             "/gap.bin': 100 - 199\r\n"
                             "Output file '" +
                             d +
                             "/gap.bin' is corrupted, will be deleted\n"
                             "Output file '" +
                             d +
                             "/long.bin' too short, is 310 Bytes (300 Bytes expected)\r\n"
                             "Output file '" +
                             d +
                             "/long.bin' is corrupted, will be deleted\n"
                             "Output file '" +
                             d +
                             "/gone.bin' disappeared\r\n"
                             "Output file '" +
                             d +
                             "/gone.bin' too short, is 0 Bytes (10 Bytes expected)\r\n"
                             "Output file '" +
                             d + "/gone.bin' is corrupted, will be deleted\n");
  EXPECT_EQ(test::listDir(dir_.path()), std::vector<std::string>{"skipped.bin"});
}

TEST_F(Verify, BigFilesUseFullOffsets) {
  // Offsets past 4 GiB are reported as they are, not wrapped to 32 bits.
  const std::int64_t fiveGiB = std::int64_t(5) << 30;
  YencFileEntry& e = entry("big.bin", 0, fiveGiB, {{0, fiveGiB - 1001, false}});
  ASSERT_EQ(::truncate(e.name.c_str(), fiveGiB), 0);  // sparse
  EXPECT_EQ(verifyYencOutput(decoder_, text_), 1);
  EXPECT_EQ(text_.str().substr(0, text_.str().find('\n') + 1),
            "Corrupted byte range in file '" + e.name + "': 5368708120 - -1\r\n");
}

TEST_F(Verify, ReportDropsWhatDoesNotFit) {
  const std::string longName(150, 'n');
  entry(longName, 3, 3, {{0, 2, false}});
  BoundedText small(120);
  reportYencOutput(decoder_, small);
  EXPECT_LT(small.size(), 120u);
  EXPECT_EQ(small.str().find("Output file:"), std::string::npos);  // too long: dropped
  EXPECT_NE(small.str().find("----\r\n  status:        OK\r\n"), std::string::npos);
  // The report starts afresh.
  BoundedText text(2048);
  text.append("old");
  reportYencOutput(decoder_, text);
  EXPECT_EQ(text.str().substr(0, 6), "----\r\n");
}

}  // namespace
}  // namespace qel
