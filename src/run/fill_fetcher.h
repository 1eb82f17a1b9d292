// Articles the chosen server lacked, asked for by message-id from the fill servers, level by
// level: each level only for what the levels below it lacked, the servers of one level taking
// turns. A server that cannot be reached or refuses the log-in is left out for the rest of the
// run, with one line in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

  FillFetcher(std::vector<FillServer> servers, Factory factory, Log log);
  ~FillFetcher();
  FillFetcher(const FillFetcher&) = delete;
  FillFetcher& operator=(const FillFetcher&) = delete;

  bool empty() const { return servers_.empty(); }
  std::size_t size() const { return servers_.size(); }
  const FillServer& server(std::size_t index) const { return servers_[index].server; }

  // Asks the servers in turn for the article (ARTICLE for a file's first part, BODY for the
  // rest) until one gives lines that `accept` takes. Returns the index of that server, or -1
  // when none had it. A reply for another message-id, cut short, or refused counts as not had.
  int fetch(ArticleRequest kind, std::string_view message_id, const Accept& accept);

  // Articles each server gave, by index.
  std::uint64_t articles_from(std::size_t index) const { return servers_[index].articles; }
  // From any thread (Stop): wakes a request blocked in the network.
  void shutdown_all();
  // The run's end: QUIT where a connection is open, then closed.
  void close_all();

 private:
  struct Entry {
    FillServer server;
    std::unique_ptr<NntpSession> session;
    bool skipped = false;  // unreachable or refused: not asked again in this run
    std::uint64_t articles = 0;
  };
  // One server's answer: the lines, or none when it lacks the article or failed.
  bool ask(Entry& entry, ArticleRequest kind, std::string_view message_id, TextLines& lines);
  bool open(Entry& entry);

  std::vector<Entry> servers_;
  Factory factory_;
  Log log_;
  std::vector<std::size_t> turn_;      // per level: which server of it starts next
  mutable std::mutex sessions_mutex_;  // guards the sessions against shutdown_all
};

// The message-id a reply's status line names ("220 0 <id> ..."); empty when it names none.
std::string_view status_message_id(std::string_view status);
// The Message-ID header of an article's head; empty when it has none.
std::string_view head_message_id(const TextLines& lines);

}  // namespace qel
