// The header parsers of one run: XOVER, XHDR and HEAD replies fed in chunks as the socket
// delivers them, and the cached headers of the group. Each header's subject goes through
// subject part detection; a part found goes to the file sets, every fetched header to the
// cache sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/analysis_options.h"
#include "analysis/complete_files.h"
#include "analysis/download_entry.h"
#include "analysis/file_sets.h"
#include "analysis/listing_ahead.h"
#include "analysis/part_entry.h"
#include "analysis/response_assembly.h"
#include "nntp/text_line.h"
#include "platform/bounded_text.h"

namespace qel {

enum class HeadOutcome {
  refused = -1,  // the request was refused: its status line is in the status text
  pending = 0,   // more data is needed
  complete = 1,  // one HEAD reply's header lines were delivered
};

// Headers parsed from XHDR have no line count; this one is assumed.
inline constexpr std::int32_t kXhdrLineCount = 1000;
inline constexpr std::string_view kXhdrMessageId = "ZZZZZZ";
// Posts of one part shorter than this are dropped (HEAD and XOVER only).
inline constexpr std::int32_t kMinimumLines = 100;
// The subject line of a HEAD reply is kept up to this length, keyword included.
inline constexpr std::size_t kHeadSubjectLength = 255;

class HeaderAnalysis {
 public:
  // Longest line kept from a HEAD reply, and from an XOVER or XHDR listing (a long References
  // field must not cost an overview line its line count). Longer lines are cut.
  static constexpr std::size_t kHeadLineMax = TextLines::kMaxLine;
  static constexpr std::size_t kListingLineMax = 65535;

  // Appends a copy of a received chunk to the queue: 0, or -1 with "595Out of Memory" in
  // the status text (the queue is freed then).
  int queue_response_chunk(std::string_view data, BoundedText& status);

  // Queues `data` (when not empty) and takes the next HEAD reply from the queue. `complete`
  // moves the reply's header lines into `header_lines` and sets `article_number` from its
  // status line; `refused` adds 1 to `article_number`.
  HeadOutcome collect_head_response(std::string_view data, BoundedText& status,
                                    std::int32_t& article_number, TextLines& header_lines);

  void parse_head_response(const TextLines& header_lines, std::int32_t article_number,
                           const AnalysisOptions& options, BoundedText& status, HeaderSink* cache);

  // Queue `data` and parse every complete line. 1 when the reply has ended (its "." line,
  // or a status line that is not a success, whose text is then in the status text); 0 when
  // more data is needed. `first_line` is set by the caller before a reply's first call.
  // `article_number` follows each processed line.
  int parse_xhdr_lines(std::string_view data, bool& first_line, BoundedText& status,
                       std::int32_t& article_number, const AnalysisOptions& options,
                       HeaderSink* cache);
  int parse_xover_lines(std::string_view data, bool& first_line, BoundedText& status,
                        std::int32_t& article_number, const AnalysisOptions& options,
                        HeaderSink* cache);

  // The number of cached records walked.
  int parse_cached_headers(CachedHeaderWalk& cache, const AnalysisOptions& options,
                           BoundedText& status);

  // From here until finish_listing_ahead(), overview lines are parsed, cached, detected and
  // added to the sets on a thread of their own, when the machine has two cores and nothing is
  // logged per header; parse_xover_lines() only splits the reply into lines. Nothing but
  // parse_xover_lines() and held() may be called in between (the other parsers finish it
  // first), and the sink given to it is the thread's until then. `sink`: the one the lines
  // will come with.
  void begin_listing_ahead(const AnalysisOptions& options, const HeaderSink* sink);
  // Waits until every line handed over is parsed; the thread's status lines go to `status`,
  // what it threw is rethrown.
  void finish_listing_ahead(BoundedText& status);
  // Stops the thread, dropping the lines it has not yet parsed (a scan that is given up).
  void drop_listing_ahead() { ahead_.reset(); }
  // The memory the sets and `sink` hold and their spills' errors; while the thread runs, as of
  // its last batch.
  ListingAhead::Held held(const HeaderSink* sink) const;

  // Frees every set, the chunk queue and the partial input of every reply kind.
  void free_file_sets();

  // Drops queued chunks, partial lines and a HEAD reply in progress, for a new connection.
  void discard_partial_input();

  const FileSets& file_sets() const { return sets_; }
  // Where the parts' message-ids and sizes are spilled (see FileSets).
  void set_spill_directory(const std::string& directory) { sets_.set_detail_directory(directory); }

  DownloadList list_complete_files(int message_level, bool trimming, BoundedText& summary,
                                   std::size_t summary_limit, bool use_article_numbers,
                                   bool join_binary_split, std::FILE* log_file) const {
    return qel::list_complete_files(sets_, message_level, trimming, summary, summary_limit,
                                    use_article_numbers, join_binary_split, log_file);
  }
  // For a caller that needs the sets no more: their parts are freed as the list is made.
  DownloadList list_complete_files_freeing(int message_level, bool trimming, BoundedText& summary,
                                           std::size_t summary_limit, bool use_article_numbers,
                                           std::FILE* log_file) {
    return qel::list_complete_files_freeing(sets_, message_level, trimming, summary, summary_limit,
                                            use_article_numbers, log_file);
  }

 private:
  // One data line of a listing.
  void xover_line(std::string_view line, BoundedText& status, std::int32_t& article_number,
                  const AnalysisOptions& options, HeaderSink* cache);
  // The sets' and the sink's memory and spill errors, read on the thread that owns them.
  ListingAhead::Held held_now(const HeaderSink* sink) const;
  // What one overview line brings: its record to the cache, its part to the sets.
  void xover_header(std::string_view line, const AnalysisOptions& options, HeaderSink* cache,
                    BoundedText& status, PartEntry& entry);
  void xhdr_line(std::string_view line, BoundedText& status, std::int32_t& article_number,
                 const AnalysisOptions& options, HeaderSink* cache);
  bool head_line(std::string_view line, BoundedText& status, std::int32_t& article_number,
                 TextLines& header_lines, HeadOutcome& outcome);
  // One chunk of an XHDR or XOVER reply through its line buffer and data line handler.
  template <class OnData>
  int parse_listing(LineBuffer& buffer, bool& in_status, std::string_view data, bool& first_line,
                    int message_level, BoundedText& status, OnData&& on_data);

  FileSets sets_;
  ChunkQueue queue_;
  LineBuffer head_buffer_{kHeadLineMax};
  LineBuffer xhdr_buffer_{kListingLineMax};
  LineBuffer xover_buffer_{kListingLineMax};
  // Whether the last call returned in the middle of a reply's status line; a first-line
  // flag raised otherwise starts a new reply, and a partial line left over is stale.
  bool xhdr_in_status_ = false;
  bool xover_in_status_ = false;

  // The HEAD reply being collected.
  bool head_started_ = false;
  std::string head_status_;
  TextLines head_lines_;

  // Scratch reused for every header; the second one on the listing's parsing thread.
  PartEntry entry_;
  PartEntry ahead_entry_;
  std::unique_ptr<ListingAhead> ahead_;
};

}  // namespace qel
