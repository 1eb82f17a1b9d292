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

FillFetcher::FillFetcher(std::vector<FillServer> servers, Factory factory, Log log,
                         std::uint64_t prefetch_bytes)
    : factory_(std::move(factory)), log_(std::move(log)), prefetch_bytes_(prefetch_bytes) {
  std::stable_sort(servers.begin(), servers.end(),
                   [](const FillServer& a, const FillServer& b) { return a.level < b.level; });
  for (FillServer& server : servers) servers_.push_back({std::move(server), nullptr});
  turn_.assign(kMaxServerLevel + 1, 0);
}

FillFetcher::~FillFetcher() {
  close_all();
}

bool FillFetcher::open(NntpSession& session, std::size_t index) {
  // An idle connection the server closed or spoke on unasked is opened afresh.
  if (idle_connection_usable(session)) return true;
  session.close();
  BoundedText status(32768);
  if (open_news_server(session, status) != kNoSocket) return true;
  std::lock_guard lock(mutex_);
  if (servers_[index].skipped || stop_) return false;
  servers_[index].skipped = true;
  notices_.push_back(
      "Fill server " + server_label(servers_[index].server) +
      " left out for the rest of the run: " + std::string(first_line(status.view())) + "\r\n");
  cv_.notify_all();
  return false;
}

bool FillFetcher::ask(NntpSession& session, ArticleRequest kind, std::string_view message_id,
                      TextLines& lines) {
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

std::vector<std::size_t> FillFetcher::order_of_asking() {
  std::vector<std::size_t> order;
  std::size_t level_begin = 0;
  while (level_begin < servers_.size()) {
    const int level = servers_[level_begin].server.level;
    std::size_t level_end = level_begin;
    while (level_end < servers_.size() && servers_[level_end].server.level == level) ++level_end;
    // The servers of one level take turns at being asked first.
    const std::size_t count = level_end - level_begin;
    std::size_t& turn = turn_[static_cast<std::size_t>(std::clamp(level, 0, kMaxServerLevel))];
    const std::size_t first = turn++ % count;
    for (std::size_t k = 0; k < count; ++k) order.push_back(level_begin + (first + k) % count);
    level_begin = level_end;
  }
  return order;
}

int FillFetcher::fetch(ArticleRequest kind, std::string_view message_id, const Accept& accept) {
  if (message_id.empty() || message_id_fault(bare_message_id(message_id)) != nullptr) return -1;
  std::vector<std::size_t> order;
  {
    std::lock_guard lock(mutex_);
    order = order_of_asking();
  }
  TextLines lines;
  for (const std::size_t index : order) {
    Entry& entry = servers_[index];
    {
      std::lock_guard lock(mutex_);
      if (entry.skipped || stop_) continue;
      if (!entry.session) {
        entry.session = factory_(entry.server);
        live_sessions_.push_back(entry.session.get());
      }
    }
    if (!open(*entry.session, index)) {
      flush_notices();
      continue;
    }
    lines.clear();
    if (!ask(*entry.session, kind, message_id, lines)) continue;
    if (!accept(lines)) continue;
    count_article(index);
    return static_cast<int>(index);
  }
  flush_notices();
  return -1;
}

void FillFetcher::count_article(std::size_t index) {
  std::lock_guard lock(mutex_);
  ++servers_[index].articles;
}

std::uint64_t FillFetcher::articles_from(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return servers_[index].articles;
}

void FillFetcher::flush_notices() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    lines = std::exchange(notices_, {});
  }
  for (const std::string& line : lines) log_(line);
}

void FillFetcher::skip_left_out(Job& job) {
  while (job.next < job.order.size() && servers_[job.order[job.next]].skipped) ++job.next;
  if (job.next >= job.order.size() && !job.busy) job.done = true;
}

void FillFetcher::prefetch(ArticleRequest kind, std::string message_id) {
  if (message_id.empty() || message_id_fault(bare_message_id(message_id)) != nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (stop_ || servers_.empty()) return;
    if (auto it = jobs_.find(message_id); it != jobs_.end()) {
      it->second.forgotten = false;  // planned again before its reply came
      return;
    }
    Job job;
    job.kind = kind;
    job.order = order_of_asking();
    skip_left_out(job);
    jobs_.emplace(std::move(message_id), std::move(job));
    if (workers_.empty()) start_workers();
  }
  cv_.notify_all();
}

