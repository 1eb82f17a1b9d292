#include "analysis/subject_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "analysis/analysis_options.h"
#include "analysis/text_scan.h"

namespace qel {
namespace {

constexpr std::uint32_t kAll = 0xfff;

struct Detected {
  bool found = false;
  PartEntry entry;
};

Detected detect(std::string_view subject, std::uint32_t mask, bool join = false,
                std::string_view suf1 = {}, std::string_view suf2 = {}) {
  BoundedText status(256);
  Detected d;
  d.found = match_file_types(subject, mask, join, suf1, suf2, status, d.entry);
  EXPECT_TRUE(status.empty());
  return d;
}

// Detection the slow way: parse_subject_part type by type.
Detected detect_by_type(std::string_view subject, std::uint32_t mask, bool join,
                        std::string_view suf1, std::string_view suf2) {
  std::string lower;
  text_scan::ascii_lower(subject, lower);
  BoundedText status(256);
  Detected d;
  for (const FileType& t : kFileTypes) {
    if ((mask & t.mask_bit) != 0 &&
        parse_subject_part(lower, subject, t.suffix, t.loose, join, status, d.entry)) {
      d.found = true;
      return d;
    }
  }
  for (std::string_view s : {suf1, suf2}) {
    if (!s.empty() && parse_subject_part(lower, subject, s, true, join, status, d.entry)) {
      d.found = true;
      return d;
    }
  }
  return d;
}

struct Case {
  const char* subject;
  std::uint32_t mask;
  bool join;
  const char* suf1;
  // Expected; key == nullptr means no entry.
  const char* key;
  const char* display;
  int part;
  int total;
  bool split;
};

void check(const Case& c) {
  const Detected d = detect(c.subject, c.mask, c.join, c.suf1);
  if (c.key == nullptr) {
    EXPECT_FALSE(d.found) << c.subject << " gave " << d.entry.set_key;
    return;
  }
  ASSERT_TRUE(d.found) << c.subject;
  EXPECT_EQ(d.entry.set_key, c.key) << c.subject;
  EXPECT_EQ(d.entry.display_name, c.display) << c.subject;
  EXPECT_EQ(d.entry.part_number, c.part) << c.subject;
  EXPECT_EQ(d.entry.total, c.total) << c.subject;
  EXPECT_EQ(d.entry.binary_split, c.split) << c.subject;
  EXPECT_EQ(d.entry.line_count, 0);
  EXPECT_EQ(d.entry.article_number, 0);
  EXPECT_TRUE(d.entry.message_id.empty());
}

TEST(MatchFileTypes, EveryType) {
  const Case cases[] = {
      {"clip.mpg (1/3)", kSuffixMpg, false, "", "clip.mpg", "clip.mpg", 1, 3, false},
      {"Clip.AVI (2/3)", kSuffixAvi, false, "", "clip.avi", "Clip.AVI", 2, 3, false},
      {"pic.jpg (1/2)", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 2, false},
      {"song.mp3 (1/2)", kSuffixMp3, false, "", "song.mp3", "song.mp3", 1, 2, false},
      {"sound.wav (1/2)", kSuffixWav, false, "", "sound.wav", "sound.wav", 1, 2, false},
      {"anim.gif", kSuffixGif, false, "", "anim.gif", "anim.gif", 1, 1, false},
      {"film.mov [4/9]", kSuffixMov, false, "", "film.mov", "film.mov", 4, 9, false},
      {"stuff.zip", kSuffixZip, false, "", "stuff.zip", "stuff.zip", 1, 1, false},
      {"set.rar", kSuffixRar, false, "", "set.rar", "set.rar", 1, 1, false},
      {"tune.wma", kSuffixWma, false, "", "tune.wma", "tune.wma", 1, 1, false},
      {"show.wmv", kSuffixWmv, false, "", "show.wmv", "show.wmv", 1, 1, false},
      {"track.ogg", kSuffixOgg, false, "", "track.ogg", "track.ogg", 1, 1, false},
      // A type that is not selected is not looked for.
      {"pic.jpg (1/2)", kAll & ~kSuffixJpg, false, "", nullptr, nullptr, 0, 0, false},
      {"data.dat (1/2)", 0, false, ".dat", "data.dat", "data.dat", 1, 2, false},
      {"data.dat", 0, false, ".dat", "data.dat", "data.dat", 1, 1, false},
      // User suffixes are compared as entered, against the lowercased subject.
      {"data.dat (1/2)", 0, false, "DAT", nullptr, nullptr, 0, 0, false},
      {"DATA.DAT (1/2)", 0, false, ".dat", "data.dat", "DATA.DAT", 1, 2, false},
  };
  for (const Case& c : cases) check(c);
}

// The key is the name with A-Z lowered and blanks and tabs as "_"; every other byte stays as
// it is, at any place in a name of any length.
TEST(MatchFileTypes, NameKeepsEveryOtherByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == ' ' || c == '\t' || c == '\n') continue;
    for (std::size_t run : {1u, 7u, 8u, 9u, 17u}) {
      const std::string name =
          "Qz" + std::string(run, c) + "@[`{Z\tA " + std::string(run, c) + ".JPG";
      std::string shown, key;
      for (char n : name) {
        const char s = n == ' ' || n == '\t' ? '_' : n;
        shown += s;
        key += s >= 'A' && s <= 'Z' ? static_cast<char>(s + 32) : s;
      }
      const Detected d = detect(name + " (1/2)", kSuffixJpg);
      ASSERT_TRUE(d.found) << b << " " << run;
      EXPECT_EQ(d.entry.display_name, shown) << b << " " << run;
      EXPECT_EQ(d.entry.set_key, key) << b << " " << run;
    }
  }
}

