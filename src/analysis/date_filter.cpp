/*
 * Reads an article's date from its header lines and bisects a group's article range by that date.
 * Each probe of find_first_article_by_date fetches one HEAD through article_date, which passes the
 * lines to parse_date_line. That function tokenizes the first 128 lowercased characters of each
 * line. It reads the tokens after "date:" as an optional weekday, then a day and a month in either
 * order, then a year. Every failure gives date 0, which is below any positive target.
 */
#include "analysis/date_filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "analysis/text_scan.h"
#include "platform/bounded_text.h"

namespace qel {

namespace {

constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
constexpr std::string_view kWeekdays = "sunmontuewedthufrisat";
constexpr std::size_t kDateLinePrefix = 128;

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}

bool is_number(std::string_view token) {
  // With at most nine digits, to_number cannot overflow: 999999999 fits in int32.
  if (token.empty() || token.size() > 9) return false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::int32_t to_number(std::string_view token) {
  std::int32_t n = 0;
  for (char c : token) n = n * 10 + (c - '0');
  return n;
}

// The first 128 characters of a header line, lowercased and split into tokens.
struct Tokens {
  std::string text;
  std::array<std::string_view, 8> items;
  std::size_t count = 0;

  explicit Tokens(std::string_view line) {
    text_scan::ascii_lower(line.substr(0, kDateLinePrefix), text);
    std::size_t i = 0;
    // Only eight tokens are kept; a date needs at most five ("date:", weekday, two day/month
    // tokens, year).
    while (i < text.size() && count < items.size()) {
      while (i < text.size() && is_separator(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && !is_separator(text[i])) ++i;
      if (i > start) items[count++] = std::string_view(text).substr(start, i - start);
    }
  }
};

// A number is the day; any other token names the month by where it occurs in the month text.
void day_or_month(std::string_view token, std::int32_t& day, std::int32_t& month) {
  if (is_number(token)) {
    day = to_number(token);
    return;
  }
  // A token's offset in kMonths, divided by three, gives the month: "mar" at offset 6 gives 6/3+1
  // = 3.
  const std::size_t at = kMonths.find(token);
  month = at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at / 3 + 1);
}

std::int32_t date_of(const Tokens& t) {
  // Starts at 1, since item 0 is the "date:" the caller matched.
  std::size_t next = 1;
  const auto take = [&]() -> std::string_view {
    return next < t.count ? t.items[next++] : std::string_view();
  };
  std::string_view token = take();
  // A token found in kWeekdays, such as "mon", is skipped and the next token is read instead.
  if (!token.empty() && kWeekdays.find(token) != std::string_view::npos) token = take();
  if (token.empty()) return 0;
  std::int32_t day = 0, month = 0;
  day_or_month(token, day, month);
  token = take();
  if (token.empty()) return 0;
  // For "20 feb", the first call sets day 20 and the second sets month 2; "feb 20" gives the same
  // result. Two numbers leave month 0 and the second number as the day.
  day_or_month(token, day, month);
  token = take();
  if (!is_number(token)) return 0;
  // A nine-digit year from the server must not overflow: the date saturates instead.
  const std::int64_t date = std::int64_t{to_number(token)} * 10000 + month * 100 + day;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(date, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t parse_date_line(const TextLines& header_lines, std::int32_t& found) {
  found = 0;
  for (std::string_view line : header_lines) {
    const Tokens t(line);
    // Only the first line starting with "date:" is read, and found is set even when its date comes
    // out 0.
    if (t.count > 0 && t.items[0] == "date:") {
      found = 1;
      return date_of(t);
    }
  }
  return 0;
}

std::int32_t article_date(NntpSession& session, std::int32_t article_number, std::FILE* log_file) {
  BoundedText reply(32768);
  TextLines lines = read_header(session, ArticleRequest::head, article_number, "", reply);
  if (lines.empty()) {
    if (log_file != nullptr) {
      std::fprintf(log_file, "Cannot read article %d : %s\n", article_number, reply.str().c_str());
    }
    return 0;
  }
  std::int32_t found = 0;
  const std::int32_t date = parse_date_line(lines, found);
  if (found == 0 && log_file != nullptr) {
    std::fprintf(log_file, "\nCannot find date in article %d, header follows\n", article_number);
    for (std::string_view line : lines) {
      std::fwrite(line.data(), 1, line.size(), log_file);
      std::fputc('\n', log_file);
    }
  }
  free_text_lines(lines);
  return date;
}

std::int32_t find_first_article_by_date(NntpSession& session, std::int32_t first, std::int32_t last,
                                        std::int32_t target_date, int message_level,
                                        std::FILE* log_file) {
  // 64-bit, so article numbers from the server at either end of the range cannot overflow.
  std::int64_t low = first;
  std::int64_t high = last;
  // A range of at most 100 articles is returned whole from its start, without probing.
  if (high - low <= 100) return first;
  std::int64_t probe = low + (high - low) / 2;
  // The window halves on each probe, so any int32 span falls to 100 within about 25 probes, well
  // before the cap of 50.
  for (int probes = 0; probes < 50; ++probes) {
    const auto article = static_cast<std::int32_t>(probe);
    const std::int32_t date = article_date(session, article, log_file);
    if (message_level >= 2 && log_file != nullptr) {
      std::fprintf(log_file, "test article = %d, article_date = %d, target_date = %d\n", article,
                   date, target_date);
    }
    // Example: with first 1000 and last 2000, a probe at 1500 dated on or after the target sets
    // high to 1500, and the next probe is 1250.
    if (date >= target_date) {
      high = probe;
    } else {
      low = probe;
    }
    probe = low + (high - low) / 2;
    if (high - low <= 100) break;
  }
  // low only ever takes first or a probe dated before the target (or unreadable).
  return static_cast<std::int32_t>(low);
}

}  // namespace qel
