#include "run/run_driver.h"
#include "platform/message_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/date_filter.h"
#include "nntp/compression.h"
#include "nzb/nzb_writer.h"
#include "platform/clock.h"
#include "platform/free_memory.h"
#include "platform/tcp_stream.h"
#include "platform/tls_stream.h"
#include "run/gated_stream.h"
#include "run/news_connection.h"
#include "run/nzb_list.h"
#include "run/run_dates.h"
#include "trim/trim_list.h"

namespace qel {

namespace {

constexpr std::size_t kMaxGroupName = 255;

// The numbers of a GROUP reply "code count first last name".
struct GroupReply {
  std::int64_t count = 0, first = 0, last = 0;
};

// One decimal field as "%d" would find it, read whole into 64 bits; false when there is none
// or it does not fit.
bool read_number(std::string_view text, std::size_t& pos, std::int64_t& out) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  const std::size_t start = pos;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  const std::size_t digits = pos;
  std::int64_t value = 0;
  bool fits = true;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    if (value > (INT64_MAX - 9) / 10) fits = false;
    if (fits) value = value * 10 + (text[pos] - '0');
  }
  if (pos == digits || !fits) {
    pos = start;
    return false;
  }
  out = text[start] == '-' ? -value : value;
  return true;
}

// The fields read, as "%d %d %d %d %255s" counts them.
int read_group_reply(std::string_view text, GroupReply& reply) {
  std::size_t pos = 0;
  std::int64_t code = 0;
  std::int64_t* numbers[] = {&code, &reply.count, &reply.first, &reply.last};
  int fields = 0;
  for (std::int64_t* number : numbers) {
    if (!read_number(text, pos, *number)) return fields;
    ++fields;
  }
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos < text.size() && text[pos] != '\r' && text[pos] != '\n' ? fields + 1 : fields;
}

// Article numbers are 31-bit; an empty group may report its last article one below its first.
bool plausible_group(const GroupReply& r) {
  const auto in_range = [](std::int64_t n) { return n >= 0 && n <= INT32_MAX; };
  if (!in_range(r.count) || !in_range(r.first) || !in_range(r.last)) return false;
  return r.first <= r.last || (r.count == 0 && r.first == r.last + 1);
}

int count_groups(std::string_view groups) {
  int count = 0;
  while (!groups.empty()) {
    ++count;
    const std::size_t semi = groups.find(';');
    groups = semi == std::string_view::npos ? std::string_view() : groups.substr(semi + 1);
  }
  return count;
}

}  // namespace

Run::Run(RunShared shared)
    : shared_(shared),
      session_(std::make_unique<GatedStream>(shared.gate, make_news_stream(shared.settings)),
               shared.limits.nntp) {
  set_news_server(session_, shared_.settings);
  // The run's own connection is the one that scans headers.
  session_.compress = shared_.settings.compress_headers || shared_.settings.compress_all;
  session_.read_buffers().set_byte_counter(&shared_.stats.bytes_counter());
  connections_ = std::clamp(shared_.settings.connections, 1, kMaxConnections);
}

Run::~Run() = default;

void Run::interrupt() {
  session_.shutdown();
  std::lock_guard lock(ahead_mutex_);
  if (ahead_ != nullptr) ahead_->shutdown_all();
  if (fill_) fill_->shutdown_all();
}

std::unique_ptr<NntpSession> Run::make_session() {
  auto session = std::make_unique<NntpSession>(
      std::make_unique<GatedStream>(shared_.gate, make_news_stream(shared_.settings)),
      shared_.limits.nntp);
  set_news_server(*session, shared_.settings);
  session->read_buffers().set_byte_counter(&shared_.stats.bytes_counter());
  return session;
}

void Run::checkpoint() {
  if (!shared_.gate.pass()) throw RunCancelled{};
}

namespace {

// Rows of qel-cli --list written at a time.
constexpr std::size_t kListBlock = 16 * 1024;

}  // namespace

void Run::say(std::string_view text) {
  checkpoint();
  if (!shared_.log.append(text)) throw RunCancelled{};
}

