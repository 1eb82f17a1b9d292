#include "scan/header_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nntp/socket_error_text.h"
#include "platform/clock.h"
#include "scan/listing_request.h"

namespace qel {

namespace {

constexpr std::size_t kInflatedReceiveSize = 64 * 1024;
constexpr std::size_t kListingReceiveSize = 64 * 1024;
constexpr std::size_t kRunStatusSize = 32768;

}  // namespace

HeaderScan::HeaderScan(NntpSession& session, HeaderAnalysis& analysis, HeaderCache* cache,
                       ScanHost& host, AnalysisOptions options, std::uint64_t byte_budget)
    : session_(session),
      analysis_(analysis),
      cache_(cache),
      host_(host),
      options_(options),
      byte_budget_(byte_budget) {
  // The parts' details go beside the cache, on the disk chosen for headers.
  if (cache_ != nullptr && cache_->cache_enabled()) {
    analysis_.set_spill_directory(cache_->settings.cache_directory);
  }
}

bool HeaderScan::over_budget(std::string_view group, std::int64_t completed) {
  const ListingAhead::Held held = analysis_.held(cache_);
  int spill_error = held.sets_error;
  std::string where = analysis_.file_sets().detail_directory();
  if (spill_error == 0 && held.sink_error != 0) {
    spill_error = held.sink_error;
    where = cache_->spill_directory();
  }
  if (spill_error != 0) {
    if (where.empty()) where = "the temporary directory";
    host_.append("Header scan of group " + std::string(group) + " stopped at article " +
                 std::to_string(completed) + ": the spill file in " + where +
                 " cannot be written (" + std::strerror(spill_error) +
                 "); the headers written so far are cached, the files found so far are "
                 "listed.\r\n");
    return true;
  }
  const std::uint64_t bytes = held.sets_bytes + held.sink_bytes;
  if (bytes <= byte_budget_) return false;
  host_.append("Header scan of group " + std::string(group) + " stopped at article " +
               std::to_string(completed) + ": its headers hold " +
               std::to_string(static_cast<std::int64_t>(bytes)) +
               " bytes of memory, the most one group may take; the files found so far are "
               "listed. Narrow the range (Last 'n' Articles, Since) to scan the rest.\r\n");
  return true;
}

HeaderSink* HeaderScan::listing_sink() const {
  return cache_ != nullptr && cache_->cache_enabled() ? cache_ : nullptr;
}

AnalysisOptions HeaderScan::current_options() const {
  AnalysisOptions options = options_;
  options.message_level = host_.message_level();
  options.log_file = host_.log_file();
  return options;
}

int HeaderScan::scan_headers(std::string_view group, std::int64_t first, std::int64_t last,
                             std::int64_t limit) {
  if (cache_ == nullptr || !cache_->cache_enabled() || cache_->record_count() == 0) {
    return fetch_header_range(group, first, last);
  }
  host_.append("Parsing Cached headers");
  BoundedText status(kRunStatusSize);
  const int count = analysis_.parse_cached_headers(*cache_, current_options(), status);
  if (!status.empty()) host_.append(status.view());
  host_.append(std::to_string(count) + " cached headers parsed");
  const std::int64_t lo = cache_->cache_lowest_article();
  const std::int64_t hi = cache_->cache_highest_article();
  int result = 0;
  if (first < lo) {
    host_.append("Loading " + std::to_string(lo - first) + " headers older than what is cached");
    result = fetch_header_range(group, first, lo - 1);
    // A scan that could not finish the older range does not go on to the newer one.
    if (result != 0) return result;
    if (limit != -1) limit -= lo - first;
  }
  if (last <= hi) return result;
  if (limit != -1 && limit < last - hi) {
    host_.append("Loading " + std::to_string(limit) + " headers newer than what is cached\r\n" +
                 std::to_string(last - hi - limit) + " newer headers not loaded");
    return fetch_header_range(group, hi + 1, hi + limit + 1);
  }
  host_.append("Loading " + std::to_string(last - hi) + " headers newer than what is cached");
  return fetch_header_range(group, hi + 1, last + 1);
}

int HeaderScan::fetch_header_range(std::string_view group, std::int64_t first, std::int64_t last) {
  const int overview = fetch_by_listing(group, first, last, true);
  if (overview == 0 || overview == kBudgetExhausted) return overview;
  if (host_.stopped()) return -1;
  const int subjects = fetch_by_listing(group, first, last, false);
  if (subjects == kBudgetExhausted) return subjects;
  if (subjects != 0) {
    if (host_.stopped()) return -1;
    return fetch_by_head(group, first, last);
  }
  host_.set_status_line(
      "Articles processed using XHDR, line count information fabricated at 1000 lines per part");
  return 0;
}

bool HeaderScan::send_all(std::string_view text) {
  ByteStream& stream = session_.stream();
  while (!text.empty()) {
    const long sent = stream.write_some(text.data(), text.size());
    if (sent < 1) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void HeaderScan::append_status(BoundedText& status) {
  if (!status.empty()) host_.append(status.view());
  status.clear();
}

void HeaderScan::append_receive_failure(long received) {
  host_.append(listing_receive_failure(received));
}

void HeaderScan::append_time_out() {
  host_.append(time_out_text(session_.timeouts().read_wait));
}

void HeaderScan::show_progress(std::string_view group, std::int64_t first, std::int64_t completed,
                               std::int64_t total) {
  const std::int64_t done = completed - first;
  const std::int64_t percent = done * 100 / total;
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - pass_start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const auto left = rate > 0
                        ? static_cast<std::int64_t>(
                              static_cast<double>(std::max<std::int64_t>(0, total - done)) / rate)
                        : 0;
  if (now - progress_logged_ >= progress_interval_ && done > 0) {
    progress_logged_ = now;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Scanning Headers:  Group %.*s    %lld / %lld, %.0f headers/s, %s left%s",
                  static_cast<int>(std::min<std::size_t>(group.size(), 160)), group.data(),
                  static_cast<long long>(done), static_cast<long long>(total), rate,
                  format_duration(left).c_str(), "\r\n");
    host_.append(text);
  }
  std::string line = "Scanning Headers:  Group " + std::string(group) + "    " +
                     std::to_string(done) + " / " + std::to_string(total);
  // Once the rate means something, the line that is redrawn in place says it and the time left.
  if (seconds >= 1 && done > 0 && done < total) {
    char pace[96];
    std::snprintf(pace, sizeof pace, "  (%.0f headers/s, %s left)", rate,
                  format_duration(left).c_str());
    line += pace;
  }
  host_.show_progress(line, " " + std::to_string(percent) + "%",
                      static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)));
}

