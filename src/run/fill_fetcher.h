// Articles the chosen server lacked, asked for by message-id from the fill servers, level by
// level: each level only for what the levels below it lacked, the servers of one level taking
// turns. A server that cannot be reached or refuses the log-in is left out for the rest of the
// run, with one line in the log.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nntp/session.h"
#include "nntp/text_line.h"
#include "settings/run_settings.h"

namespace qel {

class FillFetcher {
 public:
  // Makes a connection to one server, not yet opened.
  using Factory = std::function<std::unique_ptr<NntpSession>(const FillServer&)>;
  using Log = std::function<void(std::string_view)>;
  // Decides whether a reply's lines are the article (the caller decodes and checks them);
  // false asks the next server.
  using Accept = std::function<bool(TextLines& lines)>;

  // Replies fetched ahead and not yet taken; the one the decoder waits for is asked for even
  // beyond it.
  static constexpr std::uint64_t kPrefetchBytes = std::uint64_t{16} << 20;

  FillFetcher(std::vector<FillServer> servers, Factory factory, Log log,
              std::uint64_t prefetch_bytes = kPrefetchBytes);
  ~FillFetcher();
  FillFetcher(const FillFetcher&) = delete;
  FillFetcher& operator=(const FillFetcher&) = delete;

  bool empty() const { return servers_.empty(); }
  std::size_t size() const { return servers_.size(); }
  const FillServer& server(std::size_t index) const { return servers_[index].server; }

  // Asks the servers in turn for the article (ARTICLE for a file's first part, BODY for the
  // rest) until one gives lines that `accept` takes; on the thread that owns the log. Returns the
  // index of that server, or -1 when none had it. A reply for another message-id, cut short, or
  // refused counts as not had.
  int fetch(ArticleRequest kind, std::string_view message_id, const Accept& accept);

  // Ahead of the decoder, from any thread: starts asking for an article the chosen server
  // lacked, on each server's own connections (as many as the server's setting), level by
  // level.
  void prefetch(ArticleRequest kind, std::string message_id);
  // The article asked for ahead, waited for while it is on its way; nothing when it was not
  // asked for, no server had it, or Stop came. `server` gets where it came from.
  std::optional<TextLines> take_prefetched(std::string_view message_id, int& server);
  // Drops what was asked for ahead (a download pass ended).
  void forget_prefetched();
  // Counts an article taken from a server (a prefetched one the decoder kept).
  void count_article(std::size_t index);
  // Hands the lines for the log (servers left out) to the log callback, oldest first; on the
  // thread that owns the log.
  void flush_notices();

  // Articles each server gave, by index.
  std::uint64_t articles_from(std::size_t index) const;
  // From any thread (Stop): wakes every request blocked in the network, and every wait.
  void shutdown_all();
  // The run's end: the prefetch connections stopped, QUIT where a connection is open, closed.
  void close_all();

 private:
  struct Entry {
    FillServer server;
    std::unique_ptr<NntpSession> session;  // the decoder's own requests
    bool skipped = false;                  // unreachable or refused: not asked again in this run
    std::uint64_t articles = 0;
    int workers_alive = 0;
  };
  struct Job {
    ArticleRequest kind = ArticleRequest::body;
    std::vector<std::size_t> order;  // the servers to ask, in turn
    std::size_t next = 0;            // the one to ask now
    bool busy = false;               // a connection is asking
    bool done = false;
    bool wanted = false;     // the decoder waits for it
    bool forgotten = false;  // dropped while being asked for: goes when the reply is in
    int server = -1;         // where it came from
    TextLines lines;
  };
  // One server's answer: the lines, or none when it lacks the article or failed.
  bool ask(NntpSession& session, ArticleRequest kind, std::string_view message_id,
           TextLines& lines);
  bool open(NntpSession& session, std::size_t index);
  // The servers of each level in turn, those of one level starting at their next turn.
  std::vector<std::size_t> order_of_asking();
  // Moves the job past servers left out; done when none is left (lock held).
  void skip_left_out(Job& job);
  void start_workers();
  void work(std::size_t index);

  std::vector<Entry> servers_;
  Factory factory_;
  Log log_;
  std::uint64_t prefetch_bytes_;
  std::vector<std::size_t> turn_;  // per level: which server of it starts next

  mutable std::mutex mutex_;  // the state below and the skipped and articles fields
  std::condition_variable cv_;
  std::map<std::string, Job, std::less<>> jobs_;  // by message-id
  std::uint64_t held_bytes_ = 0;
  std::vector<std::string> notices_;
  std::vector<std::thread> workers_;
  std::vector<NntpSession*> live_sessions_;  // every open session, for shutdown_all
  std::vector<NntpSession*> worker_live_;    // those of the prefetch connections
  std::vector<std::unique_ptr<NntpSession>> worker_sessions_;
  bool stop_ = false;
  bool shut_down_ = false;  // by Stop: nothing more is sent
};

// The message-id a reply's status line names ("220 0 <id> ..."); empty when it names none.
std::string_view status_message_id(std::string_view status);
// The Message-ID header of an article's head; empty when it has none.
std::string_view head_message_id(const TextLines& lines);

}  // namespace qel
