/*
 * Tests HeaderAnalysis over XOVER, XHDR and HEAD replies, cached header walks and the listing that
 * runs ahead on its own thread. Each reply is cut into chunks in several ways, and every cut must
 * give the same result. `describe` renders the file sets as one comparable string. RecordingSink
 * captures each header the parser hands to the cache, and VectorWalk plays prepared records back
 * as if they were cached. `run_listing` and `run_heads` drive the parsers the way the scan does:
 * `run_listing` tracks end-of-reply and status across chunks, and `run_heads` keeps collecting
 * until a reply is pending.
 */
#include "analysis/header_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "log_capture.h"

namespace qel {
namespace {

// All twelve low bits are set; `options()` uses this as the type mask.
constexpr std::uint32_t kAll = 0xfff;

// One header as the sink receives it. `bytes` defaults to 0, so expected records without a size
// compare equal to headers that carry none.
struct Record {
  std::int32_t article;
  std::string message_id;
  std::int32_t lines;
  std::string subject;
  std::uint32_t bytes = 0;
  // The defaulted `==` and the stream operator below let whole record vectors be compared with
  // `EXPECT_EQ` and printed on failure.
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << r.article << " " << r.message_id << " " << r.lines << " " << r.subject << " "
            << r.bytes;
}

class RecordingSink : public HeaderSink {
 public:
  void add_header(std::int32_t article_number, std::string_view message_id, std::int32_t line_count,
                  std::string_view subject, std::uint32_t bytes) override {
    // The views are copied into owned strings, so the recorded values can still be compared after
    // parsing ends.
    records.push_back(
        {article_number, std::string(message_id), line_count, std::string(subject), bytes});
  }
  // Counted as the cache counts: what its records hold.
  std::uint64_t held_bytes() const override { return records.size() * sizeof(Record); }
  std::vector<Record> records;
};

// Serves a vector as the cached header walk. `first_header` rewinds to the start and `next_header`
// advances, and both return false once past the end, so an empty vector yields nothing at all.
class VectorWalk : public CachedHeaderWalk {
 public:
  explicit VectorWalk(std::vector<Record> r) : records_(std::move(r)) {}
  bool first_header(HeaderLine& out) override {
    at_ = 0;
    return fill(out);
  }
  bool next_header(HeaderLine& out) override {
    ++at_;
    return fill(out);
  }

