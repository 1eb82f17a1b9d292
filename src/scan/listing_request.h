// What one listing request is made of on any connection: its command, the decoder of the reply's
// compressed form, and where a plain reply ends.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nntp/session.h"
#include "scan/overview_inflater.h"

namespace qel {

// "xover a-b", "xhdr subject a-b" or, with xzver, "XZVER a-b"; CR LF included.
std::string listing_command(bool overview, bool xzver, std::int64_t from, std::int64_t to);

// The decoder of the listing reply's compressed form on this connection, or none.
std::unique_ptr<OverviewInflater> listing_inflater(const NntpSession& session, bool overview);

// The command for the connection as it stands (its compressed form chosen with it).
inline std::string listing_command_for(const std::unique_ptr<OverviewInflater>& inflater,
                                       bool overview, std::int64_t from, std::int64_t to) {
  const bool xzver = inflater != nullptr && inflater->form() == OverviewInflater::Form::xzver;
  return listing_command(overview, xzver, from, to);
}

// The log line of a receive that failed (`received` 0: the server closed the connection).
std::string listing_receive_failure(long received);
// The log line of compressed overview data that does not inflate.
std::string overview_refused_text(const OverviewInflater& inflater);

// An article number as the parsers count it, within their 32-bit range.
inline std::int32_t clamp_article(std::int64_t number) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(number, INT32_MIN, INT32_MAX));
}

// Finds the end of a plain listing reply as its bytes come in: the status line alone when it
// refuses, else the "." line. Each call looks only at what it has not seen before.
class ListingReplyEnd {
 public:
  // The reply's length once `data` (everything received so far) holds all of it; 0 until then.
  std::size_t find(std::string_view data);

 private:
  bool status_seen_ = false;
  std::size_t scanned_ = 0;  // where the search for the "." line goes on
};

}  // namespace qel
