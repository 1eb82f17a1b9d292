// The first article of a group posted on or after a date, found by bisection over the article
// numbers, reading the "Date:" header of one probe article per step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "nntp/session.h"
#include "nntp/text_line.h"

namespace qel {

// The date (YYYYMMDD) of a "Date:" header line, 0 when the line does not give one. Both
// "20 Feb 2006" and "Feb 20 2006", with or without a weekday, read the same.
std::int32_t parse_date_line(const TextLines& header_lines, std::int32_t& found);

// The article's date from its HEAD, or 0; failures are written to the log file when open.
std::int32_t article_date(NntpSession& session, std::int32_t article_number, std::FILE* log_file);

// The lower end of a window of at most 100 articles that holds the first article dated on or
// after the target, between first and last; at most 50 probes.
std::int32_t find_first_article_by_date(NntpSession& session, std::int32_t first, std::int32_t last,
                                        std::int32_t target_date, int message_level,
                                        std::FILE* log_file);

}  // namespace qel
