// LIST ACTIVE: the groups a server carries whose names match a wildmat, each with its article
// numbers and posting flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/session.h"
#include "platform/bounded_text.h"

namespace qel {

struct ActiveGroup {
  std::string name;
  std::int64_t last = 0;
  std::int64_t first = 0;
  std::string flag;  // "y", "n", "m", ...
};

// Longest group name taken; longer names and names that could not be stored in the group
// list (";" or control characters) are skipped.
inline constexpr std::size_t kMaxListedGroupName = 255;

// Sends "LIST ACTIVE <wildmat>" ("LIST ACTIVE" for an empty wildmat) on an open session and
// parses the reply's "name last first flag" lines into `groups` (emptied first). The reply is
// bounded by the session's max_reply_bytes; shutdown() from another thread cancels it.
// Returns true when the whole list arrived. Otherwise `reply` says why: the server's refusal,
// a wildmat that cannot be sent, or the failure of the transfer (the connection is then
// closed, as nothing later on it could be trusted).
bool list_active(NntpSession& session, std::string_view wildmat, std::vector<ActiveGroup>& groups,
                 BoundedText& reply);

// One line of the list; false for a line that is not a usable entry.
bool parse_active_line(std::string_view line, ActiveGroup& group);

}  // namespace qel
