// The body of a run's worker thread: announce the run, connect, walk the active groups
// (select, choose the range, scan, analyse, trim, download) and close the session with the
// summary. The download phase of each group lives in download_phase.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/header_records.h"
#include "cache/header_cache.h"
#include "decode/decode_driver.h"
#include "nntp/session.h"
#include "nzb/nzb_document.h"
#include "platform/bounded_text.h"
#include "run/after_run.h"
#include "run/extra_connections.h"
#include "run/fill_fetcher.h"
#include "run/news_connection.h"
#include "run/nzb_out.h"
#include "run/read_ahead.h"
#include "run/run_events.h"
#include "run/run_log.h"
#include "run/run_outputs.h"
#include "run/run_view.h"
#include "run/transfer_stats.h"
#include "scan/header_scan.h"
#include "settings/run_settings.h"

namespace qel {

inline constexpr std::string_view kVersionText = "Qel Version 1.14";
inline constexpr std::string_view kBuildDate = "Feb 20 2006";
inline constexpr std::string_view kBuildTime = "14:49:49";

// Waits and counts the run fixes, shortened by tests and set by qel-cli's options.
struct RunLimits {
  std::chrono::milliseconds reconnect_wait{std::chrono::minutes(2)};
  int reconnect_attempts = 7;
  NntpTimeouts nntp;
  // Header bytes one group's scan may receive.
  std::uint64_t scan_byte_budget = HeaderScan::kDefaultByteBudget;
  // Article bytes fetched ahead of the decoder over several connections.
  std::uint64_t read_ahead_bytes = kReadAheadBytes;
};

// What a finished run leaves for its front end.
struct RunOutcome {
  bool connected = false;  // a connection was made at the start
  bool completed = false;  // the closing steps ran
  bool cancelled = false;  // stopped by the user
  int files_done = 0;
  int files_failed = 0;     // files left pending by a failure
  int files_corrupt = 0;    // outputs that failed their checks (".bogus" or deleted)
  int groups_failed = 0;    // active groups not scanned to the end of their range
  int archives_failed = 0;  // archive sets that could not be unpacked
  // Something the run was asked to do did not happen.
  bool nzb_out_failed = false;  // the NZB of the scan's files could not be written
  bool failed() const {
    return files_failed > 0 || files_corrupt > 0 || groups_failed > 0 || archives_failed > 0 ||
           nzb_out_failed;
  }
};

// The objects a run shares with the window that runs it.
struct RunShared {
  RunView& view;
  RunSettings& settings;  // the window's; the run writes only last_good_run
  RunLog& log;
  TransferStats& stats;
  HeaderCache& cache;
  RunGate& gate;
  FetchEvents& events;
  AfterRun& after_run;
  RunLimits limits;
  std::time_t run_start = 0;
  // qel-cli: list the complete files and download nothing.
  bool list_only = false;
  // A run of these NZB files' articles (fetched by message-id) instead of a group scan.
  std::shared_ptr<const std::vector<NzbDocument>> nzb;
  // qel-cli --nzb-out: the complete files the scan found are written here as an NZB.
  std::string nzb_out;
  // What reading the NZBs said, logged before their files.
  std::string nzb_notes;
};

// Thrown inside the run's own frames when the user has stopped it; caught by run_driver.
struct RunCancelled {};

class Run : private ScanHost {
 public:
  explicit Run(RunShared shared);
  ~Run() override;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // -1 when no connection could be made at the start, else 0.
  int run_driver();
  const RunOutcome& outcome() const { return outcome_; }

  // From the window thread: wakes whatever the run is blocked in (Stop, window close).
  void interrupt();
  // set_run_controls(false): the log closed, the run's own objects freed, the rate timer
  // stopped and the controls idle.
  void set_run_controls_idle();

  // Reconnects the session, selecting the group when one is given; false when every attempt
  // failed.
  bool reconnect(std::string_view group) override;
  // The run's attempts, waits and log for making a connection again.
  ConnectSteps connect_steps();
  // The download's extra connections, lent to the scan of `group` to spread its overview over.
  HeaderScan::ListingConnections listing_connections(const std::string& group);
  // After the scan: extra connections compressed for it alone go, the downloads open them plain.
  void end_listing_connections();

 private:
  friend class RunTestAccess;

  // ScanHost.
  void append(std::string_view text) override;
  int message_level() const override { return shared_.settings.message_level; }
  std::FILE* log_file() const override { return shared_.log.log_file(); }
  void add_bytes(std::uint64_t count) override { shared_.stats.add_bytes(count); }
  void show_progress(std::string_view status_line, std::string_view percent_text,
                     int position) override;
  void set_status_line(std::string_view text) override { shared_.view.set_status_line(text); }
  bool stopped() const override { return shared_.gate.cancelled(); }

  // A log line of the run: waits while Stop asks, throws once the run is stopped.
  void say(std::string_view text);
  // The list's rows in the trim list's Date order, as qel-cli --list prints them, in blocks.
  void say_rows(const DownloadList& list);
  // The run status text to the log when it holds anything; it is emptied.
  void say_status();
  // Passes the gate before a command, a log line or a file; throws when stopped.
  void checkpoint();
  bool option(OptionBox box) { return shared_.view.option_checked(box); }
  std::string now() const;
  void cleanup();

