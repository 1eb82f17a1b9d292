#include "nntp/session.h"

#include <array>
#include <new>

#include "nntp/compression.h"
#include "nntp/socket_error_text.h"
#include "nntp/tls_open.h"
#include "platform/tcp_stream.h"

namespace qel {

namespace {

// Longest greeting and log-in reply taken, as the replies' own buffers hold them.
constexpr std::size_t kShortReply = 512;

bool begins_with_any(std::string_view text, std::string_view firsts) {
  return !text.empty() && firsts.find(text.front()) != std::string_view::npos;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The command as a status text may show it: the password of AUTHINFO PASS is masked.
std::string shown_command(std::string_view command) {
  constexpr std::string_view kPass = "AUTHINFO PASS ";
  if (!starts_with_nocase(command, kPass)) return std::string(command);
  std::string_view rest = command.substr(kPass.size());
  std::size_t secret = rest.size();
  while (secret > 0 && (rest[secret - 1] == '\r' || rest[secret - 1] == '\n')) --secret;
  std::string shown(command.substr(0, kPass.size()));
  shown += "********";
  shown += rest.substr(secret);
  return shown;
}

// Puts the command behind a status line that is not a success, in place of its line end.
void annotate(BoundedText& reply, std::string_view command) {
  std::string shown = shown_command(command);
  // The command's own line end shows as two blanks.
  if (shown.size() >= 2) shown.replace(shown.size() - 2, 2, "  ");
  std::string text = reply.str();
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
    text.resize(text.size() - 2);
  } else if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  text += "  (cmd: \"";
  text += shown;
  text += "\")\r\n";
  reply.assign(text);
}

// Reads the lines that follow an accepted status line; when there are none, the reason joins
// the reply: a failure replaces it, anything else is added to it.
void read_reply_lines(NntpSession& session, BoundedText& reply, TextLines& lines) {
  BoundedText error(kShortReply);
  read_text_response(session, lines, error);
  if (!lines.empty()) return;
  const std::string_view why = error.view();
  // A reply that failed midway leaves the stream at an unknown place: nothing read from it
  // later could be trusted, so the connection goes and the caller's reconnect starts clean.
  if (why.starts_with("799")) session.close();
  if (why.starts_with("5") || why.starts_with("799")) {
    reply.assign(why);
  } else {
    reply.append_cut(why);
  }
}

}  // namespace

NntpSession::NntpSession(NntpTimeouts timeouts)
    : NntpSession(std::make_unique<TcpStream>(), timeouts) {}

NntpSession::NntpSession(std::unique_ptr<ByteStream> stream, NntpTimeouts timeouts)
    : stream_(std::move(stream)), buffers_(timeouts) {}

void NntpSession::close() {
  if (deflate_ != nullptr) {
    if (deflate_->corrupt()) deflate_refused_ = true;
    deflate_.reset();
  }
  stream_->close();
  capabilities_.clear();
  capabilities_read_ = false;
  overview_compression_ = OverviewCompression::none;
}

void NntpSession::set_capabilities(std::vector<std::string> lines) {
  capabilities_ = std::move(lines);
  capabilities_read_ = true;
}

bool NntpSession::start_deflate(std::string_view already_received) {
  auto layer = std::make_unique<DeflateStream>(*stream_, &counts_);
  if (!layer->start(already_received)) return false;
  deflate_ = std::move(layer);
  return true;
}

SocketHandle open_news_server(NntpSession& session, BoundedText& status) {
  status.clear();
  // Whatever the last connection negotiated does not carry over to a new one.
  session.close();
  const std::string service = session.port.empty() ? "119" : session.port;
  const SocketHandle socket = tcp_open(session.stream(), session.host, service, status);
  if (socket == kNoSocket) return kNoSocket;
  if (tls_open(session.stream(), session.host, session.timeouts().read_wait, status) == kNoSocket) {
    return kNoSocket;
  }
  const std::string socket_text = std::to_string(socket);
  auto give_up = [&](std::string_view why) {
    status.append_cut(why);
    session.close();
    return kNoSocket;
  };

  // The greeting is read as one line, however the server's bytes are split, within the wait.
  ReadBuffers& buffers = session.read_buffers();
  buffers.reset_read_buffer(socket);
  std::string greeting;
  BoundedText wait_error(kShortReply);
  switch (buffers.take_line(session.stream(), greeting, kShortReply, wait_error)) {
    case ReadBuffers::LineStatus::wait_failed:
      return give_up(wait_error.view());
    case ReadBuffers::LineStatus::receive_error:
      return give_up("799 Error on socket read of " + std::to_string(kShortReply) + " bytes (" +
                     socket_error_text() + ")\r\n");
    case ReadBuffers::LineStatus::closed:
      if (greeting.empty()) {
        return give_up("open_news_server(" + socket_text + "):  No response from server\r\n");
      }
      break;
    case ReadBuffers::LineStatus::complete:
    case ReadBuffers::LineStatus::cut:
      break;
  }
  status.append_cut(greeting);
  if (!greeting.starts_with("2")) {
    return give_up("open_news_server(" + socket_text + "): Bad status code  from server)\r\n");
  }
  if (!session.user_id.empty()) {
    BoundedText reply(kShortReply);
    long n = send_command(session, "AUTHINFO USER " + session.user_id + "\r\n", reply);
    status.append_cut(reply.view());
    if (n == -1 || !begins_with_any(reply.view(), "23")) return give_up("");

    reply.clear();
    n = send_command(session, "AUTHINFO PASS " + session.password + "\r\n", reply);
    status.append_cut(reply.view());
    if (n == -1 || !reply.view().starts_with("2")) return give_up("");
  }
  // After the log-in and after TLS, before anything else is asked.
  if (session.compress && start_compression(session, status) < 0) return give_up("");
  return socket;
}

long send_command(NntpSession& session, std::string_view command, BoundedText& reply) {
  ByteStream& stream = session.stream();
  if (writen(stream, command, reply) < 0) return -1;

  // Whatever arrived before this command's reply belongs to nothing we wait for.
  session.read_buffers().reset_read_buffer(stream.handle());
  return read_status_line(session, command, reply);
}

long read_status_line(NntpSession& session, std::string_view command, BoundedText& reply) {
  ByteStream& stream = session.stream();
  ReadBuffers& buffers = session.read_buffers();
  BoundedText error(kShortReply);
  std::string line;
  long n = buffers.read_line(stream, line, reply.capacity(), error);
  if (n < 0) {
    reply.assign(error.str() + "\r\n");
    n = -1;
  } else if (n == 0) {
    reply.assign("799  No response from server\r\n");
    n = -1;
  } else if (line.back() != '\n') {
    // A status line without its line end: cut off by a close, or longer than any status line.
    if (!error.empty()) {
      reply.assign(error.view());
    } else {
      reply.assign("799 Status line of more than " + std::to_string(reply.capacity() - 1) +
                   " bytes refused (" + kReplyTooLong + ")\r\n");
    }
    session.close();
    n = -1;
  } else {
    reply.assign(line);
  }
  if (!begins_with_any(reply.view(), "123")) annotate(reply, command);
  return n;
}

void read_text_response(NntpSession& session, TextLines& lines, BoundedText& error) {
  error.clear();
  lines.clear();
  try {
    if (session.read_buffers().read_text_block(session.stream(), lines, error) < 0) lines.clear();
  } catch (const std::bad_alloc&) {
    free_text_lines(lines);
    error.assign("Out of Memory");
  }
}

TextLines read_text_response(NntpSession& session, BoundedText& error) {
  TextLines lines;
  read_text_response(session, lines, error);
  if (lines.empty()) free_text_lines(lines);
  return lines;
}

std::string article_command(ArticleRequest kind, std::int64_t article_number,
                            std::string_view message_id) {
  static constexpr std::array<std::string_view, 4> kWords = {"ARTICLE", "BODY", "HEAD", "STAT"};
  std::string command(kWords[static_cast<std::size_t>(kind)]);
  if (article_number != 0) {
    command += ' ';
    command += std::to_string(article_number);
  } else if (!message_id.empty()) {
    command += ' ';
    command += message_id;
  }
  command += "\r\n";
  return command;
}

void read_article_reply(NntpSession& session, ArticleRequest kind, std::string_view command,
                        BoundedText& reply, TextLines& lines,
                        std::chrono::steady_clock::time_point* status_at) {
  lines.clear();
  const long n = read_status_line(session, command, reply);
  if (status_at != nullptr) *status_at = std::chrono::steady_clock::now();
  if (n >= 1 && reply.view().starts_with("2") && kind != ArticleRequest::stat) {
    read_reply_lines(session, reply, lines);
  }
}

void read_header(NntpSession& session, ArticleRequest kind, std::int64_t article_number,
                 std::string_view message_id, BoundedText& reply, TextLines& lines) {
  lines.clear();
  const int k = static_cast<int>(kind);
  if (k < 0 || k > static_cast<int>(ArticleRequest::stat)) {
    reply.assign("490 Invalid status passed to read_header(" + std::to_string(k) +
                 "), internal error\r\n");
    return;
  }
  const long n = send_command(session, article_command(kind, article_number, message_id), reply);
  if (n >= 1 && reply.view().starts_with("2") && kind != ArticleRequest::stat) {
    read_reply_lines(session, reply, lines);
  }
}

TextLines read_header(NntpSession& session, ArticleRequest kind, std::int64_t article_number,
                      std::string_view message_id, BoundedText& reply) {
  TextLines lines;
  read_header(session, kind, article_number, message_id, reply, lines);
  if (lines.empty()) free_text_lines(lines);
  return lines;
}

void send_help(NntpSession& session, BoundedText& reply, TextLines& lines) {
  lines.clear();
  const long n = send_command(session, "HELP\r\n", reply);
  if (n < 1 || !begins_with_any(reply.view(), "21")) return;
  read_reply_lines(session, reply, lines);
}

TextLines send_help(NntpSession& session, BoundedText& reply) {
  TextLines lines;
  send_help(session, reply, lines);
  if (lines.empty()) free_text_lines(lines);
  return lines;
}

}  // namespace qel
