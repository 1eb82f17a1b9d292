#include "run/fill_fetcher.h"

#include <algorithm>

#include "nntp/transport.h"
#include "nzb/message_id.h"
#include "platform/message_format.h"
#include "run/extra_connections.h"

namespace qel {

namespace {

bool same_id(std::string_view a, std::string_view b) {
  return bare_message_id(a) == bare_message_id(b);
}

std::string server_label(const FillServer& server) {
  return printableName(server.host) + ":" + std::to_string(server.port);
}

// A status line for the log: the server's words up to the line end.
std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

std::string_view status_message_id(std::string_view status) {
  const std::size_t open = status.find('<');
  if (open == std::string_view::npos) return {};
  const std::size_t close = status.find('>', open);
  if (close == std::string_view::npos) return {};
  return status.substr(open, close - open + 1);
}

std::string_view head_message_id(const TextLines& lines) {
  constexpr std::string_view kName = "message-id:";
  for (const std::string_view line : lines) {
    if (line.empty()) break;  // the end of the head
    if (line.size() < kName.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i) {
      const char c = line[i];
      match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kName[i];
    }
    if (!match) continue;
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    return value;
  }
  return {};
}

FillFetcher::FillFetcher(std::vector<FillServer> servers, Factory factory, Log log)
    : factory_(std::move(factory)), log_(std::move(log)) {
  std::stable_sort(servers.begin(), servers.end(),
                   [](const FillServer& a, const FillServer& b) { return a.level < b.level; });
  for (FillServer& server : servers) servers_.push_back({std::move(server), nullptr});
  turn_.assign(kMaxServerLevel + 1, 0);
}

FillFetcher::~FillFetcher() {
  close_all();
}

bool FillFetcher::open(Entry& entry) {
  // An idle connection the server closed or spoke on unasked is opened afresh.
  if (entry.session && idle_connection_usable(*entry.session)) return true;
  if (entry.session) entry.session->close();
  if (!entry.session) {
    std::lock_guard lock(sessions_mutex_);
    entry.session = factory_(entry.server);
  }
  BoundedText status(32768);
  if (open_news_server(*entry.session, status) != kNoSocket) return true;
  entry.skipped = true;
  log_("Fill server " + server_label(entry.server) +
       " left out for the rest of the run: " + std::string(first_line(status.view())) + "\r\n");
  return false;
}

bool FillFetcher::ask(Entry& entry, ArticleRequest kind, std::string_view message_id,
                      TextLines& lines) {
  if (!open(entry)) return false;
  NntpSession& session = *entry.session;
  BoundedText reply(4096);
  read_header(session, kind, 0, message_id, reply, lines);
  const std::string_view status = reply.view();
  if (lines.empty()) {
    // 430 and its like: this server lacks it. Anything else (a reply cut short, a 5xx, our own
    // 799) leaves the stream at an unknown place: the connection goes.
    if (!status.starts_with("4")) session.close();
    return false;
  }
  // The article asked for, not another one.
  const std::string_view named = status_message_id(status);
  if (!named.empty() && !same_id(named, message_id)) return false;
  if (kind == ArticleRequest::article) {
    const std::string_view in_head = head_message_id(lines);
    if (!in_head.empty() && !same_id(in_head, message_id)) return false;
  }
  return true;
}

int FillFetcher::fetch(ArticleRequest kind, std::string_view message_id, const Accept& accept) {
  if (message_id.empty() || message_id_fault(bare_message_id(message_id)) != nullptr) return -1;
  TextLines lines;
  std::size_t level_begin = 0;
  while (level_begin < servers_.size()) {
    const int level = servers_[level_begin].server.level;
    std::size_t level_end = level_begin;
    while (level_end < servers_.size() && servers_[level_end].server.level == level) ++level_end;
    // The servers of one level take turns at being asked first.
    const std::size_t count = level_end - level_begin;
    std::size_t& turn = turn_[static_cast<std::size_t>(std::clamp(level, 0, kMaxServerLevel))];
    const std::size_t first = turn % count;
    ++turn;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t index = level_begin + (first + k) % count;
      Entry& entry = servers_[index];
      if (entry.skipped) continue;
      lines.clear();
      if (!ask(entry, kind, message_id, lines)) continue;
      if (!accept(lines)) continue;
      ++entry.articles;
      return static_cast<int>(index);
    }
    level_begin = level_end;
  }
  return -1;
}

void FillFetcher::shutdown_all() {
  std::lock_guard lock(sessions_mutex_);
  for (Entry& entry : servers_) {
    if (entry.session) entry.session->shutdown();
  }
}

void FillFetcher::close_all() {
  for (Entry& entry : servers_) {
    if (!entry.session || !entry.session->connected()) continue;
    // Its answer tells nothing the run needs: not waited for.
    BoundedText error(512);
    writen(entry.session->stream(), "QUIT\r\n", error);
    entry.session->close();
  }
}

}  // namespace qel
