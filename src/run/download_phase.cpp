// The download phase of a group: every pending entry's articles fetched on a fetch thread
// while the worker serves Re-Trim Now, decoded, retried once, and reported.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "decode/yenc_keywords.h"
#include "platform/message_format.h"
#include "run/run_driver.h"
#include "trim/trim_list.h"

namespace qel {

namespace {

std::string raw_article_path(const std::string& name, int part_number) {
  return replaceForbidden(formatText("%s-%d.txt", name.c_str(), part_number));
}

// "%d%s" reads exactly the number: the token is an article number.
std::int32_t article_number_of(const std::string& token) {
  int number = 0;
  char rest[2];
  return std::sscanf(token.c_str(), "%d%1s", &number, rest) == 1 ? number : 0;
}

// Joins a thread on every way out of a scope.
struct JoinGuard {
  std::thread& thread;
  ~JoinGuard() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

void Run::say_notices(ReadAhead& ahead) {
  for (const std::string& line : ahead.take_notices()) say(line);
}

void Run::abandon_output() {
  // Finishing checks a yEnc output (kept only when whole); a uuencoded one left under its own
  // name would pass for a finished file.
  const std::string uu_output = decoder_.openUuOutputName();
  BoundedText scratch(32768);
  decoder_.decodeArticle(nullptr, {}, shared_.settings.message_level, false, false, scratch);
  if (uu_output.empty()) return;
  if (moveAside(uu_output, ".incomplete").empty()) ::unlink(uu_output.c_str());
}

// Re-Trim Now while an article downloads: the trim list again over the files still to come.
void Run::retrim_while_fetching(DownloadList& list, std::size_t current, const std::string& token) {
  shared_.view.show_trim_dialog(list, std::nullopt);
  int count = 0;
  for (std::size_t i = current; i < list.size(); ++i) {
    if (!list[i].shown()) continue;
    ++count;
    say(" " + std::string(list[i].name()));
  }
  files_total_ = count;
  say(formatText("Trimmed download list to %d files.%s", count, "\r\n"));
  restart_ = true;
  say(formatText("Waiting for current article (%s) to complete download", token.c_str()));
}

Run::FetchResult Run::fetch_ahead(ReadAhead& ahead, const std::string& token,
                                  const std::string& name, DownloadList& list, std::size_t current,
                                  int part_number, FetchedArticle& fetched) {
  FetchEvents& events = shared_.events;
  const ArticleKey key{current, part_number};
  if (!ahead.advance_to(key)) ahead.set_plan(plan_from(list, current, part_number));
  for (;;) {
    events.prepare_fetch();
    checkpoint();
    say_notices(ahead);
    const ReadAhead::State state = ahead.state(key);
    if (state == ReadAhead::State::ready) break;
    if (state == ReadAhead::State::lost) return FetchResult::lost;
    if (events.wait_either() != FetchEvents::Which::retrim_requested) continue;
    events.reset_retrim();
    retrim_while_fetching(list, current, token);
    // Removed files' articles go now, fetched or not.
    ahead.drop_entries([&](std::size_t i) { return !list[i].kept(); });
    if (!list[current].kept()) {
      say(formatText("Download of current file (%s) cancelled", name.c_str()));
      return FetchResult::dropped;
    }
  }
  fetched = ahead.take(key);
  checkpoint();
  say_notices(ahead);
  return fetched.lines.empty() ? FetchResult::none : FetchResult::lines;
}

void Run::finish_decoding() {
  decoder_.decodeArticle(nullptr, {}, shared_.settings.message_level, false, false, status_);
  say_status();
  // An output that failed its checks is a failed file, whatever became of its entry.
  const int corrupt = decoder_.takeCorruptOutputs();
  // A recovery volume fetched for a repair fails only that repair: the stage judges it.
  if (!fetching_held_back_) outcome_.files_corrupt += corrupt;
  for (const DecodedOutput& output : decoder_.takeOutputs()) {
    outputs_.add(output.name, output.goodName, decoding_entry_);
    if (output.corrupt && !fetching_held_back_) {
      outputs_.count(output.goodName, OutputFailure::corrupt);
    }
    if (output.corrupt && holding_damaged_ && output.name != output.goodName) {
      held_damaged_.push_back(output.name);
    }
  }
}

void Run::count_failed_file(const DownloadEntry& entry) {
  if (fetching_held_back_) return;
  ++outcome_.files_failed;
  outputs_.count(std::string(entry.name()), OutputFailure::failed);
}

Run::FetchResult Run::fetch_article(std::int32_t article_number, const std::string& token,
                                    const std::string& name, DownloadList& list,
                                    std::size_t current, int part_number) {
  FetchEvents& events = shared_.events;
  events.prepare_fetch();
  checkpoint();
  const ArticleRequest kind = part_number == 1 ? ArticleRequest::article : ArticleRequest::body;
  std::thread fetch([&, kind] {
    read_header(session_, kind, article_number, article_number != 0 ? "" : token, status_,
                article_);
    events.set_article_done();
  });
  JoinGuard guard{fetch};

  const bool retrimmed = events.wait_either() == FetchEvents::Which::retrim_requested;
  if (retrimmed) {
    events.reset_retrim();
    retrim_while_fetching(list, current, token);
  }
  fetch.join();
  checkpoint();
  if (retrimmed && !list[current].kept()) {
    say(formatText("Download of current file (%s) cancelled", name.c_str()));
    article_.clear();
    return FetchResult::dropped;
  }
  return article_.empty() ? FetchResult::none : FetchResult::lines;
}

void Run::failed_article(const std::string& token, std::string name, int part_number,
                         int parts_total) {
  say(formatText("Error loading article %s, download of %s skipped%s", token.c_str(), name.c_str(),
                 "\r\n"));
  // The decoder's own name, whole: cut, it could name another file.
  const std::string output = decoder_.currentOutputName();
  if (!output.empty()) name = output;
  analysis_.free_file_sets();
  // Finishing checks a yEnc output and moves it aside or deletes it by the same rule.
  finish_decoding();
  if (output.empty()) return;
  if (!option(OptionBox::delete_failed_files)) {
    say(formatText("Retrieved %d of %d parts of %s%s", part_number - 1, parts_total, name.c_str(),
                   "\r\n"));
  }
  set_aside_failed_output(name);
}

void Run::set_aside_failed_output(const std::string& name) {
  const bool still_there = pathExists(name);
  if (option(OptionBox::delete_failed_files) && !holding_damaged_) {
    if (!still_there || std::remove(name.c_str()) == 0) {
      outputs_.moved(name, "");
      say(formatText("Deleted %s%s", name.c_str(), "\r\n"));
    } else {
      say(formatText("Cannot unlink %s (%s)%s", name.c_str(), systemErrorText(errno).c_str(),
                     "\r\n"));
    }
    return;
  }
  if (!still_there) return;
  // A part is missing: what was written must not pass for the whole file under its name.
  const std::string moved = moveAside(name, ".bogus");
  outputs_.moved(name, moved);
  if (holding_damaged_ && !moved.empty()) held_damaged_.push_back(moved);
  if (!moved.empty()) {
    say(formatText("Output file '%s' is corrupted, saved as '%s'%s", name.c_str(), moved.c_str(),
                   "\r\n"));
  } else if (::unlink(name.c_str()) == 0) {
    say(formatText("Output file '%s' is corrupted, will be deleted%s", name.c_str(), "\r\n"));
  }
}

void Run::download_group(DownloadList& list, const std::string& group, std::string& amount_label) {
  hash_outputs_for(list);
  if (!fetching_held_back_) hold_back_volumes(list, group);
  // A failed reconnection leaves the session closed; the downloads' own reconnection handles it.
  if (!list.empty()) plain_for_downloads(group);
  try {
    download_passes(list, group, amount_label);
  } catch (const RunCancelled&) {
    abandon_output();
    throw;
  }
}

void Run::download_passes(DownloadList& list, const std::string& group, std::string& amount_label) {
  const RunSettings& s = shared_.settings;
  join_flags_.assign(list.size(), false);
  for (std::size_t i = 0; i < list.size(); ++i) join_flags_[i] = list[i].split();
  failed_.assign(list.size(), false);

  for (;;) {
    // More than one connection: from the first article on, the next ones are fetched ahead on
    // all of them.
    std::unique_ptr<ReadAhead> ahead;
    const auto start_ahead = [&] {
      ReadAheadConfig config;
      config.connections = connections_;
      config.byte_budget = shared_.limits.read_ahead_bytes;
      config.in_flight_bytes = shared_.limits.read_ahead_bytes;
      if (connections_ == 1) {
        // One connection: a request at a time until the first replies show the line's delay,
        // and only a few articles held ahead, so the decoder reads each while it is still in
        // the processor's cache.
        config.depth = 1;
        config.byte_budget = std::min(config.byte_budget, kSingleConnectionAheadBytes);
      }
      config.reconnect_attempts = shared_.limits.reconnect_attempts;
      config.reconnect_wait = shared_.limits.reconnect_wait;
      config.group = group;
      config.keep_rest_after_failure = !shared_.settings.fill_servers.empty();
      if (!shared_.settings.fill_servers.empty()) {
        // What the server lacks goes to the fill servers as soon as it says so.
        open_fill_servers();
        config.on_missing = [fill = fill_.get()](ArticleRequest kind, std::string_view id) {
          fill->prefetch(kind, std::string(id));
        };
      }
      session_.read_buffers().set_line_counter(nullptr);
      config.line_counter = &shared_.stats.lines_counter();
      ahead = std::make_unique<ReadAhead>(config, list, session_,
                                          extra_connections_.take(connections_ - 1), shared_.gate,
                                          shared_.events);
      std::lock_guard lock(ahead_mutex_);
      ahead_ = ahead.get();
    };
    // Ends the read-ahead on every way out, reachable by Stop until its connections are done.
    const auto end_ahead = [&] {
      if (!ahead) return;
      ahead->finish();
      if (fill_) fill_->forget_prefetched();
      connections_ = std::min(connections_, ahead->allowed_connections());
      std::lock_guard lock(ahead_mutex_);
      ahead_ = nullptr;
    };
    struct AheadEnd {
      const decltype(end_ahead)& end;
      ~AheadEnd() { end(); }
    } ahead_end{end_ahead};
    bool ahead_lost = false;
    const auto downloading = [&] {
      return ahead ? !ahead_lost && ahead->live_connections() > 0 : session_.connected();
    };

    shared_.view.enable_retrim(true);
    int file_number = 0;
    restart_ = false;
    for (std::size_t index = 0; index < list.size() && downloading(); ++index) {
      if (restart_) {
        restart_ = false;
        file_number = 0;
        index = static_cast<std::size_t>(-1);
        continue;
      }
      DownloadEntry& entry = list[index];
      if (!entry.kept() || entry.done()) continue;
      ++file_number;
      const bool join = join_flags_[index];
      entry.clear_split_mark();

      if (!entry.has_name()) continue;  // no name: left pending
      const std::string name(entry.name().substr(0, 255));
      decoding_entry_ = std::string(entry.name());
      if (entry.has_line_total()) {
        shared_.view.set_progress(0);
        shared_.view.set_percentage(" 0%");
        shared_.stats.lines_counter().store(0);
        // Read ahead, lines count when the decoder takes their article.
        if (!ahead) session_.read_buffers().set_line_counter(&shared_.stats.lines_counter());
        shared_.stats.set_line_total(entry.line_total());
      }
      const std::vector<std::string_view> tokens = entry.tokens();
      const int parts_total = static_cast<int>(tokens.size());
      int part_number = 0;
      bool completed = true;
      bool pending = false;  // this file ended with the entry pending
      bool connection_given_up = false;

      for (const std::string_view token_view : tokens) {
        const std::string token(token_view);
        ++part_number;
        shared_.view.set_status_line(formatText("Downloading File %d / %d  part %d / %d  -  %s",
                                                file_number, files_total_, part_number, parts_total,
                                                name.c_str()));
        const std::int32_t number = article_number_of(token);
        if (!ahead) start_ahead();
        if (ahead) {
          FetchedArticle fetched;
          const FetchResult got =
              fetch_ahead(*ahead, token, name, list, index, part_number, fetched);
          if (got == FetchResult::dropped) {
            completed = false;
            break;
          }
          if (got == FetchResult::lost) {
            // No connection could be had again.
            checkpoint();
            ahead->finish();
            set_run_controls_idle();
            ahead_lost = true;
            completed = false;
            pending = true;
            connection_given_up = true;
            break;
          }
          status_.assign(fetched.first_status);
          if (!(s.message_level <= 1 && status_.view().starts_with("2") && !fetched.retried &&
                got == FetchResult::lines)) {
            say(status_.view());
          }
          if (fetched.retried) {
            say(formatText("Error loading article %s, will retry once%s", token.c_str(), "\r\n"));
          }
          status_.clear();
          if (got != FetchResult::lines) {
            int rc = 0;
            if (fill_article(token, part_number, join, rc)) {
              if (rc == 0) continue;
              completed = false;
              pending = !decoder_.refusedExistingOutput();
              break;
            }
            failed_article(token, name, part_number, parts_total);
            completed = false;
            pending = true;
            break;
          }
          // The lines decoded last go back to the read-ahead: their memory takes a later reply.
          ahead->recycle(std::exchange(article_, std::move(fetched.lines)));
          if (!fetched.counted) {
            shared_.stats.lines_counter().fetch_add(static_cast<std::int64_t>(article_.size()));
          }
        } else {
          FetchResult result = fetch_article(number, token, name, list, index, part_number);
          if (result == FetchResult::dropped) {
            completed = false;
            break;
          }
          const std::string_view status = status_.view();
          if (!(s.message_level <= 1 && status.starts_with("2") && result == FetchResult::lines)) {
            say(status);
          }
          const bool retry =
              !status.starts_with("4") && (status.starts_with("5") || status.starts_with("799") ||
                                           result != FetchResult::lines);
          if (retry) {
            article_.clear();
            say(formatText("Error loading article %s, will retry once%s", token.c_str(), "\r\n"));
            if (!reconnect(group)) {
              checkpoint();
              set_run_controls_idle();
              completed = false;
              pending = true;
              connection_given_up = true;
              break;
            }
            status_.clear();
            result = fetch_article(number, token, name, list, index, part_number);
            if (result == FetchResult::dropped) {
              completed = false;
              break;
            }
          }
          status_.clear();
          if (result != FetchResult::lines) {
            int rc = 0;
            if (fill_article(token, part_number, join, rc)) {
              if (rc == 0) continue;
              completed = false;
              pending = !decoder_.refusedExistingOutput();
              break;
            }
            failed_article(token, name, part_number, parts_total);
            completed = false;
            pending = true;
            break;
          }
        }
        checkpoint();
        // Counting parts walks the entry's parts: only worth it when a fill server could help.
        const bool fill = !s.fill_servers.empty();
        const auto tally = fill ? yenc_part_tally() : std::pair<std::size_t, std::size_t>{};
        int rc = decoder_.decodeArticle(&article_, shared_.view.target_directory(), s.message_level,
                                        join, keep_damaged(), status_);
        say_status();
        if (rc == 0 && fill && yenc_part_tally().second > tally.second) {
          // Damaged on this server: a fill server's copy takes the part's place.
          fill_article(token, part_number, join, rc);
        } else if (rc == 0) {
          ++main_articles_;
        }
        if (s.message_level > 3) {
          checkpoint();
          writeArticleText(article_, raw_article_path(name, part_number), status_);
        }
        article_.clear();
        if (rc != 0) {
          // An output that is there already is left pending, but nothing failed.
          completed = false;
          pending = !decoder_.refusedExistingOutput();
          break;
        }
      }
      const bool listed_incomplete = index < incomplete_.size() && incomplete_[index];
      const std::string output = completed && listed_incomplete ? decoder_.currentOutputName() : "";
      if (completed && listed_incomplete) {
        // Every listed part came, but the NZB lacked some: the file cannot be whole.
        say(formatText("%s is incomplete: %d parts listed in the NZB, some are missing%s",
                       name.c_str(), parts_total, "\r\n"));
        // Done, so a later pass does not fetch it again; failed all the same.
        entry.set_done();
        failed_[index] = false;
        count_failed_file(entry);
      } else if (completed) {
        entry.set_done();
        failed_[index] = false;
        ++outcome_.files_done;
      } else if (pending) {
        failed_[index] = true;
      }
      finish_decoding();
      if (!output.empty()) set_aside_failed_output(output);
      // A failed read drops its connection (the reply's rest may still be arriving); the
      // next file needs a new one.
      if (!ahead && pending && !session_.connected() && !shared_.gate.cancelled() &&
          !connection_given_up) {
        if (!reconnect(group)) {
          checkpoint();
          set_run_controls_idle();
        }
      }
    }

    if (ahead) {
      ahead->finish();
      say_notices(*ahead);  // what the connections said after the last article
      end_ahead();
      ahead.reset();
      // The run's own connection went down while others went on: the run needs it again.
      if (!ahead_lost && !session_.connected() && !shared_.gate.cancelled() && !reconnect(group)) {
        checkpoint();
        set_run_controls_idle();
      }
    }
    shared_.view.enable_retrim(false);
    if (!session_.connected()) {
      // The connection could not be had again: the files not reached failed too.
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].kept() && !list[i].done()) failed_[i] = true;
      }
    }
    reset_keep_marks(list);
    int remaining = 0;
    for (const auto& entry : list) remaining += entry.done() ? 0 : 1;
    analysis_.free_file_sets();
    if (remaining > 0 && session_.connected() && option(OptionBox::retrim_filelist) &&
        option(OptionBox::trim_filelist)) {
      if (!trim_step(list, group, amount_label)) break;
      continue;
    }
    break;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (failed_[i] && !list[i].done()) count_failed_file(list[i]);
  }
}

}  // namespace qel