HeaderScan::Wait HeaderScan::wait_socket(bool want_write, bool& readable, bool& writable) {
  readable = writable = false;
  if (!session_.connected()) return Wait::failed;
  unsigned ready = 0;
  const unsigned events = kWaitRead | (want_write ? kWaitWrite : 0u);
  const int r = session_.stream().wait(events, session_.timeouts().read_wait, &ready);
  if (r < 0) return Wait::failed;
  if (r == 0) return Wait::nothing;
  readable = (ready & kWaitRead) != 0;
  writable = (ready & kWaitWrite) != 0;
  return readable ? Wait::readable : Wait::writable_only;
}

int HeaderScan::fetch_by_listing(std::string_view group, std::int64_t first, std::int64_t last,
                                 bool overview) {
  if (!overview) return fetch_listing_here(group, first, last, false);
  // The overview's lines are parsed on a second thread while this one receives; every header
  // is cached and in the sets before the pass returns.
  analysis_.begin_listing_ahead(current_options(), listing_sink());
  int result = 0;
  try {
    const std::int64_t slice = slice_articles(first, last);
    result = slice > 0 ? fetch_spread(group, first, last, slice)
                       : fetch_listing_here(group, first, last, true);
  } catch (...) {
    analysis_.drop_listing_ahead();
    throw;
  }
  BoundedText status(kScanStatusSize);
  analysis_.finish_listing_ahead(status);
  append_status(status);
  return result;
}