void Run::append(std::string_view text) {
  // Called from the scan's frames: never throws; a stopped run logs nothing more.
  if (shared_.gate.pass()) shared_.log.append(text);
}

void Run::say_rows(const DownloadList& list) {
  // In blocks: one log write and one window change a block, not a row.
  std::string block;
  visit_trim_rows(list, kOrderDate, [&](std::string_view row) {
    block += row;
    if (!ends_in_line_end(row)) block += "\r\n";
    if (block.size() >= kListBlock) {
      say(block);
      block.clear();
    }
  });
  if (!block.empty()) say(block);
}

void Run::say_status() {
  if (!status_.empty()) say(status_.view());
  status_.clear();
}

void Run::show_progress(std::string_view status_line, std::string_view percent_text, int position) {
  shared_.view.set_status_line(status_line);
  shared_.view.set_percentage(percent_text);
  shared_.view.set_progress(position);
}

std::string Run::now() const {
  return time_stamp();
}

void Run::cleanup() {
  analysis_.free_file_sets();
  session_.read_buffers().free_read_buffers();
  session_.close();
  // After a Stop nothing more is sent.
  extra_connections_.close_all(!shared_.gate.cancelled());
  if (fill_ && !shared_.gate.cancelled()) fill_->close_all();
}

void Run::set_run_controls_idle() {
  shared_.log.close();
  cleanup();
  shared_.view.set_rate_timer(false);
  shared_.view.set_rate("");
  shared_.view.set_run_controls(false);
}

ConnectSteps Run::connect_steps() {
  ConnectSteps steps;
  steps.attempts = shared_.limits.reconnect_attempts;
  steps.wait = shared_.limits.reconnect_wait;
  steps.log = [this](std::string_view line) { append(line); };
  steps.sleep = [this](std::chrono::milliseconds wait) { return shared_.gate.sleep_for(wait); };
  return steps;
}

bool Run::reconnect(std::string_view group) {
  if (shared_.gate.cancelled()) return false;
  // Only the partial input of the lost connection goes; file sets built so far stay, since
  // the scan resumes where it was and would not fetch their headers again.
  analysis_.discard_partial_input();
  return connect_session(session_, group, shared_.gate, connect_steps()) ==
         ConnectResult::connected;
}

void Run::compress_for_scan() {
  // A connection opened plain for the downloads is compressed again before the next scan.
  session_.compress = shared_.settings.compress_headers || shared_.settings.compress_all;
  if (!session_.compress || !session_.connected() || session_.capabilities_read()) return;
  checkpoint();
  start_compression(session_, status_);
  say_status();
}

CompressionCounts Run::compression_counts() const {
  // The scan's slices may come over the extra connections too.
  CompressionCounts sum = extra_connections_.compression_counts();
  sum.received += session_.compression_counts().received;
  sum.inflated += session_.compression_counts().inflated;
  return sum;
}

void Run::say_compression(const CompressionCounts& before) {
  const CompressionCounts now = compression_counts();
  if (now.received <= before.received) return;
  const std::uint64_t received = now.received - before.received;
  const std::uint64_t inflated = now.inflated - std::min(now.inflated, before.inflated);
  say(formatText("Compression: %s bytes received, inflated to %s bytes (%.1f to 1)%s",
                 format_count(static_cast<std::int64_t>(received)).c_str(),
                 format_count(static_cast<std::int64_t>(inflated)).c_str(),
                 static_cast<double>(inflated) / static_cast<double>(received), "\r\n"));
}

bool Run::plain_for_downloads(std::string_view group) {
  if (!session_.deflate_active() || shared_.settings.compress_all) return true;
  // yEnc bodies hardly shrink, and deflating them costs the server: the downloads get a
  // connection of their own without compression.
  // Left off until the next scan: a connection the downloads lose comes back plain too.
  say(formatText("Reconnecting without compression for the downloads%s", "\r\n"));
  session_.compress = false;
  return reconnect(group);
}

int Run::run_driver() {
  try {
    return run_body();
  } catch (const RunCancelled&) {
    outcome_.cancelled = true;
    delete_held_damaged(true);
    return 0;
  }
}

