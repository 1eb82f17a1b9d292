// The download's extra connections to the news server, beside the run's own: opened when a
// download first needs them and kept logged in, idle, between download passes and from group to
// group, so a run logs in once per connection. They end with the run (QUIT) or when the server
// drops them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nntp/session.h"

namespace qel {

struct ExtraConnection {
  std::unique_ptr<NntpSession> session;
  // The group selected on it; empty when none is (a fresh connection, or an NZB run's, whose
  // articles go by message-id).
  std::string group;
};

class ExtraConnections {
 public:
  // Makes a connection like the run's own, not yet opened.
  using Factory = std::function<std::unique_ptr<NntpSession>()>;

  explicit ExtraConnections(Factory factory) : factory_(std::move(factory)) {}
  ~ExtraConnections() { close_all(false); }
  ExtraConnections(const ExtraConnections&) = delete;
  ExtraConnections& operator=(const ExtraConnections&) = delete;

  // `count` connections for a download pass, those still open first; new ones (not opened)
  // make up the rest. Open ones beyond the count (the server allowed fewer) are closed.
  std::vector<ExtraConnection*> take(int count);
  // The run's end: QUIT on every open connection (its answer not waited for) when `quit`,
  // then every connection closed.
  void close_all(bool quit);
  // Connections open now.
  int open_count() const;
  // What every connection received compressed and inflated, together.
  CompressionCounts compression_counts() const;

 private:
  static void close(ExtraConnection& connection, bool quit);

  Factory factory_;
  std::vector<std::unique_ptr<ExtraConnection>> connections_;
};

// Whether an idle connection can take requests: false when the server closed it or spoke
// unasked (a time-out notice before it hangs up).
bool idle_connection_usable(NntpSession& session);

}  // namespace qel