 private:
  bool fill(HeaderLine& out) {
    if (at_ >= records_.size()) return false;
    const Record& r = records_[at_];
    // `HeaderLine` takes its fields in the order article, subject, message id, lines, bytes, which
    // differs from Record's order.
    out = {r.article, r.subject, r.message_id, r.lines, r.bytes};
    return true;
  }
  std::vector<Record> records_;
  std::size_t at_ = 0;
};

// The sets as text: "key total split: part/article/lines/message-id ...".
std::string describe(const FileSets& sets) {
  std::ostringstream os;
  for (const FileSet& set : sets.m_list()) {
    os << set.set_key << " [" << set.display_name << "] " << set.total
       << (set.binary_split ? " split" : "") << ":";
    for (const SetPart& p : set.parts)
      os << " " << p.part_number << "/" << p.article_number << "/" << p.line_count << "/"
         << sets.message_id(p);
    os << "\n";
  }
  return os.str();
}

// Ways of cutting one reply into the chunks a socket might deliver.
using Chunking = std::function<std::vector<std::string>(const std::string&)>;

// Five cuttings of the same reply. "per line" keeps each LF with its line. "between CR and LF"
// cuts after each CR, so every line ending is split across two chunks; for example, "ab\r\ncd"
// becomes "ab\r" and "\ncd". "7 bytes" cuts anywhere.
std::vector<std::pair<std::string, Chunking>> chunkings() {
  return {
      {"whole", [](const std::string& s) { return std::vector<std::string>{s}; }},
      {"per line",
       [](const std::string& s) {
         std::vector<std::string> out;
         std::size_t start = 0;
         while (start < s.size()) {
           std::size_t nl = s.find('\n', start);
           // A last line without an LF is taken whole.
           nl = nl == std::string::npos ? s.size() : nl + 1;
           out.push_back(s.substr(start, nl - start));
           start = nl;
         }
         return out;
       }},
      {"per byte",
       [](const std::string& s) {
         std::vector<std::string> out;
         for (char c : s) out.emplace_back(1, c);
         return out;
       }},
      {"between CR and LF",
       [](const std::string& s) {
         std::vector<std::string> out;
         std::size_t start = 0;
         for (std::size_t i = 0; i + 1 < s.size(); ++i) {
           if (s[i] == '\r' && s[i + 1] == '\n') {
             out.push_back(s.substr(start, i + 1 - start));
             start = i + 1;
           }
         }
         // The rest after the last CR goes into a final chunk that begins with its LF.
         out.push_back(s.substr(start));
         return out;
       }},
      {"7 bytes",
       [](const std::string& s) {
         std::vector<std::string> out;
         for (std::size_t i = 0; i < s.size(); i += 7) out.push_back(s.substr(i, 7));
         return out;
       }},
  };
}

// Joining of split files is on, and ".pdf" counts as a user suffix. Logging is off unless a level
// and a file are given.
AnalysisOptions options(int level = 0, std::FILE* log = nullptr) {
  AnalysisOptions o;
  o.type_mask = kAll;
  o.join_binary_split = true;
  o.user_suf_1 = ".pdf";
  o.message_level = level;
  o.log_file = log;
  return o;
}

struct ListingResult {
  // `ended` is the OR of every parser return value. `calls_after_end` counts chunks fed after a
  // nonzero return.
  int ended = 0;
  int calls_after_end = 0;
  std::int32_t article = 0;
  std::string status;
  std::string sets;
  std::vector<Record> cached;
};

// Feeds the chunks to the XOVER (or XHDR) parser as the scan does.
ListingResult run_listing(bool xover, const std::vector<std::string>& chunks,
                          const AnalysisOptions& opt) {
  HeaderAnalysis analysis;
  RecordingSink sink;
  BoundedText status(256);
  ListingResult r;
  bool first_line = true;
  for (const std::string& chunk : chunks) {
    const int ended =
        xover ? analysis.parse_xover_lines(chunk, first_line, status, r.article, opt, &sink)
              : analysis.parse_xhdr_lines(chunk, first_line, status, r.article, opt, &sink);
    // This is checked before the OR, so the chunk that ends the reply is not counted.
    if (r.ended != 0) ++r.calls_after_end;
    r.ended |= ended;
    // Status text is gathered per chunk, joined by "|" and cleared, so each status line appears
    // only once.
    if (!status.empty()) {
      r.status += status.str() + "|";
      status.clear();
    }
  }
  r.sets = describe(analysis.file_sets());
  r.cached = sink.records;
  return r;
}

const std::string kXover =
    "224 Overview information for 1-7 follows\r\n"
    "1\tMy Holiday - Beach.jpg (1/3)\tTest Poster <poster@example.com>\tSun, 13 Dec 2026 "
    "00:00:14 -0000 (UTC)\t<b1@x>\t\t107086\t824\tXref: nntp.test alt.binaries.test:1\r\n"
    "2\tMy Holiday - Beach.jpg (2/3)\tP\tD\t<b2@x>\t\t107086\t824\r\n"
    "3\tPic.jpg\tP\tD\t<small@x>\t\t1000\t12\r\n"
    "4\tsong.mp3 [1/2]\tP\tD\t<s1@x>\t\t140433\t2224\r\n"
    "5\tclip.jpg (1/2)\tP\r\n"
    "6\tnothing to see\tP\tD\t<n@x>\t\t10\t3\r\n"
    "7\tMy Holiday - Beach.jpg (3/3)\tP\tD\t<b3@x>\t\t107086\t824\tXref: a:7\r\n"
    ".\r\n";

// At level 2 the 224 status line reaches status, and the dropped small part is logged. At level 0
// (see the chunking test) status stays empty.
TEST(ParseXoverLines, TooSmallSinglePartIsDroppedAndLogged) {
  test::LogCapture log;
  const ListingResult r = run_listing(true, {kXover}, options(2, log.file()));
  EXPECT_EQ(r.status, "224 Overview information for 1-7 follows|");
  EXPECT_EQ(log.text(), "Message 3 only 12 lines long, too small\r\n");
  EXPECT_EQ(r.sets.find("pic.jpg"), std::string::npos);
}

// A refusal ends the reply at once: the status is passed on, no article is counted and no sets are
// made.
TEST(ParseXoverLines, RefusedCommandEndsTheReply) {
  const ListingResult r = run_listing(true, {"500 What?\r\n"}, options());
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(r.status, "500 What?|");
  EXPECT_EQ(r.article, 0);
  EXPECT_EQ(r.sets, "");
}

// The chunk "2\tpic.jp\0junk\n" is 14 bytes. Everything from the zero byte to the chunk's end,
// including that LF, is dropped, so "pic.jp" continues with "g (2/2)…" from the next chunk.
TEST(ParseXoverLines, BareLineFeedsAndZeroBytes) {
  // A zero byte ends its chunk; lines ended by a bare line feed still end.
  const ListingResult r =
      run_listing(true,
                  {"224 ok\n1\tpic.jpg (1/2)\tP\tD\t<1>\t\t1\t500\n",
                   std::string("2\tpic.jp\0junk\n", 14), "g (2/2)\tP\tD\t<2>\t\t1\t500\n.\n"},
                  options());
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(r.sets, "pic.jpg [pic.jpg] 2: 1/1/500/<1> 2/2/500/<2>\n");
}

TEST(ParseXoverLines, LongReferencesKeepTheLineCount) {
  const std::string refs(5000, 'r');
  // The 5000-byte references field sits before the size and line count. The line count of 321 must
  // still be read in every cutting.
  const std::string reply = "224 ok\r\n9\tpic.jpg (1/2)\tP\tD\t<9>\t" + refs + "\t1\t321\r\n.\r\n";
  for (const auto& [name, cut] : chunkings()) {
    const ListingResult r = run_listing(true, cut(reply), options());
    EXPECT_EQ(r.sets, "pic.jpg [pic.jpg] 2: 1/9/321/<9>\n") << name;
  }
}

TEST(ParseXoverLines, NewReplyDropsAPartialLineOfTheOldConnection) {
  HeaderAnalysis analysis;
  BoundedText status(256);
  const AnalysisOptions opt = options();
  std::int32_t article = 0;
  bool first_line = true;
  EXPECT_EQ(analysis.parse_xover_lines("224 ok\r\n1\tpic.jpg (1/2)\tP\tD\t<1>\t\t1\t500\r\n2\tpi",
                                       first_line, status, article, opt, nullptr),
            0);
  // The connection broke; the scan asks again from article 1 on a new one.
  first_line = true;
  // The new status line arrives split as "22" and "4 ok". Resetting `first_line` drops the old
  // connection's half line "2\tpi".
  EXPECT_EQ(analysis.parse_xover_lines("22", first_line, status, article, opt, nullptr), 0);
  EXPECT_EQ(
      analysis.parse_xover_lines(
          "4 ok\r\n1\tpic.jpg (1/2)\tP\tD\t<1>\t\t1\t500\r\n2\tpic.jpg (2/2)\tP\tD\t<2>\t\t1\t"
          "500\r\n.\r\n",
          first_line, status, article, opt, nullptr),
      1);
  // The 224 line leaves no status at level 0.
  EXPECT_EQ(status.str(), "");
  EXPECT_EQ(describe(analysis.file_sets()), "pic.jpg [pic.jpg] 2: 1/1/500/<1> 2/2/500/<2>\n");
}

// The 500 reply ends the call with 1, while the part line after it stays queued. Because an empty
// chunk then returns 0 and no set appears, freeing the sets must also drop that queued line.
TEST(ParseXoverLines, FreeingTheSetsDropsQueuedData) {
  HeaderAnalysis analysis;
  BoundedText status(256);
  const AnalysisOptions opt = options();
  std::int32_t article = 0;
  bool first_line = true;
  // A reply that ends before the chunk does leaves the rest queued.
  EXPECT_EQ(analysis.parse_xover_lines("500 no\r\n1\tpic.jpg (1/2)\tP\tD\t<1>\t\t1\t500\r\n",
                                       first_line, status, article, opt, nullptr),
            1);
  analysis.free_file_sets();
  first_line = false;
  EXPECT_EQ(analysis.parse_xover_lines("", first_line, status, article, opt, nullptr), 0);
  EXPECT_TRUE(analysis.file_sets().empty());
}

const std::string kXhdr =
    "221 Header or metadata information for Subject follows (from overview)\r\n"
    "1 My Holiday - Beach.jpg (1/3)\r\n"
    "2 Pic.jpg\r\n"
    "3\r\n"
    "4 big.avi.002 (1/1)\r\n"
    ".\r\n";

// Both listings, whole and in every chunking: the same sets, the same cached headers, the
// reply ended once and no call after its end.
TEST(ParseListings, EveryChunkingGivesTheSameResult) {
  // `last_article` is the article of the final listed line. `sets` and `cache` are what every
  // cutting must reproduce.
  struct Case {
    bool xover;
    const std::string* reply;
    std::int32_t last_article;
    std::string sets;
    std::vector<Record> cache;
  } cases[] = {
      {true,
       &kXover,
       7,
       "my_holiday_-_beach.jpg [My_Holiday_-_Beach.jpg] 3: 1/1/824/<b1@x> 2/2/824/<b2@x> "
       "3/7/824/<b3@x>\n"
       "song.mp3 [song.mp3] 2: 1/4/2224/<s1@x>\n"
       "clip.jpg [clip.jpg] 2: 1/5/0/\n",
       // Every header with a line count is cached, with its size; line 5 has none.
       {{1, "<b1@x>", 824, "My Holiday - Beach.jpg (1/3)", 107086},
        {2, "<b2@x>", 824, "My Holiday - Beach.jpg (2/3)", 107086},
        {3, "<small@x>", 12, "Pic.jpg", 1000},
        {4, "<s1@x>", 2224, "song.mp3 [1/2]", 140433},
        {6, "<n@x>", 3, "nothing to see", 10},
        {7, "<b3@x>", 824, "My Holiday - Beach.jpg (3/3)", 107086}}},
      // No line count: assumed 1000, so nothing is too small.
      {false,
       &kXhdr,
       4,
       "my_holiday_-_beach.jpg [My_Holiday_-_Beach.jpg] 3: 1/1/1000/ZZZZZZ\n"
       "pic.jpg [Pic.jpg] 1: 1/2/1000/ZZZZZZ\n"
       "big.avi [big.avi] 2 split: 2/4/1000/ZZZZZZ\n",
       {{1, "", 1000, "My Holiday - Beach.jpg (1/3)"},
        {2, "", 1000, "Pic.jpg"},
        {3, "", 1000, ""},
        {4, "", 1000, "big.avi.002 (1/1)"}}},
  };
  // Each case in each cutting must end exactly once, with no chunk fed after the end and no status
  // at level 0.
  for (const Case& c : cases) {
    for (const auto& [name, cut] : chunkings()) {
      const std::string how = (c.xover ? "xover " : "xhdr ") + name;
      const ListingResult r = run_listing(c.xover, cut(*c.reply), options());
      EXPECT_EQ(r.ended, 1) << how;
      EXPECT_EQ(r.calls_after_end, 0) << how;
      EXPECT_EQ(r.article, c.last_article) << how;
      EXPECT_EQ(r.status, "") << how;
      EXPECT_EQ(r.sets, c.sets) << how;
      EXPECT_EQ(r.cached, c.cache) << how;
    }
  }
}

// The 412 refusal reaches status at any level, while the 221 line does so only at level 2.
TEST(ParseXhdrLines, RefusedAndVerbose) {
  EXPECT_EQ(run_listing(false, {"412 no group\r\n"}, options()).status, "412 no group|");
  EXPECT_EQ(run_listing(false, {kXhdr}, options(2)).status,
            "221 Header or metadata information for Subject follows (from overview)|");
}

// Article 5 is complete, 6 is refused and 7 has 12 lines. Article 7 also has an uppercase
// "SUBJECT:" before a "Subject :" with a space. Article 8 has two subject lines, a non-numeric
// Lines value, no message id and a dot-stuffed line.
const std::string kHeads =
    "221 5 <a@x> head\r\n"
    "Path: x\r\n"
    "Subject: Re: Beach.jpg (1/2)\r\n"
    "Message-ID: <a@x>\r\n"
    "Lines: 1234\r\n"
    ".\r\n"
    "423 No such article number 6\r\n"
    "221 7 <b@x> head\r\n"
    "SUBJECT: tiny.jpg\r\n"
    "Subject : not.jpg (1/2)\r\n"
    "message-id:   <b@x>\r\n"
    "lines: 12\r\n"
    ".\r\n"
    "221 8 <c@x> head\r\n"
    "Subject: one.jpg (1/2)\r\n"
    "Subject: two.jpg (2/2)\r\n"
    "Lines: x\r\n"
    "..dotted: y\r\n"
    ".\r\n";

struct HeadRun {
  std::vector<std::string> events;  // "complete N: lines..." / "refused N: status"
  std::string sets;
  std::vector<Record> cached;
  std::string log;
};

// `completed` starts at 4, before the first reply's article. After the first call the data view is
// emptied, so each chunk is handed over once. Further calls drain replies already buffered,
// because one chunk may hold several.
HeadRun run_heads(const std::vector<std::string>& chunks, int level) {
  test::LogCapture log;
  const AnalysisOptions opt = options(level, log.file());
  HeaderAnalysis analysis;
  RecordingSink sink;
  BoundedText status(256);
  HeadRun run;
  std::int32_t completed = 4;
  for (const std::string& chunk : chunks) {
    std::string_view data = chunk;
    for (;;) {
      TextLines lines;
      const HeadOutcome outcome = analysis.collect_head_response(data, status, completed, lines);
      data = {};
      if (outcome == HeadOutcome::pending) break;
      std::string event = outcome == HeadOutcome::complete ? "complete " : "refused ";
      event += std::to_string(completed) + ": " + status.str();
      for (std::string_view l : lines) event += " | " + std::string(l);
      run.events.push_back(event);
      status.clear();
      // Only complete replies are parsed, and parsing must leave status empty.
      if (outcome == HeadOutcome::complete)
        analysis.parse_head_response(lines, completed, opt, status, &sink);
      EXPECT_TRUE(status.empty());
    }
  }
  run.sets = describe(analysis.file_sets());
  run.cached = sink.records;
  run.log = log.text();
  return run;
}

TEST(HeadResponses, EveryChunkingGivesTheSameResult) {
  const HeadRun whole = run_heads({kHeads}, 2);
  const std::vector<std::string> events = {
      "complete 5: 221 5 <a@x> head | Path: x | Subject: Re: Beach.jpg (1/2) | Message-ID: <a@x> "
      "| Lines: 1234",
      "refused 6: 423 No such article number 6",
      "complete 7: 221 7 <b@x> head | SUBJECT: tiny.jpg | Subject : not.jpg (1/2) | message-id:  "
      " <b@x> | lines: 12",
      "complete 8: 221 8 <c@x> head | Subject: one.jpg (1/2) | Subject: two.jpg (2/2) | Lines: x "
      "| .dotted: y",
  };
  // The status line is part of the event, the terminator is not, and "..dotted" comes back
  // unstuffed as ".dotted".
  EXPECT_EQ(whole.events, events);
  // The last subject line of a reply counts; a reply without "lines:" has 0 lines.
  EXPECT_EQ(whole.sets,
            "beach.jpg [Beach.jpg] 2: 1/5/1234/<a@x>\n"
            "two.jpg [two.jpg] 2: 2/8/0/\n");
  // Cached subjects keep their "Subject:" keyword. Article 7 is cached even though it is then
  // dropped as too small. At level 2 that drop is logged with its message id.
  const std::vector<Record> expected_cache = {
      {5, "<a@x>", 1234, "Subject: Re: Beach.jpg (1/2)"},
      {7, "<b@x>", 12, "SUBJECT: tiny.jpg"},
      {8, "", 0, "Subject: two.jpg (2/2)"},
  };
  EXPECT_EQ(whole.cached, expected_cache);
  EXPECT_EQ(whole.log, "Message <b@x> only 12 lines long, too small\r\n");
  for (const auto& [name, cut] : chunkings()) {
    const HeadRun r = run_heads(cut(kHeads), 2);
    EXPECT_EQ(r.events, whole.events) << name;
    EXPECT_EQ(r.sets, whole.sets) << name;
    EXPECT_EQ(r.cached, whole.cached) << name;
  }
}

// At level 3 each subject line that counts is logged. "Subject :" with a space before the colon is
// not a subject line.
TEST(HeadResponses, SubjectLinesAreLoggedFromLevelThree) {
  const HeadRun r = run_heads({kHeads}, 3);
  EXPECT_NE(r.log.find("Subject: Re: Beach.jpg (1/2)\r\n"), std::string::npos);
  EXPECT_NE(r.log.find("SUBJECT: tiny.jpg\r\n"), std::string::npos);
  EXPECT_EQ(r.log.find("Subject : not.jpg"), std::string::npos);
}

TEST(HeadResponses, LongSubjectLineIsCutWithItsKeyword) {
  HeaderAnalysis analysis;
  RecordingSink sink;
  BoundedText status(256);
  const std::string subject = "Subject: " + std::string(300, 'x') + " pic.jpg (1/2)";
  // The 309-character subject line is cut to 255 characters, so the record keeps its keyword but
  // loses the " pic.jpg (1/2)" tail.
  analysis.parse_head_response(TextLines{subject, "Lines: 500"}, 3, options(), status, &sink);
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].subject, subject.substr(0, 255));
  // The suffix was cut off with the rest: no part.
  EXPECT_TRUE(analysis.file_sets().empty());
}

