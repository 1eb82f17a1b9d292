// What a connection's server offers (CAPABILITIES, read once per connection) and the
// compression chosen from it: COMPRESS DEFLATE for the whole connection where offered, else
// an overview extension (XFEATURE COMPRESS GZIP, XZVER) for the header scan.
#pragma once

#include <string_view>
#include <vector>

#include "nntp/session.h"
#include "platform/bounded_text.h"

namespace qel {

// Asks CAPABILITIES once per connection and keeps the list on the session; a server that
// does not know the command has none. 0, or -1 when the connection failed (its 799 text is
// appended to the status).
int read_capabilities(NntpSession& session, BoundedText& status);

// Whether a capability line names the keyword (case aside) with the argument among its
// arguments; an empty argument asks for the keyword alone.
bool offers(const std::vector<std::string>& capabilities, std::string_view keyword,
            std::string_view argument = "");

// Turns on the best compression the server offers on the session's connection and appends
// one line saying which ("Compression: ..."), the server's refusals before it. 1 when one is
// on, 0 when none is, -1 when the connection failed.
int start_compression(NntpSession& session, BoundedText& status);

}  // namespace qel