TEST(MatchFileTypes, StrictAndLoose) {
  const Case cases[] = {
      // Strict: a blank or tab behind the word, and both numbers of a part count.
      {"clip.avi", kSuffixAvi, false, "", nullptr, nullptr, 0, 0, false},
      {"clip.avi - no count", kSuffixAvi, false, "", nullptr, nullptr, 0, 0, false},
      {"clip.avi(1/2)", kSuffixAvi, false, "", nullptr, nullptr, 0, 0, false},
      {"clip.avi\t(1/2)", kSuffixAvi, false, "", "clip.avi", "clip.avi", 1, 2, false},
      {"clip.avi (1/x)", kSuffixAvi, false, "", nullptr, nullptr, 0, 0, false},
      {"song.mp3 (3 of 12)", kSuffixMp3, false, "", nullptr, nullptr, 0, 0, false},
      // Loose: no part count is part 1 of 1.
      {"photo.jpg", kSuffixJpg, false, "", "photo.jpg", "photo.jpg", 1, 1, false},
      {"photo.jpg (1/x)", kSuffixJpg, false, "", "photo.jpg", "photo.jpg", 1, 1, false},
      {"photo.jpg(2/3)", kSuffixJpg, false, "", "photo.jpg(2/3)", "photo.jpg(2/3)", 1, 1, false},
      // Numbers are taken as written, without a range check.
      {"photo.jpg (0/3)", kSuffixJpg, false, "", "photo.jpg", "photo.jpg", 0, 3, false},
      {"photo.jpg (7/3)", kSuffixJpg, false, "", "photo.jpg", "photo.jpg", 7, 3, false},
      {"photo.jpg (001/002)", kSuffixJpg, false, "", "photo.jpg", "photo.jpg", 1, 2, false},
  };
  for (const Case& c : cases) check(c);
}

TEST(MatchFileTypes, PartCountSearch) {
  const Case cases[] = {
      {"song.mp3 [3/12]", kSuffixMp3, false, "", "song.mp3", "song.mp3", 3, 12, false},
      {"song.mp3 yEnc (3/12)", kSuffixMp3, false, "", "song.mp3", "song.mp3", 3, 12, false},
      {"song.mp3 - [3/12] (5/6)", kSuffixMp3, false, "", "song.mp3", "song.mp3", 3, 12, false},
      // Only the first bracket behind the word is read.
      {"pic.jpg (x) [2/3]", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 1, false},
      // One number read, or the end met, ends the search.
      {"pic.jpg (2) [3/4]", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 1, false},
      {"pic.jpg (", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 1, false},
      {"pic.jpg  ", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 1, false},
      {"pic.jpg ( 2 /3)", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 1, false},
      {"pic.jpg ( 2/ 3)", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 2, 3, false},
  };
  for (const Case& c : cases) check(c);
}