TEST(CachedHeaders, WalkedInOrderWithoutTheSizeRule) {
  HeaderAnalysis analysis;
  BoundedText status(256);
  VectorWalk walk({{10, "<a>", 12, "Pic.jpg"},
                   {11, "<b>", 900, "Subject: Re: Beach.jpg (2/2)", 117000},
                   {12, "<c>", 900, "no part here"},
                   {13, "", 1000, "Beach.jpg (1/2)"}});
  // The return value counts every header walked, including one that names no part. The 12-line
  // Pic.jpg is kept, and the "Subject: Re: " prefix is stripped before the name is taken.
  EXPECT_EQ(analysis.parse_cached_headers(walk, options(), status), 4);
  EXPECT_EQ(describe(analysis.file_sets()),
            "pic.jpg [Pic.jpg] 1: 1/10/12/<a>\n"
            "beach.jpg [Beach.jpg] 2: 2/11/900/<b> 1/13/1000/\n");
  // A cached size reaches the part; an unknown one stays 0.
  for (const FileSet& set : analysis.file_sets().m_list()) {
    for (const SetPart& part : set.parts) {
      EXPECT_EQ(analysis.file_sets().bytes(part), part.article_number == 11 ? 117000u : 0u)
          << part.article_number;
    }
  }
  // An empty walk returns 0.
  VectorWalk empty({});
  EXPECT_EQ(analysis.parse_cached_headers(empty, options(), status), 0);
}