void Run::start_banner(const std::string& port_text) {
  const RunSettings& s = shared_.settings;
  say(formatText("%s:  %s download started as of %s %s", now().c_str(), kVersionText.data(),
                 kBuildDate.data(), kBuildTime.data()));
  shared_.view.set_status_line("");
  shared_.view.set_percentage("");
  shared_.view.set_progress(0);
  say(formatText("Processing Newsgroups: %s%s", s.active_groups.c_str(), "\r\n"));
  say(formatText("Connecting to server '%s' on port %s%s%s", s.news_server.c_str(),
                 port_text.c_str(), s.nntp_tls ? " with TLS" : "", "\r\n"));
  if (s.message_level > 1 && shared_.log.log_file() != nullptr) {
    std::string range;
    switch (s.radio_check) {
      case 0:
        range = "Process all articles\r\n";
        break;
      case 1:
        range = formatText("Process articles since %d%s", s.since_yymmdd, "\r\n");
        break;
      case 2:
        range = formatText("Process articles since %d minus %d days%s", s.last_good_run,
                           s.since_lastrun, "\r\n");
        break;
      case 3:
        range = formatText("Process last %d articles%s", s.n_articles, "\r\n");
        break;
      default:
        range = formatText("Unknown server messages value %d", s.radio_check) + "\r\n";
        break;
    }
    // The view is asked before the log takes the line: no lock is held across a view call.
    const std::string target = shared_.view.target_directory();
    shared_.log.log_direct(range);
    shared_.log.log_direct("Target Directory" + target + "\r\n");
  }
}

int Run::run_body() {
  const RunSettings& s = shared_.settings;
  const std::string port_text = std::to_string(s.nntp_port);
  start_banner(port_text);
  if (s.par2_repair && !shared_.list_only) holding_damaged_ = true;

  checkpoint();
  const bool opened = open_news_server(session_, status_) != kNoSocket;
  say_status();
  if (!opened && !reconnect("")) {
    checkpoint();
    set_run_controls_idle();
    return -1;
  }
  outcome_.connected = true;

  if ((s.radio_check != 0 && s.radio_check != 3) || s.message_level > 2) {
    checkpoint();
    TextLines help = send_help(session_, status_);
    if (s.message_level > 2 && shared_.log.log_file() != nullptr) {
      shared_.log.log_direct(status_.str() + "\r\n");
      for (std::string_view line : help) shared_.log.log_direct(std::string(line) + "\r\n");
    }
    status_.clear();
    // A help text that failed midway took the connection with it; the groups need one.
    if (!session_.connected() && !reconnect("")) {
      checkpoint();
      outcome_.connected = false;
      set_run_controls_idle();
      return -1;
    }
  }

  if (shared_.nzb) {
    process_nzb();
    post_download_step();
    closing_steps("");
    return 0;
  }

  std::string rest = s.active_groups;
  std::string last_group;
  bool early = false;
  // Groups that end the run early, and those it never reached, were not scanned.
  const int groups_total = count_groups(rest);
  int groups_scanned = 0;
  while (!rest.empty() && session_.connected()) {
    shared_.stats.lines_counter().store(0);
    session_.read_buffers().set_line_counter(nullptr);
    const std::size_t semi = rest.find(';');
    const std::string group = rest.substr(0, semi);
    rest = semi == std::string::npos ? std::string() : rest.substr(semi + 1);
    last_group = group;
    bool scanned = false;
    const bool go_on = process_group(group, scanned);
    if (scanned) ++groups_scanned;
    if (!go_on) {
      early = true;
      break;
    }
  }
  outcome_.groups_failed = groups_total - groups_scanned;
  if (early) set_run_controls_idle();
  post_download_step();
  closing_steps(last_group);
  return 0;
}

