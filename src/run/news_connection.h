// A connection to the news server the settings name, as a run makes it: the stream (TLS with
// verified certificates and the extra CA file, or plain TCP), host, port and log-in.
#pragma once

#include <memory>

#include "nntp/session.h"
#include "platform/byte_stream.h"
#include "settings/run_settings.h"

namespace qel {

std::unique_ptr<ByteStream> make_news_stream(const RunSettings& settings);

// Host, port, user id and password from the settings; compression when asked for every
// connection.
void set_news_server(NntpSession& session, const RunSettings& settings);

}  // namespace qel
