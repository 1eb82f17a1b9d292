/*
 * Builds the parts of one listing request: the command text, an inflater picked from the session's
 * compression mode, and log lines for a failed receive or refused data. It also holds
 * ListingReplyEnd, which is called again on the growing reply buffer and resumes its search where
 * the last call stopped.
 */
#include "scan/listing_request.h"

#include <cstdio>

#include "nntp/socket_error_text.h"
#include "nntp/transport.h"

namespace qel {

std::string listing_command(bool overview, bool xzver, std::int64_t from, std::int64_t to) {
  char buf[96];
  // xzver wins over overview: listing_command(false, true, 1, 500) gives "XZVER 1-500\r\n".
  const char* format = xzver      ? "XZVER %lld-%lld\r\n"
                       : overview ? "xover %lld-%lld\r\n"
                                  : "xhdr subject %lld-%lld\r\n";
  std::snprintf(buf, sizeof buf, format, static_cast<long long>(from), static_cast<long long>(to));
  return buf;
}

std::unique_ptr<OverviewInflater> listing_inflater(const NntpSession& session, bool overview) {
  using Mode = NntpSession::OverviewCompression;
  switch (session.overview_compression()) {
    case Mode::gzip:
      // The server compresses every listing, XHDR's too.
      return std::make_unique<OverviewInflater>(OverviewInflater::Form::gzip);
    case Mode::xzver:
      // Under XZVER only the overview listing is compressed, so an XHDR listing gets no inflater.
      if (overview) return std::make_unique<OverviewInflater>(OverviewInflater::Form::xzver);
      return nullptr;
    case Mode::none:
      break;
  }
  return nullptr;
}

std::string listing_receive_failure(long received) {
  const std::string why = received == 0 ? kClosedByServer : socket_error_text();
  char buf[256];
  std::snprintf(buf, sizeof buf,
                received == 0 ? "799 EOF on socket read of %d bytes, (%s)%s"
                              : "799 Error on socket read of %d bytes, (%s)%s",
                static_cast<int>(kReceiveSize), why.c_str(), "\r\n");
  return buf;
}

std::string overview_refused_text(const OverviewInflater& inflater) {
  return "799 Compressed overview refused, " + inflater.why() + " (" +
         socket_error_text_for(kCompressedDataCorrupt) + ")\r\n";
}

std::size_t ListingReplyEnd::find(std::string_view data) {
  if (!status_seen_) {
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos) return 0;
    status_seen_ = true;
    if (data[0] != '2') return end + 1;  // a refusal is its status line alone
    // The search starts at the status line's own LF, so a "." right after it is found: "224
    // ok\r\n.\r\n" gives end 7, at 7, and a length of 11.
    scanned_ = end;
  }
  // A line of a lone "." ends the reply: data lines that start with a dot have it doubled.
  for (;;) {
    const std::size_t at = data.find("\n.", scanned_);
    if (at == std::string_view::npos) {
      // The last byte stays in the search, since it may be the LF of a "\n." that later bytes
      // complete.
      scanned_ = data.empty() ? 0 : data.size() - 1;
      return 0;
    }
    const std::size_t next = at + 2;
    if (next >= data.size()) {
      // The byte after the dot has not arrived: the next call searches again from this LF.
      scanned_ = at;
      return 0;
    }
    if (data[next] == '\n') return next + 1;
    if (data[next] == '\r') {
      if (next + 1 >= data.size()) {
        scanned_ = at;
        return 0;
      }
      if (data[next + 1] == '\n') return next + 2;
    }
    // A stuffed line such as "..x": the search goes on past this LF.
    scanned_ = at + 1;
  }
}

}  // namespace qel
