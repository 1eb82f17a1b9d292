#include "support/scripted_nntp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace qel::test {

namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::string strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// POSIX extended regular expression over the whole line.
bool matches_whole(const std::string& pattern, const std::string& line) {
  regex_t compiled;
  if (regcomp(&compiled, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    return false;
  }
  const bool found = regexec(&compiled, line.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConnectionScript

ConnectionScript& ConnectionScript::add(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

ConnectionScript& ConnectionScript::greet(std::string line) {
  return send(std::move(line));
}

ConnectionScript& ConnectionScript::send(std::string bytes) {
  return add({Step::Kind::send, std::move(bytes), {}, 0, {}});
}

ConnectionScript& ConnectionScript::send_raw(std::string bytes) {
  return add({Step::Kind::send_raw, std::move(bytes), {}, 0, {}});
}

ConnectionScript& ConnectionScript::capabilities(std::string reply) {
  return add({Step::Kind::capabilities, {}, std::move(reply), 0, {}});
}

ConnectionScript& ConnectionScript::compress() {
  return add({Step::Kind::compress, {}, {}, 0, {}});
}

ConnectionScript& ConnectionScript::send_generated(std::function<std::string()> next, bool raw) {
  return add({Step::Kind::generate, {}, {}, raw ? 1u : 0u, std::move(next)});
}

ConnectionScript& ConnectionScript::expect(std::string command, std::string reply) {
  return add({Step::Kind::expect_exact, std::move(command), std::move(reply), 0, {}});
}

ConnectionScript& ConnectionScript::respond(Responder responder) {
  Step step{Step::Kind::respond, {}, {}, 0, {}};
  step.responder = std::move(responder);
  return add(std::move(step));
}

ConnectionScript& ConnectionScript::expect_prefix(std::string prefix, std::string reply) {
  return add({Step::Kind::expect_prefix, std::move(prefix), std::move(reply), 0, {}});
}

ConnectionScript& ConnectionScript::expect_regex(std::string pattern, std::string reply) {
  return add({Step::Kind::expect_regex, std::move(pattern), std::move(reply), 0, {}});
}

ConnectionScript& ConnectionScript::expect_any(std::string reply) {
  return add({Step::Kind::expect_any, {}, std::move(reply), 0, {}});
}

ConnectionScript& ConnectionScript::chunk_size(std::size_t bytes) {
  return add({Step::Kind::chunk_size, {}, {}, bytes, {}});
}

ConnectionScript& ConnectionScript::chunk_delay(Milliseconds pause) {
  return add({Step::Kind::chunk_delay, {}, {}, static_cast<std::size_t>(pause.count()), {}});
}

ConnectionScript& ConnectionScript::delay(Milliseconds pause) {
  return add({Step::Kind::delay, {}, {}, static_cast<std::size_t>(pause.count()), {}});
}

ConnectionScript& ConnectionScript::drop_after(std::size_t bytes) {
  return add({Step::Kind::drop_after, {}, {}, bytes, {}});
}

ConnectionScript& ConnectionScript::close() {
  return add({Step::Kind::close, {}, {}, 0, {}});
}

ConnectionScript& ConnectionScript::reset() {
  return add({Step::Kind::reset, {}, {}, 0, {}});
}

ConnectionScript& ConnectionScript::hold() {
  return add({Step::Kind::hold, {}, {}, 0, {}});
}

std::string xover_line(int number, const std::string& subject, int lines) {
  return std::to_string(number) + "\t" + subject + "\tposter\tdate\t<" + std::to_string(number) +
         "@x>\t\t9999\t" + std::to_string(lines);
}

std::string overview(const std::vector<std::string>& lines) {
  return ConnectionScript::multi_line("224 overview follows\r\n", lines);
}

std::string capability_list(const std::vector<std::string>& extra) {
  std::vector<std::string> lines = {"VERSION 2", "READER"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return ConnectionScript::multi_line("101 Capability list:\r\n", lines);
}

namespace {

std::string deflate_bytes(std::string_view bytes, int window_bits, int flush) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, bytes.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, flush);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

std::string overview_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

std::string raw_deflate(std::string_view bytes) {
  return deflate_bytes(bytes, -15, Z_SYNC_FLUSH);
}

std::string zlib_compress(std::string_view bytes) {
  return deflate_bytes(bytes, 15, Z_FINISH);
}

std::string gzip_overview(const std::vector<std::string>& lines, bool dot_inside) {
  std::string text = overview_text(lines);
  if (dot_inside) text += ".\r\n";
  return "224 compressed overview follows\r\n" + zlib_compress(text) + ".\r\n";
}

std::string yenc_lines(std::string_view bytes, std::size_t line_length) {
  std::string out;
  std::size_t column = 0;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(static_cast<unsigned char>(byte) + 42);
    const bool critical = c == 0 || c == '\n' || c == '\r' || c == '=' ||
                          (column == 0 && (c == '.' || c == ' ' || c == '\t'));
    if (critical) {
      out += '=';
      out += static_cast<char>(static_cast<unsigned char>(c + 64));
      column += 2;
    } else {
      out += static_cast<char>(c);
      ++column;
    }
    if (column >= line_length) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column > 0) out += "\r\n";
  return out;
}

std::string xzver_overview(const std::vector<std::string>& lines) {
  const std::string packed = zlib_compress(overview_text(lines));
  return "224 compressed data follows\r\n=ybegin line=128 size=-1\r\n" + yenc_lines(packed) +
         "=yend crc=FFFFFFFF\r\n.\r\n";
}

std::string ConnectionScript::multi_line(std::string_view status_line,
                                         const std::vector<std::string>& lines) {
  std::string text(status_line);
  for (const std::string& line : lines) {
    if (!line.empty() && line.front() == '.') text += '.';
    text += line;
    text += "\r\n";
  }
  text += ".\r\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// ScriptedNntpServer

struct ScriptedNntpServer::Connection {
  std::size_t index = 0;
  int fd = -1;  // closed by the connection's own thread, under the server's mutex
  const ConnectionScript* script = nullptr;
  std::thread thread;
  std::string pending;  // received bytes not yet taken as a command
  // Guarded by the server's mutex:
  std::vector<std::string> commands;
  std::string received;
  std::atomic<std::size_t> sent{0};
};

ScriptedNntpServer::ScriptedNntpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("scripted server: socket failed");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("scripted server: pipe failed");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedNntpServer::~ScriptedNntpServer() {
  stop();
}

ConnectionScript& ScriptedNntpServer::add_connection() {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::make_unique<ConnectionScript>());
  return *scripts_.back();
}

void ScriptedNntpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& c : connections_) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  changed_.notify_all();
  const char byte = 0;
  [[maybe_unused]] const ssize_t w = ::write(wake_[1], &byte, 1);
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor is gone: the list no longer grows.
  for (auto& c : connections_) {
    if (c->thread.joinable()) c->thread.join();
  }
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ScriptedNntpServer::drop(std::size_t connection, std::string_view farewell) {
  std::lock_guard lock(mutex_);
  if (connection >= connections_.size()) return;
  const int fd = connections_[connection]->fd;
  if (fd < 0) return;
  if (!farewell.empty()) {
    [[maybe_unused]] const ssize_t n = ::send(fd, farewell.data(), farewell.size(), MSG_NOSIGNAL);
  }
  ::shutdown(fd, SHUT_RDWR);
}

void ScriptedNntpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->index = connections_.size();
    connection->fd = fd;
    if (connection->index < scripts_.size()) connection->script = scripts_[connection->index].get();
    Connection& c = *connection;
    connections_.push_back(std::move(connection));
    c.thread = std::thread([this, &c] { serve(c); });
    changed_.notify_all();
  }
}

bool ScriptedNntpServer::wait_or_stop(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, pause, [this] { return stopping_; });
}

