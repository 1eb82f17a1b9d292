// NNTP on a connection: log-in, one command and its status line, multi-line replies, article
// requests and the server's help text.
//
// Status lines: every reply or error text starts with a three-digit code. "1", "2", "3": the
// server accepted; "4": it refused, the connection is usable; "5" or "799": the server or the
// connection failed and the caller reconnects. The client's own codes are 490 (unknown
// request kind), 494 to 497 (connection set-up), 595/596 (out of memory while assembling
// headers) and 799 (transport failure).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/deflate_stream.h"
#include "nntp/text_line.h"
#include "nntp/transport.h"
#include "platform/bounded_text.h"
#include "platform/byte_stream.h"

namespace qel {

// The run's connection to its news server.
class NntpSession {
 public:
  explicit NntpSession(NntpTimeouts timeouts = {});
  // With another kind of stream (an encrypted one, or a test's).
  explicit NntpSession(std::unique_ptr<ByteStream> stream, NntpTimeouts timeouts = {});
  NntpSession(const NntpSession&) = delete;
  NntpSession& operator=(const NntpSession&) = delete;

  std::string host;      // news server name or address
  std::string port;      // service: decimal port or name; empty means "119"
  std::string user_id;   // empty: no log-in
  std::string password;  // never shown: an echoed AUTHINFO PASS reads "********"

  // Compression asked for on this connection (COMPRESS DEFLATE, else an overview extension),
  // used when the server offers it.
  bool compress = false;

  // The connected socket, or kNoSocket.
  SocketHandle socket() const { return stream_->handle(); }
  bool connected() const { return stream_->is_open(); }
  // The connection as commands see it: inflated while COMPRESS DEFLATE is on.
  ByteStream& stream() { return deflate_ != nullptr ? *deflate_ : *stream_; }
  ReadBuffers& read_buffers() { return buffers_; }
  const NntpTimeouts& timeouts() const { return buffers_.timeouts(); }
  void set_timeouts(NntpTimeouts timeouts) { buffers_.set_timeouts(timeouts); }

  // Closes the socket (its read buffer stays until free_read_buffers()). What the connection
  // negotiated (capabilities, compression) goes with it.
  void close();
  // From any thread (Stop): wakes a blocked connect, wait or receive, and fails every later
  // call.
  void shutdown() { stream_->shutdown(); }

  // The server's CAPABILITIES of this connection; read: whether they were asked for.
  const std::vector<std::string>& capabilities() const { return capabilities_; }
  bool capabilities_read() const { return capabilities_read_; }
  void set_capabilities(std::vector<std::string> lines);

  // Compression of overview replies that is not COMPRESS DEFLATE: the overview alone, in the
  // server's own form.
  enum class OverviewCompression { none, gzip, xzver };
  OverviewCompression overview_compression() const { return overview_compression_; }
  void set_overview_compression(OverviewCompression mode) { overview_compression_ = mode; }
  bool deflate_active() const { return deflate_ != nullptr; }
  // Puts COMPRESS DEFLATE under the reply reader, taking the bytes that already arrived
  // behind the server's go-ahead. False when zlib could not be set up.
  bool start_deflate(std::string_view already_received);
  // A server whose compressed data did not inflate is not asked again in this session (the
  // run): its connections stay plain.
  bool deflate_refused() const { return deflate_refused_; }
  bool overview_compression_refused() const { return overview_refused_; }
  void refuse_overview_compression() {
    overview_refused_ = true;
    overview_compression_ = OverviewCompression::none;
  }
  // Bytes every compressed connection of this session received, and what they inflated to.
  const CompressionCounts& compression_counts() const { return counts_; }
  CompressionCounts& compression_counts() { return counts_; }

 private:
  std::unique_ptr<ByteStream> stream_;
  std::unique_ptr<DeflateStream> deflate_;
  ReadBuffers buffers_;
  std::vector<std::string> capabilities_;
  bool capabilities_read_ = false;
  OverviewCompression overview_compression_ = OverviewCompression::none;
  bool deflate_refused_ = false;
  bool overview_refused_ = false;
  CompressionCounts counts_;
};

// The request kinds of read_header, numbered as stored and logged.
enum class ArticleRequest : int { article = 0, body = 1, head = 2, stat = 3 };

// Connects to session.host on session.port (or "119"), shakes hands on an encrypted stream
// (tls_open), reads the greeting and, when a user id is set, logs in with AUTHINFO USER and PASS.
// The status text is emptied first and collects what the server said. Returns the socket, or -1; on
// a failure after the connect the socket is closed.
SocketHandle open_news_server(NntpSession& session, BoundedText& status);

// Sends one complete command line (with its "\r\n") and reads its status line into the reply,
// whose capacity is the longest reply taken. A status line that is not "1", "2" or "3" is
// annotated with the command: `<line>  (cmd: "<command, CR LF as blanks>")\r\n`; the password
// of an AUTHINFO PASS shows as "********". Returns the length of the status line read (line
// end included) or -1, the reply then holding a 799 text.
long send_command(NntpSession& session, std::string_view command, BoundedText& reply);

// The lines after a status line up to the "." line. Empty (none) on a failure, which is then
// described in the error text, and for a reply without lines; a connection that closes early
// gives the lines received before.
TextLines read_text_response(NntpSession& session, BoundedText& error);

// ARTICLE, BODY, HEAD or STAT of an article number, or of the message-id when the number is 0
// (the bare command word when that is empty too). Returns the reply's lines; none for STAT, a
// refusal or a failure, the status line (or the failure) then in the reply.
TextLines read_header(NntpSession& session, ArticleRequest kind, std::int64_t article_number,
                      std::string_view message_id, BoundedText& reply);

// A reply that ends the connection's use: the server's 5xx, or a 799 of our own.
inline bool connection_failed(std::string_view status) {
  return status.starts_with("5") || status.starts_with("799");
}

// Pipelining: several requests written at once, their replies read one after the other in the
// order sent. The command line of an article request (CR LF included; kind within the four):
std::string article_command(ArticleRequest kind, std::int64_t article_number,
                            std::string_view message_id);
// The status line of a command written earlier, read as send_command() reads it but keeping the
// bytes that arrived behind it (the replies to later requests).
long read_status_line(NntpSession& session, std::string_view command, BoundedText& reply);
// The whole reply to an article request written earlier, as read_header() gives it. With
// `status_at`, the moment its status line was in (a pipelining reader times the round trip and
// the line's speed by it).
void read_article_reply(NntpSession& session, ArticleRequest kind, std::string_view command,
                        BoundedText& reply, TextLines& lines,
                        std::chrono::steady_clock::time_point* status_at = nullptr);

// The server's HELP text, or none with the reason in the reply.
TextLines send_help(NntpSession& session, BoundedText& reply);

// The same three into a list the caller keeps: the list is emptied first and keeps its
// memory, so a caller fetching article after article reuses one list's storage instead of
// touching fresh memory for every article.
void read_text_response(NntpSession& session, TextLines& lines, BoundedText& error);
void read_header(NntpSession& session, ArticleRequest kind, std::int64_t article_number,
                 std::string_view message_id, BoundedText& reply, TextLines& lines);
void send_help(NntpSession& session, BoundedText& reply, TextLines& lines);

}  // namespace qel