  int run_body();
  void start_banner(const std::string& port_text);
  // One group; false when the run must end early. `scanned` tells whether the group's range
  // was looked at to its end (or held nothing to look at).
  bool process_group(const std::string& group, bool& scanned);
  // The files of the run's NZBs: no group, no scan; listed, trimmed and downloaded by
  // message-id as a group's complete files are.
  void process_nzb();
  void closing_steps(const std::string& last_group);
  // --nzb-out: the complete files of every group scanned, written as one NZB.
  void write_nzb_out();
  // Compression on the run's connection: asked again before a scan on a connection opened
  // plain, logged after it, and left off for the downloads unless asked for them too.
  void compress_for_scan();
  void say_compression(const CompressionCounts& before);
  CompressionCounts compression_counts() const;
  bool plain_for_downloads(std::string_view group);

  // Trim step; false when the dialog was cancelled.
  bool trim_step(DownloadList& list, const std::string& group, std::string& amount_label);
  void download_group(DownloadList& list, const std::string& group, std::string& amount_label);
  void download_passes(DownloadList& list, const std::string& group, std::string& amount_label);
  enum class FetchResult { lines, none, dropped, lost };
  void retrim_while_fetching(DownloadList& list, std::size_t current, const std::string& token);
  FetchResult fetch_article(std::int32_t article_number, const std::string& token,
                            const std::string& name, DownloadList& list, std::size_t current,
                            int part_number);
  // The same over the read-ahead connections; `lost` when none is left.
  FetchResult fetch_ahead(ReadAhead& ahead, const std::string& token, const std::string& name,
                          DownloadList& list, std::size_t current, int part_number,
                          FetchedArticle& fetched);
  void say_notices(ReadAhead& ahead);
  // A new connection like the run's own, not yet opened.
  std::unique_ptr<NntpSession> make_session();
  // Stopped in the middle of a file: its output is closed and named as incomplete.
  void abandon_output();
  void failed_article(const std::string& token, std::string name, int part_number, int parts_total);
  // A failed file's output, if still under its good name: deleted or moved to ".bogus" as the
  // Delete partial files box says.
  void set_aside_failed_output(const std::string& name);
  void finish_decoding();
  // Whether a damaged output is kept (moved aside) rather than deleted now: always while the
  // PAR2 stage may still take good blocks from it; the setting decides after that.
  bool keep_damaged() {
    delete_failed_seen_ = option(OptionBox::delete_failed_files);
    return holding_damaged_ || !delete_failed_seen_;
  }
  // The damaged files kept for the PAR2 stage and not used up by it, deleted when the setting
  // says so.
  void delete_held_damaged(bool quietly);
  // A failure counted against an entry's file, so a repair can take it back.
  void count_failed_file(const DownloadEntry& entry);

  // After the downloads (post_download_step.cpp): the recovery volumes of PAR2 sets held back
  // from a list, the PAR2 verify and repair and the unpacking of the run's files, and the
  // download of held-back volumes a repair asks for.
  void hold_back_volumes(DownloadList& list, const std::string& group);
  // Has the decoder's output hashed from now on when the list brings a PAR2 set to verify.
  void hash_outputs_for(const DownloadList& list);
  // The .par2 files found for no wanted file, when the run looked for them itself.
  void drop_par2_of_other_sets(DownloadList& list);

  // Fill servers (fill_step.cpp): an article the chosen server lacked, or whose yEnc part failed
  // its checks, asked for from the fill servers and decoded; false when none gave one that
  // decodes. `rc` is the decoder's result for the article taken.
  bool fill_article(const std::string& token, int part_number, bool join, int& rc);
  // The yEnc parts decoded so far in the entry: good, failed.
  std::pair<std::size_t, std::size_t> yenc_part_tally() const;
  void open_fill_servers();
  void say_articles_per_server();
  // "  Articles from main: N, from fill: M", or "" without fill servers.
  std::string articles_per_server_text() const;
  void post_download_step();
  void run_post_download_stages();
  std::vector<std::string> fetch_held_back(const std::vector<std::string>& names);
  bool select_group_again(const std::string& group);

  RunShared shared_;
  NntpSession session_;
  HeaderAnalysis analysis_;
  DecodeDriver decoder_;
  BoundedText status_{32768};
  TextLines article_;
  RunOutcome outcome_;
  // Download pass state.
  int files_total_ = 0;
  bool restart_ = false;
  // The join flag of each entry, kept apart from its marks so a retried split file joins again.
  std::vector<bool> join_flags_;
  std::vector<bool> failed_;
  // Entries whose NZB numbering had gaps: downloaded as far as they go, then failed.
  std::vector<bool> incomplete_;
  std::unique_ptr<NzbCollector> nzb_collector_;  // with nzb_out
  bool nzb_out_failed_ = false;
  // Connections the download may use; lowered for the rest of the run by a server's refusal.
  int connections_ = 1;
  // The files the run wrote, for the post-download stage.
  RunOutputs outputs_;
  struct HeldBack {
    std::string group;  // "" for an NZB's
    DownloadEntry entry;
  };
  std::vector<HeldBack> held_back_;
  bool fetching_held_back_ = false;
  // Damaged outputs are moved aside whatever the setting until the PAR2 stage is done.
  bool holding_damaged_ = false;
  bool delete_failed_seen_ = false;        // the box when last read, for a stopped run
  std::vector<std::string> held_damaged_;  // their paths as moved aside
  std::string decoding_entry_;             // the list entry whose articles the decoder takes
  // The download's connections beside session_, kept for the whole run.
  ExtraConnections extra_connections_{[this] { return make_session(); }};
  std::mutex ahead_mutex_;
  ReadAhead* ahead_ = nullptr;  // the download's read-ahead while it runs, for Stop
  // The fill servers, made when the first download starts; articles the chosen server gave.
  std::unique_ptr<FillFetcher> fill_;
  std::uint64_t main_articles_ = 0;
};

}  // namespace qel