bool Run::process_group(const std::string& group, bool& scanned) {
  const RunSettings& s = shared_.settings;
  scanned = false;
  if (group.size() > kMaxGroupName) {
    say("Group name longer than 255 characters skipped: " + group + "\r\n");
    return true;
  }
  const std::string command = "GROUP " + group + "\r\n";
  compress_for_scan();
  say(command);
  checkpoint();
  send_command(session_, command, status_);
  say(status_.view());  // kept for the checks below
  if (connection_failed(status_.view())) {
    say(formatText("Error loading headers for group %s, will retry once%s", group.c_str(), "\r\n"));
    if (!reconnect(group)) {
      checkpoint();
      return false;
    }
    status_.clear();
    checkpoint();
    send_command(session_, command, status_);
    say(status_.view());
  }
  if (!status_.view().starts_with("2")) {
    status_.clear();
    return true;
  }
  GroupReply reply;
  const int fields = read_group_reply(status_.view(), reply);
  status_.clear();
  if (fields < 5) {
    say("Bad format 'GROUP' message");
    return true;
  }
  // Checked once here, so everything after works with numbers that fit.
  if (!plausible_group(reply)) {
    say(formatText("Bad format 'GROUP' message (count %lld, first %lld, last %lld)%s",
                   static_cast<long long>(reply.count), static_cast<long long>(reply.first),
                   static_cast<long long>(reply.last), "\r\n"));
    return true;
  }
  const std::int64_t count = reply.count;
  std::int64_t first = reply.first;
  const std::int64_t last = reply.last;

  shared_.cache.cache_load_group(s.news_server, group, static_cast<std::int32_t>(first), status_,
                                 static_cast<std::int32_t>(last));
  say_status();

  std::int64_t scan_limit = -1;
  if (s.radio_check == 1 || s.radio_check == 2) {
    const std::int32_t target =
        s.radio_check == 1 ? s.since_yymmdd : date_minus_days(s.last_good_run, s.since_lastrun);
    checkpoint();
    first = find_first_article_by_date(session_, static_cast<std::int32_t>(first),
                                       static_cast<std::int32_t>(last), target, s.message_level,
                                       shared_.log.log_file());
  } else if (s.radio_check == 3) {
    const std::int64_t from = last - std::min<std::int64_t>(s.n_articles, count);
    if (from > first) first = from;
    scan_limit = s.n_articles;
  }
  const std::int64_t to_process = last - first;
  say(formatText("Group %s contains %lld messages to process%s", group.c_str(),
                 static_cast<long long>(to_process), "\r\n"));
  if (to_process <= 0) {
    scanned = true;
    return true;
  }

  AnalysisOptions options;
  options.type_mask = static_cast<std::uint32_t>(s.suffix_mask);
  options.join_binary_split = option(OptionBox::join_binary_split);
  options.user_suf_1 = s.user_suf_1;
  options.user_suf_2 = s.user_suf_2;
  // With PAR2 on, the .par2 files of the wanted files' sets are looked for too, in a free
  // suffix slot; those of other sets are left out after the analysis.
  const bool look_for_par2 = s.par2_repair && !shared_.list_only && options.user_suf_1 != ".par2" &&
                             options.user_suf_2 != ".par2" &&
                             (options.user_suf_1.empty() || options.user_suf_2.empty());
  if (look_for_par2)
    (options.user_suf_1.empty() ? options.user_suf_1 : options.user_suf_2) = ".par2";
  HeaderScan scan(session_, analysis_, &shared_.cache, *this, options,
                  shared_.limits.scan_byte_budget);
  if (connections_ > 1) scan.spread_listings(listing_connections(group));
  checkpoint();
  const CompressionCounts counts_before = compression_counts();
  const int result = scan.scan_headers(group, first, last, scan_limit);
  if (connections_ > 1) end_listing_connections();
  checkpoint();
  say_compression(counts_before);
  if (result == HeaderScan::kBudgetExhausted) {
    // The listing is still arriving: a fresh connection for the downloads.
    if (!reconnect(group)) {
      checkpoint();
      return false;
    }
  } else if (result != 0) {
    return false;
  } else {
    scanned = true;
  }

  // The headers are on disk once saved: their records need not stay in memory while the files
  // are listed and fetched. The run's end finds nothing new to save.
  if (shared_.cache.cache_enabled()) {
    shared_.cache.cache_save(status_);
    say_status();
  }
  shared_.view.set_status_line("");
  say("Analyzing Headers to find complete files");
  // The trim dialog's NZB and --nzb-out read the sets after the list is made; otherwise their
  // parts are freed as it is made, so the two are not held at once.
  const bool sets_read_after =
      (option(OptionBox::trim_filelist) && !shared_.list_only) || !shared_.nzb_out.empty();
  // Fill servers know an article by its message-id only.
  const bool use_article_numbers = s.fill_servers.empty();
  DownloadList list =
      sets_read_after
          ? analysis_.list_complete_files(
                s.message_level, option(OptionBox::trim_filelist), status_, 32768,
                use_article_numbers, option(OptionBox::join_binary_split), shared_.log.log_file())
          : analysis_.list_complete_files_freeing(s.message_level, option(OptionBox::trim_filelist),
                                                  status_, 32768, use_article_numbers,
                                                  shared_.log.log_file());
  say_status();
  if (look_for_par2) drop_par2_of_other_sets(list);
  // The trim dialog can save what it lists as an NZB.
  // Always set, so a dialog never pairs this list with an earlier group's files.
  std::shared_ptr<NzbDocument> trim_files;
  if (option(OptionBox::trim_filelist) && !shared_.list_only) {
    trim_files = nzb_of_complete_sets(analysis_.file_sets(), group,
                                      static_cast<std::int64_t>(shared_.run_start));
    if (trim_files->files.size() != list.size()) trim_files.reset();
  }
  shared_.view.set_trim_files(std::move(trim_files));
  if (!shared_.nzb_out.empty()) {
    if (!nzb_collector_) nzb_collector_ = std::make_unique<NzbCollector>();
    nzb_collector_->add_complete_sets(analysis_.file_sets(), group,
                                      static_cast<std::int64_t>(shared_.run_start));
  }
  analysis_.free_file_sets();
  return_free_memory();
  say(formatText("Found %d files to download%s", static_cast<int>(list.size()), "\r\n"));
  files_total_ = static_cast<int>(list.size());
  std::string amount_label = "headers";

  if (shared_.list_only) {
    // qel-cli --list: the rows of the trim list, nothing downloaded.
    say_rows(list);
  } else if (trim_step(list, group, amount_label)) {
    download_group(list, group, amount_label);
  }
  list.clear();
  session_.read_buffers().free_read_buffers();
  return true;
}