TEST(MatchFileTypes, NameStartAndMarkers) {
  const Case cases[] = {
      {"My Holiday - Beach.jpg (2/5)", kSuffixJpg, false, "", "my_holiday_-_beach.jpg",
       "My_Holiday_-_Beach.jpg", 2, 5, false},
      // A HEAD subject line carries its keyword; " re: " needs a blank in front.
      {"Subject: Re: Beach.jpg (1/2)", kSuffixJpg, false, "", "beach.jpg", "Beach.jpg", 1, 2,
       false},
      {"SUBJECT: Beach.jpg (1/2)", kSuffixJpg, false, "", "beach.jpg", "Beach.jpg", 1, 2, false},
      {"Beach.jpg (1/2)", kSuffixJpg, false, "", "beach.jpg", "Beach.jpg", 1, 2, false},
      {"Re: Beach.jpg (1/2)", kSuffixJpg, false, "", "re:_beach.jpg", "Re:_Beach.jpg", 1, 2, false},
      {"Fw: Re: pic.jpg (1/2)", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 2, false},
      {"Fw: Re:  \t pic.jpg (1/2)", kSuffixJpg, false, "", "pic.jpg", "pic.jpg", 1, 2, false},
      {"  lead.jpg", kSuffixJpg, false, "", "lead.jpg", "lead.jpg", 1, 1, false},
      {"a\tb.jpg", kSuffixJpg, false, "", "a_b.jpg", "a_b.jpg", 1, 1, false},
      // The first type of the table that yields an entry wins.
      {"clip.mpg (1/3) preview.jpg", kSuffixMpg | kSuffixJpg, false, "", "clip.mpg", "clip.mpg", 1,
       3, false},
      {"clip.mpg (1/3) preview.jpg", kSuffixJpg, false, "", "clip.mpg_(1/3)_preview.jpg",
       "clip.mpg_(1/3)_preview.jpg", 1, 1, false},
      {"pic.jpg (1/2) clip.mpg (1/3)", kSuffixJpg | kSuffixMpg, false, "", "pic.jpg_(1/2)_clip.mpg",
       "pic.jpg_(1/2)_clip.mpg", 1, 3, false},
      // A strict type that fails leaves the next type its chance.
      {"clip.avi preview.jpg", kSuffixAvi | kSuffixJpg, false, "", "clip.avi_preview.jpg",
       "clip.avi_preview.jpg", 1, 1, false},
  };
  for (const Case& c : cases) check(c);
}

TEST(MatchFileTypes, NameReachesBackTwentyFourWords) {
  std::string subject;
  for (int i = 1; i <= 30; ++i) subject += "w" + std::to_string(i) + " ";
  std::string expected;
  for (int i = 7; i <= 30; ++i) expected += "w" + std::to_string(i) + "_";
  const Detected d = detect(subject + "pic.jpg (1/2)", kSuffixJpg);
  ASSERT_TRUE(d.found);
  EXPECT_EQ(d.entry.set_key, expected + "pic.jpg");

  // A marker further back than that is not seen.
  const Detected far = detect("Subject: " + subject + "pic.jpg (1/2)", kSuffixJpg);
  EXPECT_EQ(far.entry.set_key, expected + "pic.jpg");
  const Detected near = detect("Subject: w1 w2 pic.jpg (1/2)", kSuffixJpg);
  EXPECT_EQ(near.entry.set_key, "w1_w2_pic.jpg");

  // Long words and runs of blanks and tabs count the same.
  for (const std::string gap : {" ", "\t", "  \t ", "\t\t\t\t\t\t\t\t\t"}) {
    for (std::size_t width : {5u, 8u, 11u, 16u, 23u}) {
      std::string long_words;
      std::string name;
      for (int i = 1; i <= 30; ++i) {
        std::string word = "W" + std::to_string(i);
        word.resize(width + static_cast<std::size_t>(i % 3), 'x');
        long_words += word + gap;
        if (i >= 7) name += word + gap;
      }
      for (char& c : name) c = c == ' ' || c == '\t' ? '_' : c == 'W' ? 'w' : c;
      name += "pic.jpg";
      // An overlong name keeps its end.
      if (name.size() > kMaxNameLength) name.erase(0, name.size() - kMaxNameLength);
      const Detected d = detect(long_words + "Pic.jpg (1/2)", kSuffixJpg);
      EXPECT_EQ(d.entry.set_key, name) << width << " " << gap.size();
    }
  }
}