// `count` headers of several kinds (parts, no part, and with `small` every seventh one too short
// to keep as a single part) as cache records and as the overview listing of the same articles.
std::string mixed_listing(int count, std::vector<Record>& records, bool small) {
  std::string listing = "224 overview\r\n";
  const char* subjects[] = {"Beach%d.jpg (%d/3)", "no part %d here %d",
                            "\"Live%d.rar\" yEnc (%d/5)", "Re: Trip %d.avi (%d/2)",
                            "Album %d.mp3 (%d/1)"};
  for (int n = 1; n <= count; ++n) {
    char subject[96];
    std::snprintf(subject, sizeof subject, subjects[n % 5], n / 37, 1 + n % 5);
    const std::string id = "<" + std::to_string(n) + "@x>";
    records.push_back({n, id, small && n % 7 == 0 ? 50 : 100 + n % 900, subject,
                       static_cast<std::uint32_t>(n % 3) * 1000});
    listing += std::to_string(n) + "\t" + subject + "\tP\tD\t" + id + "\t\t" +
               std::to_string(records.back().bytes) + "\t" + std::to_string(records.back().lines) +
               "\r\n";
  }
  return listing + ".\r\n";
}

// Many batches of cached headers (detection runs ahead on a thread of its own) make the same
// sets, in the same order, as the same headers read from an overview listing.
TEST(CachedHeaders, ManyBatchesMakeTheSetsTheListingMakes) {
  std::vector<Record> records;
  const std::string listing = mixed_listing(9000, records, false);
  HeaderAnalysis cached;
  BoundedText status(256);
  VectorWalk walk(records);
  // All 9000 headers are reported as walked.
  EXPECT_EQ(cached.parse_cached_headers(walk, options(), status), 9000);
  HeaderAnalysis listed;
  bool first_line = true;
  std::int32_t article = 0;
  listed.parse_xover_lines(listing, first_line, status, article, options(), nullptr);
  EXPECT_TRUE(status.empty()) << status.view();
  EXPECT_GT(cached.file_sets().size(), 500u);
  EXPECT_EQ(describe(cached.file_sets()), describe(listed.file_sets()));
}

