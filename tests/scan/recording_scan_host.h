// The run's side of a header scan for tests: keeps the log and the progress shown; a
// reconnection opens the session again and selects the group, unless a scripted outcome
// (false) makes it fail first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/session.h"
#include "platform/bounded_text.h"
#include "scan/header_scan.h"

namespace qel::test {

class RecordingScanHost : public ScanHost {
 public:
  explicit RecordingScanHost(NntpSession& session) : session_(session) {}

  void append(std::string_view text) override { log.emplace_back(text); }
  int message_level() const override { return level; }
  std::FILE* log_file() const override { return nullptr; }
  void add_bytes(std::uint64_t count) override { bytes += count; }
  void show_progress(std::string_view line, std::string_view percent, int position) override {
    progress_line = line;
    progress_lines.emplace_back(line);
    percent_text = percent;
    bar = position;
  }
  void set_status_line(std::string_view text) override { status_line = text; }
  bool reconnect(std::string_view group) override {
    ++reconnects;
    session_.close();
    if (!outcomes.empty()) {
      const bool ok = outcomes.front();
      outcomes.pop_front();
      if (!ok) return false;
    }
    BoundedText status(32768);
    if (open_news_server(session_, status) == kNoSocket) return false;
    status.clear();
    send_command(session_, "GROUP " + std::string(group) + "\r\n", status);
    return status.view().substr(0, 1) == "2";
  }
  bool stopped() const override { return false; }

  std::vector<std::string> log;
  std::deque<bool> outcomes;  // of the next reconnections; none left: each one connects
  int level = 0;
  std::uint64_t bytes = 0;
  int reconnects = 0;
  std::string progress_line, percent_text, status_line;
  std::vector<std::string> progress_lines;  // every one shown
  int bar = -1;

 private:
  NntpSession& session_;
};

}  // namespace qel::test
