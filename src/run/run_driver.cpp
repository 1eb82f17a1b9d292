#include "run/run_driver.h"
#include "platform/message_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/date_filter.h"
#include "platform/clock.h"
#include "platform/tcp_stream.h"
#include "platform/tls_stream.h"
#include "run/gated_stream.h"
#include "run/run_dates.h"
#include "trim/trim_list.h"

namespace qel {

namespace {

constexpr std::size_t kMaxGroupName = 255;

// The connection the settings ask for: TLS with verified certificates, or plain TCP.
std::unique_ptr<ByteStream> make_stream(const RunSettings& settings) {
  if (settings.nntp_tls) return std::make_unique<TlsStream>(TlsOptions{settings.tls_ca_file});
  return std::make_unique<TcpStream>();
}

bool failed_status(std::string_view status) {
  return status.starts_with("5") || status.starts_with("799");
}

}  // namespace

Run::Run(RunShared shared)
    : shared_(shared),
      session_(std::make_unique<GatedStream>(shared.gate, make_stream(shared.settings)),
               shared.limits.nntp) {
  session_.host = shared_.settings.news_server;
  session_.port = std::to_string(shared_.settings.nntp_port);
  session_.user_id = shared_.settings.userid;
  session_.password = shared_.settings.user2;
  session_.read_buffers().set_byte_counter(&shared_.stats.bytes_counter());
}

Run::~Run() = default;

void Run::checkpoint() {
  if (!shared_.gate.pass()) throw RunCancelled{};
}

void Run::say(std::string_view text) {
  checkpoint();
  if (!shared_.log.append(text)) throw RunCancelled{};
}

void Run::append(std::string_view text) {
  // Called from the scan's frames: never throws; a stopped run logs nothing more.
  if (shared_.gate.pass()) shared_.log.append(text);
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
}

void Run::set_run_controls_idle() {
  shared_.log.close();
  cleanup();
  shared_.view.set_rate_timer(false);
  shared_.view.set_rate("");
  shared_.view.set_run_controls(false);
}

bool Run::reconnect(std::string_view group) {
  if (shared_.gate.cancelled()) return false;
  session_.close();
  // Only the partial input of the lost connection goes; file sets built so far stay, since
  // the scan resumes where it was and would not fetch their headers again.
  analysis_.discard_partial_input();
  session_.read_buffers().free_read_buffers();
  bool connected = false;
  for (int attempt = 0; attempt < shared_.limits.reconnect_attempts; ++attempt) {
    if (!shared_.gate.pass()) return false;
    BoundedText status(32768);
    connected = open_news_server(session_, status) != kNoSocket;
    append(status.view());
    if (connected) break;
    append("Will Sleep for 2 minutes and try again");
    if (!shared_.gate.sleep_for(shared_.limits.reconnect_wait)) return false;
  }
  if (!connected) return false;
  if (!group.empty()) {
    const std::string command = "GROUP " + std::string(group) + "\r\n";
    append(command);
    if (!shared_.gate.pass()) return false;
    BoundedText status(4096);
    send_command(session_, command, status);
    append(status.view());
    if (!status.view().starts_with("2")) {
      session_.close();
      return false;
    }
  }
  return true;
}

int Run::run_driver() {
  try {
    return run_body();
  } catch (const RunCancelled&) {
    outcome_.cancelled = true;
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
  }

  std::string rest = s.active_groups;
  std::string last_group;
  bool early = false;
  while (!rest.empty() && session_.connected()) {
    shared_.stats.lines_counter().store(0);
    session_.read_buffers().set_line_counter(nullptr);
    const std::size_t semi = rest.find(';');
    const std::string group = rest.substr(0, semi);
    rest = semi == std::string::npos ? std::string() : rest.substr(semi + 1);
    last_group = group;
    if (!process_group(group)) {
      early = true;
      break;
    }
  }
  if (early) set_run_controls_idle();
  closing_steps(last_group);
  return 0;
}

bool Run::process_group(const std::string& group) {
  const RunSettings& s = shared_.settings;
  if (group.size() > kMaxGroupName) {
    say("Group name longer than 255 characters skipped: " + group + "\r\n");
    return true;
  }
  const std::string command = "GROUP " + group + "\r\n";
  say(command);
  checkpoint();
  send_command(session_, command, status_);
  say(status_.view());  // kept for the checks below
  if (failed_status(status_.view())) {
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
  int code = 0, count = 0, first = 0, last = 0;
  char reported[256] = {};
  const int fields = std::sscanf(status_.str().c_str(), "%d %d %d %d %255s", &code, &count, &first,
                                 &last, reported);
  status_.clear();
  if (fields < 5) {
    say("Bad format 'GROUP' message");
    return true;
  }

  shared_.cache.cache_load_group(s.news_server, group, first, status_);
  say_status();

  std::int32_t scan_limit = -1;
  if (s.radio_check == 1 || s.radio_check == 2) {
    const std::int32_t target =
        s.radio_check == 1 ? s.since_yymmdd : date_minus_days(s.last_good_run, s.since_lastrun);
    checkpoint();
    first = find_first_article_by_date(session_, first, last, target, s.message_level,
                                       shared_.log.log_file());
  } else if (s.radio_check == 3) {
    const std::int64_t from = static_cast<std::int64_t>(last) - std::min(s.n_articles, count);
    if (from > first) first = static_cast<int>(from);
    scan_limit = s.n_articles;
  }
  const std::int64_t to_process = static_cast<std::int64_t>(last) - first;
  say(formatText("Group %s contains %lld messages to process%s", group.c_str(),
                 static_cast<long long>(to_process), "\r\n"));
  if (to_process <= 0) return true;

  AnalysisOptions options;
  options.type_mask = static_cast<std::uint32_t>(s.suffix_mask);
  options.join_binary_split = option(OptionBox::join_binary_split);
  options.user_suf_1 = s.user_suf_1;
  options.user_suf_2 = s.user_suf_2;
  HeaderScan scan(session_, analysis_, &shared_.cache, *this, options);
  checkpoint();
  const int scanned = scan.scan_headers(group, first, last, scan_limit);
  checkpoint();
  if (scanned != 0) return false;

  shared_.view.set_status_line("");
  say("Analyzing Headers to find complete files");
  DownloadList list = analysis_.list_complete_files(
      s.message_level, option(OptionBox::trim_filelist), status_, 32768, true,
      option(OptionBox::join_binary_split), shared_.log.log_file());
  say_status();
  analysis_.free_file_sets();
  say(formatText("Found %d files to download%s", static_cast<int>(list.size()), "\r\n"));
  files_total_ = static_cast<int>(list.size());
  std::string amount_label = "headers";

  if (shared_.list_only) {
    // qel-cli --list: the rows of the trim list, nothing downloaded.
    for (const auto& row : trim_rows(list, kOrderDate)) say(row);
  } else if (trim_step(list, group, amount_label)) {
    download_group(list, group, amount_label);
  }
  list.clear();
  session_.read_buffers().free_read_buffers();
  return true;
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

  if (shared_.cache.cache_enabled()) {
    const int written = shared_.cache.cache_save(status_);
    say_status();
    say(formatText("%d message headers cached for group %s", written, last_group.c_str()));
    shared_.cache.cache_expire_files(status_);
    say_status();
    shared_.cache.cache_enforce_limits(status_);
    say_status();
  }

  const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr) - shared_.run_start);
  const std::string summary = formatText(
      "%s:  Download completed, duration %s,  %s bytes of news articles downloaded at "
      "average %6.2f Kbps.",
      now().c_str(), format_duration(seconds).c_str(),
      format_count(shared_.stats.bytes_total()).c_str(), shared_.stats.average_rate());
  say(summary);
  shared_.view.set_status_line(summary);
  s.last_good_run = today_yyyymmdd();
  shared_.view.set_progress(100);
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