void ScriptedNntpServer::serve(Connection& c) {
  using Kind = ConnectionScript::Step::Kind;
  std::size_t chunk = 0;
  std::chrono::milliseconds chunk_pause{0};
  std::size_t budget = kNoLimit;
  bool abortive = false;
  const std::string who = "connection " + std::to_string(c.index) + ": ";
  std::string capabilities_reply = capability_list();
  // COMPRESS DEFLATE, once on.
  struct Compression {
    z_stream in{};
    z_stream out{};
    bool on = false;
    ~Compression() {
      if (on) {
        inflateEnd(&in);
        deflateEnd(&out);
      }
    }
  } z;
  std::string inflated_input;  // raw bytes received after compression, inflated
  const auto deflate_out = [&](std::string_view data) {
    std::string out;
    z.out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.out.avail_in = static_cast<uInt>(data.size());
    char buffer[16384];
    do {
      z.out.next_out = reinterpret_cast<Bytef*>(buffer);
      z.out.avail_out = sizeof buffer;
      deflate(&z.out, Z_SYNC_FLUSH);
      out.append(buffer, sizeof buffer - z.out.avail_out);
    } while (z.out.avail_out == 0 || z.out.avail_in > 0);
    return out;
  };
  const auto inflate_in = [&](std::string_view data) {
    std::string out;
    z.in.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.in.avail_in = static_cast<uInt>(data.size());
    char buffer[16384];
    do {
      z.in.next_out = reinterpret_cast<Bytef*>(buffer);
      z.in.avail_out = sizeof buffer;
      if (inflate(&z.in, Z_SYNC_FLUSH) < 0 && z.in.avail_out == sizeof buffer) break;
      out.append(buffer, sizeof buffer - z.in.avail_out);
    } while (z.in.avail_out == 0 || z.in.avail_in > 0);
    return out;
  };

  auto fail = [&](std::string text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(who + text);
  };
  // Sends in the current pieces; false when the connection ended (dropped, broken, stopped).
  auto send_wire = [&](std::string_view data) {
    std::size_t at = 0;
    while (at < data.size()) {
      std::size_t piece = chunk == 0 ? data.size() - at : std::min(chunk, data.size() - at);
      if (budget != kNoLimit) piece = std::min(piece, budget);
      std::size_t done = 0;
      while (done < piece) {
        const ssize_t n = ::send(c.fd, data.data() + at + done, piece - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      c.sent += piece;
      at += piece;
      if (budget != kNoLimit) {
        budget -= piece;
        if (budget == 0) return false;
      }
      if (chunk_pause.count() > 0 && at < data.size() && !wait_or_stop(chunk_pause)) return false;
    }
    return true;
  };
  auto send_bytes = [&](std::string_view data) {
    if (!z.on) return send_wire(data);
    return send_wire(deflate_out(data));
  };
  // Reads one command line; false when the connection ended first.
  auto read_command = [&](std::string& command) {
    for (;;) {
      const std::size_t lf = c.pending.find('\n');
      if (lf != std::string::npos) {
        command = strip_line_end(std::string_view(c.pending).substr(0, lf + 1));
        c.pending.erase(0, lf + 1);
        std::lock_guard lock(mutex_);
        c.commands.push_back(command);
        all_commands_.push_back(command);
        return true;
      }
      char buffer[4096];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (z.on) {
        c.pending += inflate_in(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else {
        c.pending.append(buffer, static_cast<std::size_t>(n));
      }
      std::lock_guard lock(mutex_);
      c.received.append(buffer, static_cast<std::size_t>(n));
    }
  };
  auto matches = [](const ConnectionScript::Step& step, const std::string& command) {
    switch (step.kind) {
      case Kind::expect_exact:
        return command == step.text;
      case Kind::expect_prefix:
        return command.starts_with(step.text);
      case Kind::expect_regex:
        return matches_whole(step.text, command);
      default:
        return true;
    }
  };

  if (c.script != nullptr) {
    for (const ConnectionScript::Step& step : c.script->steps_) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      bool go_on = true;
      switch (step.kind) {
        case Kind::send:
          go_on = send_bytes(step.text);
          break;
        case Kind::generate:
          for (std::string part = step.generator(); go_on && !part.empty();
               part = step.generator()) {
            go_on = step.number == 1 ? send_wire(part) : send_bytes(part);
          }
          break;
        case Kind::expect_exact:
        case Kind::expect_prefix:
        case Kind::expect_regex:
        case Kind::expect_any: {
          std::string command;
          bool got = read_command(command);
          while (got && command == "CAPABILITIES" && !matches(step, command)) {
            {
              std::lock_guard lock(mutex_);
              c.commands.pop_back();
              all_commands_.pop_back();
            }
            got = send_bytes(capabilities_reply) && read_command(command);
          }
          if (!got) {
            fail("expected \"" + step.text + "\", the connection ended");
            go_on = false;
          } else if (!matches(step, command)) {
            fail("expected \"" + step.text + "\", got \"" + command + "\"");
            go_on = false;
          } else if (!step.reply.empty()) {
            go_on = send_bytes(step.reply);
          }
          break;
        }
        case Kind::chunk_size:
          chunk = step.number;
          break;
        case Kind::chunk_delay:
          chunk_pause = std::chrono::milliseconds(step.number);
          break;
        case Kind::delay:
          go_on = wait_or_stop(std::chrono::milliseconds(step.number));
          break;
        case Kind::drop_after:
          budget = step.number;
          if (budget == 0) go_on = false;
          break;
        case Kind::close:
          go_on = false;
          break;
        case Kind::reset:
          abortive = true;
          go_on = false;
          break;
        case Kind::hold: {
          std::string command;
          while (read_command(command)) {
          }
          go_on = false;
          break;
        }
        case Kind::send_raw:
          go_on = send_wire(step.text);
          break;
        case Kind::capabilities:
          capabilities_reply = step.reply;
          break;
        case Kind::compress:
          inflateInit2(&z.in, -15);
          deflateInit2(&z.out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
          z.on = true;
          // Bytes that came behind the COMPRESS command are compressed already.
          c.pending = inflate_in(std::exchange(c.pending, {}));
          break;
        case Kind::respond: {
          std::string command;
          while (go_on && read_command(command)) {
            if (command == "CAPABILITIES") {
              std::lock_guard lock(mutex_);
              c.commands.pop_back();
              all_commands_.pop_back();
            }
            if (command == "CAPABILITIES") {
              go_on = send_bytes(capabilities_reply);
              continue;
            }
            const ConnectionScript::Response response = step.responder(command);
            go_on = send_bytes(response.bytes) && !response.close;
          }
          go_on = false;
          break;
        }
      }
      if (!go_on) break;
    }
  }
  if (!abortive) {
    // Closing with unread input would reset the connection and could throw away replies the
    // client has not read yet: finish sending, then take what the client still sends (its
    // QUIT, say) until it closes, for a little while at most.
    ::shutdown(c.fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{c.fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      c.received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::lock_guard lock(mutex_);
  if (abortive) {
    const linger hard{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(c.fd);
  c.fd = -1;
  ++finished_;
  changed_.notify_all();
}

std::size_t ScriptedNntpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool ScriptedNntpServer::wait_for_connections(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

bool ScriptedNntpServer::wait_for_finished(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return finished_ >= count; });
}

std::vector<std::string> ScriptedNntpServer::commands() const {
  std::lock_guard lock(mutex_);
  return all_commands_;
}

std::vector<std::string> ScriptedNntpServer::commands(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  if (connection >= connections_.size()) return {};
  return connections_[connection]->commands;
}

std::string ScriptedNntpServer::received(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  if (connection >= connections_.size()) return {};
  return connections_[connection]->received;
}

std::size_t ScriptedNntpServer::bytes_sent(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  if (connection >= connections_.size()) return 0;
  return connections_[connection]->sent;
}

std::vector<std::string> ScriptedNntpServer::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

}  // namespace qel::test