void Run::process_nzb() {
  if (!shared_.nzb_notes.empty()) say(shared_.nzb_notes);
  NzbDownloadList nzb = nzb_download_list(*shared_.nzb);
  DownloadList& list = nzb.list;
  incomplete_ = std::move(nzb.incomplete);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (incomplete_[i]) {
      say(
          formatText("%s is incomplete in the NZB: its parts are downloaded, then it counts as "
                     "failed%s",
                     std::string(list[i].name()).c_str(), "\r\n"));
    }
  }
  say(formatText("Found %d files to download%s", static_cast<int>(list.size()), "\r\n"));
  files_total_ = static_cast<int>(list.size());
  std::string amount_label = "headers";
  if (!shared_.list_only) shared_.view.set_trim_files(nzb_of_nzb_runs(*shared_.nzb));
  if (shared_.list_only) {
    say_rows(list);
  } else if (trim_step(list, "NZB", amount_label)) {
    download_group(list, "", amount_label);
  }
  incomplete_.clear();
  session_.read_buffers().free_read_buffers();
}

bool Run::trim_step(DownloadList& list, const std::string& group, std::string& amount_label) {
  if (!option(OptionBox::trim_filelist) || list.empty()) return true;
  say(formatText("%s bytes of news %s downloaded at average %6.2f Kbps.",
                 format_count(shared_.stats.bytes_total()).c_str(), amount_label.c_str(),
                 shared_.stats.average_rate()));
  shared_.view.set_rate_timer(false);
  shared_.view.set_rate("");
  shared_.stats.reset();
  amount_label = "articles";
  checkpoint();
  const bool ok = shared_.view.show_trim_dialog(list, std::string_view(group));
  checkpoint();
  const auto restart_timer = [&] {
    shared_.stats.reset();
    shared_.view.set_rate_timer(true);
    shared_.view.set_rate("");
  };
  if (!ok) {
    say(formatText("%s:  Download of group %s cancelled by user", now().c_str(), group.c_str()));
    restart_timer();
    return false;
  }
  const int kept = count_kept_entries(list);
  files_total_ = kept;
  say(formatText("Trimmed download list to %d files.%s", kept, "\r\n"));
  if (kept <= 100) {
    for (const auto& entry : list) {
      if (entry.shown()) say(format_trim_row(entry, kOrderDate, 0));
    }
  }
  restart_timer();
  return true;
}