int HeaderScan::fetch_listing_here(std::string_view group, std::int64_t first, std::int64_t last,
                                   bool overview) {
  if (host_.stopped()) return -1;
  std::int32_t completed = clamp_article(first - 1);
  bool first_line = true;
  int reconnections = 0;
  const std::int64_t total = std::max<std::int64_t>(1, last - first);
  BoundedText status(kScanStatusSize);
  HeaderSink* sink = listing_sink();
  pass_start_ = progress_logged_ = std::chrono::steady_clock::now();
  // The reply's compressed form, chosen anew with every command: a reconnection may change it.
  std::unique_ptr<OverviewInflater> inflater = listing_inflater(session_, overview);

  std::string command = listing_command_for(inflater, overview, first, last);
  if (host_.message_level() > 1) host_.append(command);
  if (!send_all(command)) {
    const std::string why = socket_error_text();
    host_.append("799 Error on socket write of " + std::to_string(command.size()) + " bytes, (" +
                 why + ")\r\n");
    reconnections = 1;
    analysis_.discard_partial_input();
    if (host_.stopped() || !host_.reconnect(group)) return -1;
    inflater = listing_inflater(session_, overview);
    command = listing_command_for(inflater, overview, first, last);
    if (!send_all(command)) return -1;
  }

  // Plain reply bytes to the parser: 0 go on, 1 the reply ended, 2 over the byte budget.
  constexpr int kOverBudget = 2;
  const auto parse = [&](const char* bytes, std::size_t size) {
    host_.add_bytes(size);
    const std::string_view data(bytes, size);
    const AnalysisOptions options = current_options();
    const int r =
        overview ? analysis_.parse_xover_lines(data, first_line, status, completed, options, sink)
                 : analysis_.parse_xhdr_lines(data, first_line, status, completed, options, sink);
    append_status(status);
    if (over_budget(group, completed)) return kOverBudget;
    show_progress(group, first, completed, total);
    return r != 0 ? 1 : 0;
  };

  // Listings are read in large pieces: a wait and a receive per 4 KiB cost more than parsing
  // what they bring, and inflated data would cost more per small call than the inflating.
  std::vector<char> chunk(kListingReceiveSize);
  std::vector<char> plain;
  bool draining = false;
  for (;;) {
    if (host_.stopped()) return -1;
    bool readable = false, writable = false;
    const Wait w = wait_socket(false, readable, writable);
    long n = -1;
    if (w == Wait::readable) n = session_.stream().read_some(chunk.data(), chunk.size());
    if (host_.stopped()) return -1;
    bool refused = false;
    if (n > 0) {
      int r = 0;
      if (inflater == nullptr) {
        r = parse(chunk.data(), static_cast<std::size_t>(n));
      } else {
        CompressionCounts& counts = session_.compression_counts();
        counts.received += static_cast<std::uint64_t>(n);
        inflater->feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        plain.resize(kInflatedReceiveSize);
        for (;;) {
          const long m = inflater->take(plain.data(), plain.size());
          if (m < 0) {
            refused = true;
            break;
          }
          if (m == 0) break;
          counts.inflated += static_cast<std::uint64_t>(m);
          r = parse(plain.data(), static_cast<std::size_t>(m));
          if (r != 0) break;
        }
      }
      if (r == kOverBudget) return kBudgetExhausted;
      // The range is done once its last article is in, but the reply is read to its end so
      // that no "." line is left to be taken for the next command's status.
      if (r != 0) return 0;
      if (!refused) {
        if (completed >= last) draining = true;
        continue;
      }
      // Compressed data that does not inflate: the rest of the range comes uncompressed.
      host_.append(overview_refused_text(*inflater));
      session_.refuse_overview_compression();
    } else if (w == Wait::nothing) {
      // A server silent for a whole wait is left like a lost connection, so a run never hangs
      // on it; the scan resumes on a new one.
      append_time_out();
      if (draining) return host_.reconnect(group) ? 0 : -1;
    } else {
      if (draining) return 0;
      append_receive_failure(n);
    }
    ++reconnections;
    analysis_.discard_partial_input();
    if (host_.stopped() || !host_.reconnect(group) || reconnections > kMaxListingReconnects) {
      return -1;
    }
    inflater = listing_inflater(session_, overview);
    command = listing_command_for(inflater, overview, completed, last);
    if (host_.message_level() > 1) host_.append(command);
    if (!send_all(command)) return -1;
    first_line = true;
  }
}