TEST(MatchFileTypes, OverlongNameKeepsItsEnd) {
  const std::string words(300, 'x');
  const Detected d = detect(words + " movie.avi.003 (1/1)", kSuffixAvi, true);
  ASSERT_TRUE(d.found);
  // The last 255 characters, then the piece is cut off.
  EXPECT_EQ(d.entry.set_key, std::string(241, 'x') + "_movie.avi");
  EXPECT_TRUE(d.entry.binary_split);
  EXPECT_EQ(d.entry.part_number, 3);
}

TEST(MatchFileTypes, RarAndParPatterns) {
  const Case cases[] = {
      {"archive.r07 (1/50)", kSuffixRar, false, "", "archive.r07", "archive.r07", 1, 50, false},
      {"archive.part1.rar (1/50)", kSuffixRar, false, "", "archive.part1.rar", "archive.part1.rar",
       1, 50, false},
      {"repair.P01 (2/3)", kSuffixRar, false, "", "repair.p01", "repair.P01", 2, 3, false},
      {"check.sfv", kSuffixRar, false, "", nullptr, nullptr, 0, 0, false},
      {"check.slv (1/1)", kSuffixRar, false, "", "check.slv", "check.slv", 1, 1, false},
      {"vol.s12 (3/4)", kSuffixRar, false, "", "vol.s12", "vol.s12", 3, 4, false},
      // The archive pattern wins even where a volume comes earlier in the subject.
      {"x.r01 (1/5) y.rar (2/3)", kSuffixRar, false, "", "x.r01_(1/5)_y.rar", "x.r01_(1/5)_y.rar",
       2, 3, false},
      // A user suffix ".rar" is found by the same patterns.
      {"archive.r07 (1/50)", 0, false, ".rar", "archive.r07", "archive.r07", 1, 50, false},
  };
  for (const Case& c : cases) check(c);
  EXPECT_EQ(match_rar_par_patterns("x.r01 (1/5) y.rar (2/3)"), 13u);
  EXPECT_EQ(match_rar_par_patterns("x.r01 y.slv"), 1u);
  EXPECT_EQ(match_rar_par_patterns("x.sl y.slv"), 6u);
  EXPECT_EQ(match_rar_par_patterns("no dots here"), std::nullopt);
}

TEST(MatchFileTypes, BinarySplit) {
  const Case cases[] = {
      {"big.rar.001 (1/1)", kSuffixRar, true, "", "big.rar", "big.rar", 1, 1, true},
      {"big.avi.002 (1/1)", kSuffixAvi, true, "", "big.avi", "big.avi", 2, 2, true},
      {"Big.AVI.012", kSuffixAvi | kSuffixJpg, true, "", nullptr, nullptr, 0, 0, false},
      {"Big.JPG.012", kSuffixJpg, true, "", "big.jpg", "Big.JPG", 12, 12, true},
      {"big.avi.000 (1/1)", kSuffixAvi, true, "", "big.avi.000", "big.avi.000", 1, 1, false},
      {"big.avi.01a (1/1)", kSuffixAvi, true, "", "big.avi.01a", "big.avi.01a", 1, 1, false},
      {"big.avi.-1 (1/1)", kSuffixAvi, true, "", "big.avi.-1", "big.avi.-1", 1, 1, false},
      {"big.avi.002 (1/2)", kSuffixAvi, true, "", "big.avi.002", "big.avi.002", 1, 2, false},
      {"big.avi.002 (1/1)", kSuffixAvi, false, "", "big.avi.002", "big.avi.002", 1, 1, false},
      {"big.rar.001 (1/1)", kSuffixRar, false, "", "big.rar.001", "big.rar.001", 1, 1, false},
      // Quotes keep a yEnc poster's subject from reading as a piece.
      {"\"big.avi.001\" yEnc (1/1)", kSuffixAvi, true, "", "\"big.avi.001\"", "\"big.avi.001\"", 1,
       1, false},
  };
  for (const Case& c : cases) check(c);
}