void Run::write_nzb_out() {
  const std::string& path = shared_.nzb_out;
  if (!nzb_collector_) nzb_collector_ = std::make_unique<NzbCollector>();
  if (nzb_collector_->without_ids() > 0) {
    say(
        formatText("%d complete files left out of the NZB: their headers came without "
                   "message-ids (XHDR)%s",
                   nzb_collector_->without_ids(), "\r\n"));
  }
  const NzbDocument& doc = nzb_collector_->document();
  if (doc.files.empty()) {
    say(formatText("No complete files to write to the NZB %s%s", path.c_str(), "\r\n"));
    return;
  }
  std::string status;
  const int rc = write_nzb_file(path, doc, status);
  if (!status.empty()) say(status);
  if (rc != 0) {
    outcome_.nzb_out_failed = true;
    return;
  }
  say(formatText(
      "%d files written to the NZB %s%s%s", static_cast<int>(doc.files.size()), path.c_str(),
      nzb_collector_->estimated() ? " (sizes of cached headers estimated from their line counts)"
                                  : "",
      "\r\n"));
}

void Run::closing_steps(const std::string& last_group) {
  RunSettings& s = shared_.settings;
  checkpoint();
  send_command(session_, "QUIT\r\n", status_);
  if (!status_.view().starts_with("2") || s.message_level > 1) say(status_.view());
  status_.clear();

  if (shared_.after_run.dialup_loaded() &&
      (option(OptionBox::disconnect_dialup) || option(OptionBox::shutdown_computer))) {
    const std::string text = shared_.after_run.hang_up_dialup();
    if (!text.empty()) say(text);
  }

  // An NZB run loaded no group: there is no cache to save.
  if (shared_.cache.cache_enabled() && !shared_.nzb) {
    const int written = shared_.cache.cache_save(status_);
    say_status();
    say(formatText("%d message headers cached for group %s", written, last_group.c_str()));
    shared_.cache.cache_expire_files(status_);
    say_status();
    shared_.cache.cache_enforce_limits(status_);
    say_status();
  }

  if (!shared_.nzb_out.empty()) write_nzb_out();

  const RunOutcome& o = outcome_;
  if (o.failed()) {
    say(
        formatText("Run not complete: %d newsgroups not scanned to the end, %d files failed, %d "
                   "files corrupt%s",
                   o.groups_failed, o.files_failed, o.files_corrupt, "\r\n"));
  }
  if (o.groups_failed > 0) {
    say(
        formatText("The date of the last good run stays %d: articles of the newsgroups not "
                   "scanned were never looked at%s",
                   s.last_good_run, "\r\n"));
  }
  const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr) - shared_.run_start);
  const std::string summary = formatText(
      "%s:  %s, duration %s,  %s bytes of news articles downloaded at average %6.2f Kbps.",
      now().c_str(), o.failed() ? "Download ended with errors" : "Download completed",
      format_duration(seconds).c_str(), format_count(shared_.stats.bytes_total()).c_str(),
      shared_.stats.average_rate());
  say(summary);
  say_articles_per_server();
  shared_.view.set_status_line(summary + articles_per_server_text());
  // A later run "since the last good run" must not skip articles that were never looked at.
  // An NZB run looked at no group: the date of the last scan stays.
  if (o.groups_failed == 0 && !shared_.nzb) s.last_good_run = today_yyyymmdd();
  outcome_.completed = true;

  if (option(OptionBox::shutdown_computer)) {
    set_run_controls_idle();
    shared_.view.set_status_line(shared_.after_run.exit_windows(1));
    // A refused shutdown leaves the window open, so that its reason can be read.
    if (shared_.after_run.exit_started()) shared_.view.perform_exit();
  } else {
    set_run_controls_idle();
  }
}

}  // namespace qel