// Lock held.
void FillFetcher::start_workers() {
  for (std::size_t index = 0; index < servers_.size(); ++index) {
    const int count = std::clamp(servers_[index].server.connections, 1, kMaxConnections);
    servers_[index].workers_alive = count;
    for (int i = 0; i < count; ++i) workers_.emplace_back([this, index] { work(index); });
  }
}

void FillFetcher::work(std::size_t index) {
  std::unique_ptr<NntpSession> session;
  {
    std::lock_guard lock(mutex_);
    session = factory_(servers_[index].server);
    live_sessions_.push_back(session.get());
    worker_live_.push_back(session.get());
  }
  TextLines lines;
  for (;;) {
    ArticleRequest kind = ArticleRequest::body;
    std::string message_id;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_ || servers_[index].skipped) break;
        Job* found = nullptr;
        for (auto& [id, job] : jobs_) {
          if (job.done || job.busy || job.forgotten || job.next >= job.order.size()) continue;
          if (job.order[job.next] != index) continue;
          // Beyond the bound only the article the decoder waits for.
          if (held_bytes_ >= prefetch_bytes_ && !job.wanted) continue;
          found = &job;
          message_id = id;
          break;
        }
        if (found != nullptr) {
          found->busy = true;
          kind = found->kind;
          break;
        }
        cv_.wait(lock);
      }
      if (message_id.empty()) break;
    }
    lines.clear();
    const bool got = open(*session, index) && ask(*session, kind, message_id, lines);
    {
      std::lock_guard lock(mutex_);
      if (auto it = jobs_.find(message_id); it != jobs_.end()) {
        Job& job = it->second;
        job.busy = false;
        if (job.forgotten) {
          jobs_.erase(it);
        } else if (got) {
          job.lines = std::move(lines);
          lines = TextLines();
          job.server = static_cast<int>(index);
          job.done = true;
          held_bytes_ += job.lines.raw_size();
        } else {
          ++job.next;
          skip_left_out(job);
        }
      }
    }
    cv_.notify_all();
  }
  BoundedText error(512);
  if (session->connected() && !shut_down_) writen(session->stream(), "QUIT\r\n", error);
  std::lock_guard lock(mutex_);
  std::erase(live_sessions_, session.get());
  std::erase(worker_live_, session.get());
  session->close();
  worker_sessions_.push_back(std::move(session));  // closed; freed with the fetcher
  // The jobs waiting for this server go on to the next once none of its connections is left.
  if (--servers_[index].workers_alive == 0 && !servers_[index].skipped) {
    servers_[index].skipped = true;
  }
  for (auto& entry : jobs_) skip_left_out(entry.second);
  cv_.notify_all();
}

std::optional<TextLines> FillFetcher::take_prefetched(std::string_view message_id, int& server) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(message_id);
  if (it == jobs_.end()) return std::nullopt;
  it->second.wanted = true;
  it->second.forgotten = false;
  cv_.notify_all();
  cv_.wait(lock, [&] {
    if (stop_) return true;
    skip_left_out(it->second);
    return it->second.done;
  });
  std::optional<TextLines> lines;
  if (it->second.done && it->second.server >= 0) {
    server = it->second.server;
    held_bytes_ -= it->second.lines.raw_size();
    lines = std::move(it->second.lines);
  }
  jobs_.erase(it);
  return lines;
}

void FillFetcher::forget_prefetched() {
  std::lock_guard lock(mutex_);
  // A job being asked for stays until its connection is done with it.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->second.busy) {
      it->second.forgotten = true;
      ++it;
      continue;
    }
    if (it->second.done) held_bytes_ -= it->second.lines.raw_size();
    it = jobs_.erase(it);
  }
}

void FillFetcher::shutdown_all() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  shut_down_ = true;
  for (NntpSession* session : live_sessions_) session->shutdown();
  cv_.notify_all();
}

void FillFetcher::close_all() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // A connection still asking for an article nobody waits for any more is not waited for:
    // a slow server would hold the run's end up to the read time-out.
    for (NntpSession* session : worker_live_) session->shutdown();
  }
  cv_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  for (Entry& entry : servers_) {
    if (!entry.session || !entry.session->connected()) continue;
    if (shut_down_) {
      entry.session->close();  // after a Stop nothing more is sent
      continue;
    }
    // Its answer tells nothing the run needs: not waited for.
    BoundedText error(512);
    writen(entry.session->stream(), "QUIT\r\n", error);
    entry.session->close();
  }
}

}  // namespace qel