// Subjects as real posting tools write them.
TEST(MatchFileTypes, RealToolSubjects) {
  const Case cases[] = {
      // uuenview -y -p group "My Clip.avi" (split into two articles)
      {"- My Clip.avi - (001/002)", kSuffixAvi, false, "", "-_my_clip.avi", "-_My_Clip.avi", 1, 2,
       false},
      // uuenview -y -p group pic.jpg
      {"- pic.jpg - (001/001)", kSuffixJpg, false, "", "-_pic.jpg", "-_pic.jpg", 1, 1, false},
      // uuenview -s "Holiday clip": the count comes before the name, so a strict type
      // finds none, and a loose one reads every article as part 1 of 1.
      {"Holiday clip (001/002) - [ My Clip.avi ]", kSuffixAvi, false, "", nullptr, nullptr, 0, 0,
       false},
      {"Holiday clip (002/002) - [ pic.jpg ]", kSuffixJpg, false, "",
       "holiday_clip_(002/002)_-_[_pic.jpg", "Holiday_clip_(002/002)_-_[_pic.jpg", 1, 1, false},
      // The test server's fixtures (uuenview, uuencode, mpack, python3-yenc posts).
      {"My Holiday - Beach.jpg (3/3)", kAll, true, "", "my_holiday_-_beach.jpg",
       "My_Holiday_-_Beach.jpg", 3, 3, false},
      {"song.mp3 [2/2]", kAll, true, "", "song.mp3", "song.mp3", 2, 2, false},
      {"photos.zip (1/1)", kAll, true, "", "photos.zip", "photos.zip", 1, 1, false},
      {"[ notes.pdf ] (002/002)", kAll, true, ".pdf", "[_notes.pdf", "[_notes.pdf", 2, 2, false},
      {"\"big.avi.002\" yEnc (1/1)", kAll, true, "", "\"big.avi.002\"", "\"big.avi.002\"", 1, 1,
       false},
      // A yEnc power-post subject.
      {"[01/10] - \"Holiday.part01.rar\" yEnc (01/50)", kAll, false, "",
       "[01/10]_-_\"holiday.part01.rar\"", "[01/10]_-_\"Holiday.part01.rar\"", 1, 50, false},
  };
  for (const Case& c : cases) check(c);
}

TEST(MatchFileTypes, AgreesWithTypeByTypeDetection) {
  const char* subjects[] = {
      "x.r01 (1/5) y.rar (2/3)",
      "clip.avi preview.jpg (1/2)",
      "a.mpg.b.jpg.c.rar [2/4]",
      "big.rar.001 (1/1)",
      "Re: pic.JPG",
      "Subject: song.mp3 yEnc (2/9)",
      "..rar.r00.slv",
      ".jpg",
      "x .avi (1/2)",
      "track.ogg.7",
      "user.dat.3 (1/1)",
      "file.gif.rar.zip",
      // Capitals: the markers, the suffixes and the user suffixes are matched without case.
      "RE: Holiday.JPG (2/3)",
      "SUBJECT: Big Movie.AvI yEnc (1/7)",
      "Backup.DAT.3 (1/1)",
      "Set.Par2 (1/9) other.PAR2 (2/9)",
      "Archive.PART01.RAR.002 (1/1)",
  };
  const std::pair<const char*, const char*> user_suffixes[] = {{".dat", ".rar"}, {".DAT", ".par2"}};
  for (const char* s : subjects) {
    for (std::uint32_t mask : {0u, kAll, 0x155u, 0xaaau, std::uint32_t{kSuffixRar}}) {
      for (bool join : {false, true}) {
        for (const auto& [suf1, suf2] : user_suffixes) {
          const Detected fast = detect(s, mask, join, suf1, suf2);
          const Detected slow = detect_by_type(s, mask, join, suf1, suf2);
          ASSERT_EQ(fast.found, slow.found) << s << " mask " << mask << " " << suf1;
          EXPECT_EQ(fast.entry.set_key, slow.entry.set_key) << s;
          EXPECT_EQ(fast.entry.display_name, slow.entry.display_name) << s;
          EXPECT_EQ(fast.entry.part_number, slow.entry.part_number) << s;
          EXPECT_EQ(fast.entry.total, slow.entry.total) << s;
          EXPECT_EQ(fast.entry.binary_split, slow.entry.binary_split) << s;
        }
      }
    }
  }
}

TEST(ParseSubjectPart, OddUserSuffixes) {
  BoundedText status(256);
  PartEntry e;
  // A suffix that begins with a blank ends the word where it was found.
  EXPECT_TRUE(parse_subject_part("abc def", "abc def", " def", true, false, status, e));
  EXPECT_EQ(e.set_key, "abc");
  // A suffix inside the "subject:" marker leaves no name.
  EXPECT_FALSE(parse_subject_part("subject: x", "Subject: x", "ject", true, false, status, e));
  EXPECT_FALSE(parse_subject_part("abc", "abc", "", true, false, status, e));
  EXPECT_TRUE(status.empty());
}

}  // namespace
}  // namespace qel