// An overview listing parsed on a thread of its own, over many batches and in chunks that cut
// lines anywhere, caches the headers and makes the sets one thread does. Logging turned up part
// way brings the rest back to this thread, in order.
TEST(ListingAhead, MakesTheCacheAndTheSetsOneThreadMakes) {
  std::vector<Record> records;
  const std::string listing = mixed_listing(12000, records, true);
  struct Parsed {
    std::unique_ptr<HeaderAnalysis> analysis = std::make_unique<HeaderAnalysis>();
    RecordingSink sink;
  };
  // Chunk sizes follow `step = step * 7 % 4093 + 1`, giving 1, 8, 57, 400, 2801, 3236, …, so
  // chunks cut lines anywhere.
  const auto parse = [&](bool ahead, std::size_t louder_from, std::FILE* log) {
    auto parsed = std::make_unique<Parsed>();
    HeaderAnalysis& analysis = *parsed->analysis;
    BoundedText status(4096);
    if (ahead) analysis.begin_listing_ahead(options(), &parsed->sink);
    bool first_line = true;
    std::int32_t article = 0;
    std::size_t at = 0;
    for (std::size_t step = 1; at < listing.size(); step = step * 7 % 4093 + 1) {
      const std::size_t size = std::min(step, listing.size() - at);
      // From offset `louder_from` on, each call uses level 2 with the log; npos keeps the whole
      // run quiet.
      const AnalysisOptions now = at >= louder_from ? options(2, log) : options();
      analysis.parse_xover_lines(std::string_view(listing).substr(at, size), first_line, status,
                                 article, now, &parsed->sink);
      at += size;
    }
    // The listing is finished before status, the last article and the held sizes are checked.
    analysis.finish_listing_ahead(status);
    EXPECT_TRUE(status.empty()) << status.view();
    EXPECT_EQ(article, 12000);
    const ListingAhead::Held held = analysis.held(&parsed->sink);
    // The held sizes reported must equal the sink's and the sets' own counts.
    EXPECT_EQ(held.sink_bytes, parsed->sink.held_bytes());
    EXPECT_EQ(held.sets_bytes, analysis.file_sets().held_bytes());
    return parsed;
  };
  const auto one = parse(false, std::string::npos, nullptr);
  EXPECT_GT(one->analysis->file_sets().size(), 500u);
  EXPECT_EQ(one->sink.records, records);
  const auto two = parse(true, std::string::npos, nullptr);
  EXPECT_EQ(describe(two->analysis->file_sets()), describe(one->analysis->file_sets()));
  EXPECT_EQ(two->sink.records, records);

  // Level 2 logs each single part dropped as too small: from the middle on, all of them.
  test::LogCapture serial_log, ahead_log;
  const auto louder = parse(false, listing.size() / 2, serial_log.file());
  const auto louder_ahead = parse(true, listing.size() / 2, ahead_log.file());
  EXPECT_EQ(describe(louder_ahead->analysis->file_sets()), describe(one->analysis->file_sets()));
  EXPECT_EQ(louder_ahead->sink.records, records);
  EXPECT_NE(serial_log.text().find("too small"), std::string::npos);
  // The run ahead must write the same log lines, in the same order, as the single-thread run.
  EXPECT_EQ(ahead_log.text(), serial_log.text());
}

TEST(QueueResponseChunk, QueuedDataIsDrainedByTheNextCall) {
  HeaderAnalysis analysis;
  BoundedText status(256);
  // Queued data is only held: each call returns 0.
  EXPECT_EQ(analysis.queue_response_chunk("221 3 <x> head\r\nSubject: a.jpg (1/2)\r\n", status), 0);
  EXPECT_EQ(analysis.queue_response_chunk(".\r\n", status), 0);
  std::int32_t article = 0;
  TextLines lines;
  // An empty view drains the queue. The lines exclude the status line and the terminator, and the
  // article comes from the 221 line.
  EXPECT_EQ(analysis.collect_head_response({}, status, article, lines), HeadOutcome::complete);
  EXPECT_EQ(article, 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Subject: a.jpg (1/2)");
  // Once the queue is empty, the next call is pending.
  EXPECT_EQ(analysis.collect_head_response({}, status, article, lines), HeadOutcome::pending);
}

}  // namespace
}  // namespace qel