int HeaderScan::fetch_by_head(std::string_view group, std::int64_t first, std::int64_t last) {
  if (host_.stopped()) return -1;
  std::int32_t completed = clamp_article(first - 1);
  std::int64_t next = first;
  const std::int64_t total = std::max<std::int64_t>(1, last - first);
  std::string pending;
  if (last < first) return 0;
  pass_start_ = progress_logged_ = std::chrono::steady_clock::now();
  BoundedText status(kScanStatusSize);
  BoundedText parse_status(kScanStatusSize);
  TextLines header_lines;
  HeaderSink* sink = listing_sink();
  char chunk[kReceiveSize];

  int silent_waits = 0;  // in a row
  const auto lost_connection = [&]() {
    analysis_.discard_partial_input();
    if (host_.stopped() || !host_.reconnect(group)) return false;
    next = completed;
    pending.clear();
    return true;
  };

  for (;;) {
    if (host_.stopped()) return -1;
    // The unsent rest of a command goes out even when it was the last HEAD: the server would
    // otherwise wait for it while we wait for the reply.
    const bool want_write = !pending.empty() || (next <= last && next - completed < kMaxHeadAhead);
    bool readable = false, writable = false;
    const Wait w = wait_socket(want_write, readable, writable);
    if (w == Wait::nothing) {
      append_time_out();
      if (++silent_waits > kMaxListingReconnects || !lost_connection()) return -1;
      continue;
    }
    if (w == Wait::failed) {
      append_receive_failure(-1);
      if (!lost_connection()) return -1;
      continue;
    }
    if (writable && (!pending.empty() || next <= last)) {
      std::string text;
      if (!pending.empty()) {
        text.swap(pending);
      } else {
        text = "HEAD " + std::to_string(next) + "\r\n";
        ++next;
      }
      const long sent = session_.stream().write_some(text.data(), text.size());
      if (sent < 0) {
        const std::string why = socket_error_text();
        host_.append("799 Error on socket write of " + std::to_string(text.size()) + " bytes, (" +
                     why + ")\r\n");
        if (!lost_connection()) return -1;
        continue;
      }
      if (static_cast<std::size_t>(sent) < text.size()) pending = text.substr(sent);
    }
    if (!readable) continue;
    const long n = session_.stream().read_some(chunk, sizeof chunk);
    if (host_.stopped()) return -1;
    if (n <= 0) {
      append_receive_failure(n);
      if (!lost_connection()) return -1;
      continue;
    }
    silent_waits = 0;
    host_.add_bytes(static_cast<std::uint64_t>(n));
    if (over_budget(group, completed)) return kBudgetExhausted;
    std::string_view data(chunk, static_cast<std::size_t>(n));
    for (;;) {
      const HeadOutcome block =
          analysis_.collect_head_response(data, status, completed, header_lines);
      data = {};
      if (block == HeadOutcome::pending) break;
      if (!status.empty() && !status.view().starts_with("2") && !status.view().starts_with("423")) {
        host_.append(status.view());
      } else if (host_.message_level() > 2 && host_.log_file() != nullptr) {
        std::fprintf(host_.log_file(), "%s%s", status.str().c_str(), "\r\n");
      }
      status.clear();
      if (block == HeadOutcome::complete) {
        analysis_.parse_head_response(header_lines, completed, current_options(), parse_status,
                                      sink);
        append_status(parse_status);
        free_text_lines(header_lines);
      }
      show_progress(group, first, completed, total);
    }
    if (completed >= last) return 0;
  }
}

}  // namespace qel
