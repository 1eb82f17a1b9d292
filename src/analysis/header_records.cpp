/*
 * Turns NNTP header replies into file set parts. Received chunks are queued and drained line by
 * line. XOVER and XHDR listings go through parse_listing, which handles the status line and the
 * closing "." and passes each data line to a per-format handler. HEAD replies are collected by
 * head_line until their "." line, then parse_head_response scans the header lines. Each handler
 * records the header in the optional cache sink, runs subject detection into a scratch PartEntry
 * and hands a detected part to sets_. Between begin_listing_ahead and finish_listing_ahead, XOVER
 * lines may be parsed on a ListingAhead worker; every other parser finishes that worker first.
 */
#include "analysis/header_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "analysis/byte_positions.h"
#include "analysis/cached_detection.h"
#include "analysis/subject_parts.h"
#include "analysis/text_scan.h"

namespace qel {

namespace {

// The two texts differ only in their leading code, so a caller can tell a queue failure from a
// failure while collecting a HEAD reply.
constexpr std::string_view kQueueOutOfMemory = "595Out of Memory";
constexpr std::string_view kHeadOutOfMemory = "596Out of Memory";
// From this message level on, a header may write a line of its own to the log.
constexpr int kLoggedPerHeader = 2;
// Capacity of the status text the listing worker writes into.
constexpr std::size_t kAheadStatusSize = 32768;

int len(std::string_view s) {
  return static_cast<int>(s.size());
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// XOVER fields: number, subject, author, date, message-id, references, bytes, lines.
constexpr std::size_t kXoverFields = 8;
constexpr std::size_t kFieldSubject = 1;
constexpr std::size_t kFieldMessageId = 4;
constexpr std::size_t kFieldBytes = 6;
constexpr std::size_t kFieldLines = 7;

// The callback stops after 8 tabs, so text past the eighth tab is dropped. A line with 3 tabs
// fills fields 0 to 3 and leaves bytes and lines empty, which xover_header reads as 0 and as no
// line count.
void split_xover(std::string_view line, std::array<std::string_view, kXoverFields>& fields) {
  fields.fill({});
  std::size_t start = 0;
  std::size_t field = 0;
  text_scan::for_each_position(line, '\t', [&](std::size_t tab) {
    fields[field++] = line.substr(start, tab - start);
    start = tab + 1;
    return field < kXoverFields;
  });
  // With fewer than 8 tabs, the last field runs to the end of the line.
  if (field < kXoverFields) fields[field] = line.substr(start);
}

}  // namespace

int HeaderAnalysis::queue_response_chunk(std::string_view data, BoundedText& status) {
  if (queue_.push(data)) return 0;
  status.assign(kQueueOutOfMemory);
  return -1;
}

namespace {

// Subject part detection on `subject` into `entry`.
bool detect(std::string_view subject, const AnalysisOptions& options, BoundedText& status,
            PartEntry& entry) {
  // On success the entry holds the detected set key, total and split flag; false when the subject
  // names no wanted file.
  return match_file_types(subject, options.type_mask, options.join_binary_split, options.user_suf_1,
                          options.user_suf_2, status, entry);
}

// How many entries ahead of the one being added their texts are prefetched.
constexpr std::size_t kPrefetchAhead = 6;

void prefetch_text(std::string_view text) {
  if (text.empty()) return;
  // Both ends are fetched, so a text that spans two cache lines has both of them requested.
  __builtin_prefetch(text.data());
  __builtin_prefetch(text.data() + text.size() - 1);
}

void prefetch_texts(const PartEntry& entry) {
  prefetch_text(entry.set_key);
  prefetch_text(entry.message_id);
}

// A cached header as the entry of a part: false when its subject names no wanted file.
bool cached_part(const HeaderLine& header, const AnalysisOptions& options, BoundedText& status,
                 PartEntry& entry) {
  // The subject and id are cut to the same lengths the XOVER path uses.
  if (!detect(header.subject.substr(0, kMaxSubjectLength), options, status, entry)) return false;
  entry.message_id.assign(header.message_id.substr(0, kMaxNameLength));
  entry.line_count = header.line_count;
  entry.bytes = header.bytes;
  entry.article_number = header.article_number;
  return true;
}

}  // namespace

// ---- XOVER ----

void HeaderAnalysis::begin_listing_ahead(const AnalysisOptions& options, const HeaderSink* sink) {
  // No worker when one already runs, when per-header log lines must come in order, or on a single
  // core.
  if (ahead_ || options.message_level >= kLoggedPerHeader ||
      std::thread::hardware_concurrency() < 2) {
    return;
  }
  // options is captured by value, so the worker keeps its own copy after this call returns.
  const auto consume = [this, options](std::string_view line, HeaderSink* cache,
                                       BoundedText& status) {
    // The worker fills ahead_entry_, so it never shares entry_ with parsers on the calling thread.
    xover_header(line, options, cache, status, ahead_entry_);
  };
  const auto measure = [this](const HeaderSink* cache) { return held_now(cache); };
  ahead_ = std::make_unique<ListingAhead>(consume, measure, sink, kAheadStatusSize);
}

void HeaderAnalysis::finish_listing_ahead(BoundedText& status) {
  if (!ahead_) return;
  // ahead_ is cleared before finishing, so held() and xover_line take the direct path; the worker
  // is destroyed on return even when finish rethrows.
  const std::unique_ptr<ListingAhead> ahead = std::move(ahead_);
  ahead->finish(status);
}

ListingAhead::Held HeaderAnalysis::held(const HeaderSink* sink) const {
  // While the worker runs, its last snapshot is used instead of reading the sets from this thread.
  return ahead_ ? ahead_->held() : held_now(sink);
}

ListingAhead::Held HeaderAnalysis::held_now(const HeaderSink* sink) const {
  ListingAhead::Held held;
  held.sets_bytes = sets_.held_bytes();
  held.sets_error = sets_.detail_error();
  if (sink != nullptr) {
    held.sink_bytes = sink->held_bytes();
    held.sink_error = sink->spill_error();
  }
  return held;
}

void HeaderAnalysis::xover_line(std::string_view line, BoundedText& status,
                                std::int32_t& article_number, const AnalysisOptions& options,
                                HeaderSink* cache) {
  // article_number follows every line, including those handed to the worker.
  article_number = text_scan::leading_int(line);
  if (ahead_) {
    // The level is checked on each line because the options may change during the scan.
    if (options.message_level < kLoggedPerHeader) {
      ahead_->add(line, cache);
      return;
    }
    // Logging was turned up during the scan: its lines come in order from here on.
    finish_listing_ahead(status);
  }
  xover_header(line, options, cache, status, entry_);
}

void HeaderAnalysis::xover_header(std::string_view line, const AnalysisOptions& options,
                                  HeaderSink* cache, BoundedText& status, PartEntry& entry) {
  std::array<std::string_view, kXoverFields> fields;
  split_xover(line, fields);
  // The article is parsed again here because the worker path receives only the line.
  const std::int32_t article = text_scan::leading_int(line);
  const std::string_view subject = fields[kFieldSubject].substr(0, kMaxSubjectLength);
  const std::string_view message_id = fields[kFieldMessageId].substr(0, kMaxNameLength);
  const std::string_view lines_field = fields[kFieldLines];
  const std::int32_t line_count = lines_field.empty() ? 0 : text_scan::leading_int(lines_field);
  // A negative or missing size is stored as 0.
  const auto bytes =
      static_cast<std::uint32_t>(std::max(0, text_scan::leading_int(fields[kFieldBytes])));
  // A line cut before its lines field is not cached.
  if (!lines_field.empty() && cache != nullptr)
    cache->add_header(article, message_id, line_count, subject, bytes);

  if (!detect(subject, options, status, entry)) return;
  entry.message_id.assign(message_id);
  entry.line_count = line_count;
  entry.bytes = bytes;
  // Only single-part posts are filtered: total 1 with 40 lines is dropped, while a piece of a
  // multi-part post with 40 lines is kept.
  if (line_count < kMinimumLines && entry.total == 1) {
    if (options.message_level >= kLoggedPerHeader && options.log_file != nullptr)
      std::fprintf(options.log_file, "Message %d only %d lines long, too small%s", article,
                   line_count, "\r\n");
    return;
  }
  entry.article_number = article;
  sets_.add_part_to_sets(entry, options.message_level, status, options.log_file);
}

// The status line and the "." line are the same in both listings; on_data takes the rest.
template <class OnData>
int HeaderAnalysis::parse_listing(LineBuffer& buffer, bool& in_status, std::string_view data,
                                  bool& first_line, int message_level, BoundedText& status,
                                  OnData&& on_data) {
  // A new reply that does not resume a cut-off status line discards any partial line left from the
  // previous reply.
  if (first_line && !in_status) buffer.clear();
  const auto result = queue_.drain(buffer, data, [&](std::string_view line) {
    if (first_line) {
      first_line = false;
      // A success status starts with '2'; on failure, returning true stops the drain and the reply
      // ends.
      const bool ok = !line.empty() && line[0] == '2';
      if (!ok || message_level >= 2) status.assign(line);
      return !ok;
    }
    // The "." line ends the reply without reaching on_data.
    if (line == ".") return true;
    on_data(line);
    return false;
  });
  // Still true only if this chunk ended before the status line was complete, so the next call
  // keeps the buffered fragment.
  in_status = first_line;
  if (result.out_of_memory) {
    status.assign(kQueueOutOfMemory);
    return 1;
  }
  // 1 when the drain stopped at the reply's end or at a failed status, 0 when more data is needed.
  return result.stopped ? 1 : 0;
}

int HeaderAnalysis::parse_xover_lines(std::string_view data, bool& first_line, BoundedText& status,
                                      std::int32_t& article_number, const AnalysisOptions& options,
                                      HeaderSink* cache) {
  return parse_listing(
      xover_buffer_, xover_in_status_, data, first_line, options.message_level, status,
      [&](std::string_view line) { xover_line(line, status, article_number, options, cache); });
}

// ---- XHDR ----

void HeaderAnalysis::xhdr_line(std::string_view line, BoundedText& status,
                               std::int32_t& article_number, const AnalysisOptions& options,
                               HeaderSink* cache) {
  finish_listing_ahead(status);
  const std::int32_t article = text_scan::leading_int(line);
  article_number = article;
  // An XHDR line is "number subject"; a line without a blank gives an empty subject.
  const std::size_t blank = line.find(' ');
  const std::string_view subject = blank == std::string_view::npos
                                       ? std::string_view()
                                       : line.substr(blank + 1, kMaxSubjectLength);
  // Cached with the assumed line count, no message-id and size 0.
  if (cache != nullptr) cache->add_header(article, {}, kXhdrLineCount, subject, 0);

  if (!detect(subject, options, status, entry_)) return;
  // XHDR parts skip the minimum-lines filter, since their line count is assumed.
  entry_.message_id.assign(kXhdrMessageId);
  entry_.line_count = kXhdrLineCount;
  entry_.article_number = article;
  sets_.add_part_to_sets(entry_, options.message_level, status, options.log_file);
}

int HeaderAnalysis::parse_xhdr_lines(std::string_view data, bool& first_line, BoundedText& status,
                                     std::int32_t& article_number, const AnalysisOptions& options,
                                     HeaderSink* cache) {
  return parse_listing(
      xhdr_buffer_, xhdr_in_status_, data, first_line, options.message_level, status,
      [&](std::string_view line) { xhdr_line(line, status, article_number, options, cache); });
}

// ---- HEAD ----

bool HeaderAnalysis::head_line(std::string_view line, BoundedText& status,
                               std::int32_t& article_number, TextLines& header_lines,
                               HeadOutcome& outcome) {
  if (!head_started_) {
    if (line.empty() || line[0] != '2') {
      status.assign(line);
      // A refused request moves on to the next article, saturating at the int32 maximum.
      if (article_number < std::numeric_limits<std::int32_t>::max()) ++article_number;
      outcome = HeadOutcome::refused;
      return true;
    }
    try {
      head_status_.assign(line);
    } catch (const std::bad_alloc&) {
      status.assign(kHeadOutOfMemory);
      // head_started_ stays false here, so the next line is read as a status line.
      return false;
    }
    head_started_ = true;
    return false;
  }
  if (line == ".") {
    status.assign(head_status_);
    // "%d %d": the status code, then the article number.
    std::size_t pos = 0;
    std::int32_t code = 0;
    std::int32_t number = 0;
    // From a status such as "221 4711 <id>", the second number becomes article_number; if either
    // read fails, it is left unchanged.
    if (text_scan::read_int(head_status_, pos, code) == text_scan::ReadResult::number &&
        text_scan::read_int(head_status_, pos, number) == text_scan::ReadResult::number)
      article_number = number;
    header_lines = std::move(head_lines_);
    // The moved-from list is reassigned to a known empty state for the next reply.
    head_lines_ = TextLines();
    head_status_.clear();
    head_started_ = false;
    outcome = HeadOutcome::complete;
    return true;
  }
  // A leading ".." stands for one "." in the text.
  if (line.starts_with("..")) line.remove_prefix(1);  // dot-stuffing
  try {
    head_lines_.append(line);
  } catch (const std::bad_alloc&) {
    // The reply in progress is abandoned; with head_started_ cleared, the next line is read as a
    // status line.
    head_lines_ = TextLines();
    head_status_.clear();
    head_started_ = false;
    status.assign(kHeadOutOfMemory);
  }
  return false;
}

HeadOutcome HeaderAnalysis::collect_head_response(std::string_view data, BoundedText& status,
                                                  std::int32_t& article_number,
                                                  TextLines& header_lines) {
  HeadOutcome outcome = HeadOutcome::pending;
  const auto result = queue_.drain(head_buffer_, data, [&](std::string_view line) {
    return head_line(line, status, article_number, header_lines, outcome);
  });
  if (result.out_of_memory) {
    status.assign(kQueueOutOfMemory);
    // When the drain did not stop at a reply's end, the failure is reported as a refusal.
    if (!result.stopped) return HeadOutcome::refused;
  }
  return outcome;
}

void HeaderAnalysis::parse_head_response(const TextLines& header_lines, std::int32_t article_number,
                                         const AnalysisOptions& options, BoundedText& status,
                                         HeaderSink* cache) {
  finish_listing_ahead(status);
  std::int32_t line_count = 0;
  std::string_view message_id;
  std::string_view subject_line;
  bool found = false;
  for (std::string_view line : header_lines) {
    // keyword runs up to the first blank; rest keeps that blank, or is empty.
    const std::size_t blank = line.find(' ');
    const std::string_view keyword = line.substr(0, blank);
    const std::string_view rest = line.substr(keyword.size());
    if (text_scan::iequals_ascii(keyword, "lines:")) {
      std::size_t pos = 0;
      std::int32_t value = 0;
      if (text_scan::read_int(rest, pos, value) == text_scan::ReadResult::number)
        line_count = value;
    } else if (text_scan::iequals_ascii(keyword, "message-id:")) {
      std::size_t i = 0;
      while (i < rest.size() && is_blank(rest[i])) ++i;
      message_id = rest.substr(i, kMaxNameLength);
    } else if (text_scan::iequals_ascii(keyword, "subject:")) {
      if (options.message_level >= 3 && options.log_file != nullptr)
        std::fprintf(options.log_file, "%.*s%s", len(line), line.data(), "\r\n");
      // The kept subject line includes its "Subject:" keyword, cut to 255 bytes; a later Subject:
      // header replaces an earlier one.
      subject_line = line.substr(0, kHeadSubjectLength);
      found = detect(subject_line, options, status, entry_);
    }
  }
  // The cache keeps the whole subject line: parsed again later, it names the same file.
  if (cache != nullptr) cache->add_header(article_number, message_id, line_count, subject_line, 0);
  if (!found) return;
  entry_.message_id.assign(message_id);
  entry_.line_count = line_count;
  entry_.article_number = article_number;
  if (line_count < kMinimumLines && entry_.total == 1) {
    if (options.message_level >= kLoggedPerHeader && options.log_file != nullptr)
      std::fprintf(options.log_file, "Message %.*s only %d lines long, too small%s",
                   len(message_id), message_id.data(), line_count, "\r\n");
    return;
  }
  sets_.add_part_to_sets(entry_, options.message_level, status, options.log_file);
}

// ---- cache ----

int HeaderAnalysis::parse_cached_headers(CachedHeaderWalk& cache, const AnalysisOptions& options,
                                         BoundedText& status) {
  // Finishes any listing worker first, so parts reach the sets in order.
  finish_listing_ahead(status);
  // Two cores or more: the walk and detection run ahead on a thread of their own.
  if (std::thread::hardware_concurrency() > 1) {
    CachedDetection detection(
        cache,
        [&options](const HeaderLine& header, BoundedText& detect_status, PartEntry& entry) {
          return cached_part(header, options, detect_status, entry);
        },
        status.capacity());
    int count = 0;
    while (auto batch = detection.next()) {
      // headers counts every record walked, while used counts only those that gave a part.
      count += batch->headers;
      const std::vector<PartEntry>& parts = batch->parts;
      for (std::size_t i = 0; i < batch->used; ++i) {
        // The texts of an entry were written by the other core: fetched a few entries ahead,
        // they arrive while this one is added, instead of one miss after another.
        if (i + kPrefetchAhead < batch->used) prefetch_texts(parts[i + kPrefetchAhead]);
        sets_.add_part_to_sets(parts[i], options.message_level, status, options.log_file);
      }
      // The batch is handed back so its entries can be reused.
      detection.recycle(std::move(batch));
    }
    detection.finish(status);
    return count;
  }
  // Single-core path: the walk, detection and adding run on this thread, one header at a time.
  int count = 0;
  HeaderLine header;
  for (bool more = cache.first_header(header); more; more = cache.next_header(header)) {
    ++count;
    if (cached_part(header, options, status, entry_)) {
      sets_.add_part_to_sets(entry_, options.message_level, status, options.log_file);
    }
  }
  return count;
}

// ---- lifetime ----

void HeaderAnalysis::discard_partial_input() {
  queue_.clear();
  // The line buffers' storage is released, not only emptied.
  head_buffer_.release();
  xhdr_buffer_.release();
  xover_buffer_.release();
  xhdr_in_status_ = false;
  xover_in_status_ = false;
  head_started_ = false;
  head_status_.clear();
  head_lines_ = TextLines();
}

void HeaderAnalysis::free_file_sets() {
  // The worker is stopped first, so no thread adds to the sets while they are freed.
  drop_listing_ahead();
  sets_.free_file_sets();
  discard_partial_input();
}

}  // namespace qel
