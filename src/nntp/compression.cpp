#include "nntp/compression.h"

#include <string>

namespace qel {

namespace {

constexpr std::size_t kReplySize = 512;

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// The next blank-separated word of the line, or empty at its end.
std::string_view next_word(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

}  // namespace

bool offers(const std::vector<std::string>& capabilities, std::string_view keyword,
            std::string_view argument) {
  for (std::string_view line : capabilities) {
    if (!same_word(next_word(line), keyword)) continue;
    if (argument.empty()) return true;
    for (std::string_view word = next_word(line); !word.empty(); word = next_word(line)) {
      if (same_word(word, argument)) return true;
    }
  }
  return false;
}

int read_capabilities(NntpSession& session, BoundedText& status) {
  if (session.capabilities_read()) return 0;
  BoundedText reply(kReplySize);
  const long n = send_command(session, "CAPABILITIES\r\n", reply);
  std::vector<std::string> lines;
  if (n >= 1 && reply.view().starts_with("101")) {
    BoundedText error(kReplySize);
    TextLines list;
    read_text_response(session, list, error);
    if (error.view().starts_with("799")) {
      status.append_cut(error.view());
      session.close();
      return -1;
    }
    for (std::string_view line : list) lines.emplace_back(line);
  } else if (reply.view().starts_with("799")) {
    status.append_cut(reply.view());
    return -1;
  }
  session.set_capabilities(std::move(lines));
  return 0;
}

int start_compression(NntpSession& session, BoundedText& status) {
  if (session.deflate_active()) return 1;
  if (read_capabilities(session, status) < 0) return -1;
  const std::vector<std::string>& caps = session.capabilities();
  BoundedText reply(kReplySize);

  if (!session.deflate_refused() && offers(caps, "COMPRESS", "DEFLATE")) {
    const long n = send_command(session, "COMPRESS DEFLATE\r\n", reply);
    if (n < 0) {
      status.append_cut(reply.view());
      return -1;
    }
    if (reply.view().starts_with("206")) {
      // From here on the server deflates; whatever it sent behind the go-ahead is compressed.
      const std::string behind = session.read_buffers().take_unread(session.socket());
      if (!session.start_deflate(behind)) {
        status.append_cut("799 Compression could not be set up (out of memory)\r\n");
        session.close();
        return -1;
      }
      status.append_cut("Compression: COMPRESS DEFLATE in use\r\n");
      return 1;
    }
    status.append_cut(reply.view());
    reply.clear();
  }

  if (!session.overview_compression_refused()) {
    if (offers(caps, "XFEATURE-COMPRESS", "GZIP")) {
      const long n = send_command(session, "XFEATURE COMPRESS GZIP TERMINATOR\r\n", reply);
      if (n < 0) {
        status.append_cut(reply.view());
        return -1;
      }
      if (reply.view().starts_with("2")) {
        session.set_overview_compression(NntpSession::OverviewCompression::gzip);
        status.append_cut("Compression: XFEATURE COMPRESS GZIP in use for overview data\r\n");
        return 1;
      }
      status.append_cut(reply.view());
    }
    if (offers(caps, "XZVER")) {
      session.set_overview_compression(NntpSession::OverviewCompression::xzver);
      status.append_cut("Compression: XZVER in use for overview data\r\n");
      return 1;
    }
  }
  status.append_cut(session.deflate_refused() || session.overview_compression_refused()
                        ? "Compression: none, the server's compressed data failed before\r\n"
                        : "Compression: none, the server offers none\r\n");
  return 0;
}

}  // namespace qel
