// A scripted news server on 127.0.0.1 (an ephemeral port) for protocol and fault tests.
//
// Each accepted connection plays the next script added with add_connection(), in order: it
// sends what the script says, reads and checks the commands the script expects, pauses,
// splits its replies into pieces, stays silent or drops the connection. When its script ends
// the server closes that connection; connections beyond the scripts are closed at once.
// Everything runs on the server's own threads; the destructor (or stop()) ends them all, also
// when they wait or are silent.
//
//   ScriptedNntpServer server;
//   server.add_connection()
//       .greet()                                         // "200 ..." greeting
//       .expect("GROUP alt.test", "211 3 1 3 alt.test\r\n")
//       .chunk_size(1).chunk_delay(1ms)                  // later sends byte by byte
//       .expect_prefix("BODY ", "222 0 <a@b> body\r\nline\r\n.\r\n")
//       .expect("QUIT", "205 bye\r\n");
//   server.add_connection().hold();                      // a second connection: never greets
//   ... connect the client to 127.0.0.1:server.port() ...
//   EXPECT_TRUE(server.failures().empty());
//   EXPECT_EQ(server.commands(0), (std::vector<std::string>{"GROUP alt.test", ...}));
//
// CAPABILITIES where a script expects another command is answered with the capabilities
// set by capabilities() (by default a plain "VERSION 2" / "READER" list) and not recorded, so
// scripts need not know whether a client asks. A script that expects it gets it like any
// other command.
//
// compress() turns on COMPRESS DEFLATE from that step on: commands are inflated, replies
// deflated (raw deflate, flushed with every send); send_raw() still sends bytes as they are.
//
// Commands are matched and recorded without their line end ("\r\n" or "\n"); received()
// gives a connection's bytes exactly as they came. Scripts are best added before the client
// connects; a script added later serves the next connection that has none yet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qel::test {

class ConnectionScript {
 public:
  using Milliseconds = std::chrono::milliseconds;

  // Sends a greeting line.
  ConnectionScript& greet(std::string line = "200 qel scripted news server ready (posting ok)\r\n");
  // Sends bytes (deflated while compression is on).
  ConnectionScript& send(std::string bytes);
  // Sends bytes as they are, compression or not.
  ConnectionScript& send_raw(std::string bytes);
  // The reply to a CAPABILITIES no step expects, from here on.
  ConnectionScript& capabilities(std::string reply);
  // From here on the connection is compressed both ways.
  ConnectionScript& compress();
  // Sends what the generator returns, call after call, until it returns an empty string (for
  // replies too large to hold at once); raw: as they are, compression or not.
  ConnectionScript& send_generated(std::function<std::string()> next, bool raw = false);
  // Reads one command and checks it: equal to the text, beginning with the prefix, matching
  // the regular expression (POSIX extended, the whole line), or any command. Then sends the reply
  // (nothing when empty). A command that does not match is recorded in failures() and ends
  // the connection, as does a connection that closes while a command is expected.
  ConnectionScript& expect(std::string command, std::string reply = "");
  ConnectionScript& expect_prefix(std::string prefix, std::string reply = "");
  ConnectionScript& expect_regex(std::string pattern, std::string reply = "");
  ConnectionScript& expect_any(std::string reply = "");
  // Later sends go out in pieces of this many bytes (0: whole), each piece a send of its own
  // with TCP_NODELAY, separated by the chunk delay (none by default). With a delay of a
  // millisecond or more every piece reaches the client as a receive of its own.
  ConnectionScript& chunk_size(std::size_t bytes);
  ConnectionScript& chunk_delay(Milliseconds pause);
  // Pauses.
  ConnectionScript& delay(Milliseconds pause);
  // Closes the connection once this many more bytes were sent (in the middle of a send when
  // it falls there).
  ConnectionScript& drop_after(std::size_t bytes);
  // Closes the connection in order (the client reads the end of the stream).
  ConnectionScript& close();
  // Closes the connection abortively (the client sees "connection reset").
  ConnectionScript& reset();
  // Sends nothing more: reads and records commands until the client closes or the server
  // stops.
  ConnectionScript& hold();

  // What a responder answers to one command: the bytes, then whether the connection ends.
  struct Response {
    std::string bytes;
    bool close = false;
  };
  using Responder = std::function<Response(const std::string& command)>;
  // Answers every later command through the responder (called on the connection's thread, so
  // several connections may call it at once), until it says close or the client closes. For
  // clients whose commands may go to any of several connections.
  ConnectionScript& respond(Responder responder);

  // Builds a multi-line reply: the status line, each line dot-stuffed with "\r\n", then ".".
  static std::string multi_line(std::string_view status_line,
                                const std::vector<std::string>& lines);

 private:
  friend class ScriptedNntpServer;
  struct Step {
    enum class Kind {
      send,
      generate,
      expect_exact,
      expect_prefix,
      expect_regex,
      expect_any,
      chunk_size,
      chunk_delay,
      delay,
      drop_after,
      close,
      reset,
      hold,
      respond,
      send_raw,
      capabilities,
      compress
    };
    Kind kind;
    std::string text;   // bytes to send, or the command pattern
    std::string reply;  // for the expectations
    std::size_t number = 0;
    std::function<std::string()> generator;
    Responder responder = {};
  };
  ConnectionScript& add(Step step);
  std::vector<Step> steps_;
};

// One overview line: number, subject, poster, date, "<number@x>", no references, 9999 bytes
// and the line count.
std::string xover_line(int number, const std::string& subject, int lines = 500);
// An XOVER reply of those lines.
std::string overview(const std::vector<std::string>& lines);
// The default answer to CAPABILITIES, with more capability lines.
std::string capability_list(const std::vector<std::string>& extra = {});
// Raw deflate of the bytes (no header), flushed and not finished, as COMPRESS DEFLATE sends.
std::string raw_deflate(std::string_view bytes);
// zlib stream of the bytes, finished.
std::string zlib_compress(std::string_view bytes);
// The XFEATURE COMPRESS GZIP TERMINATOR form of an overview reply: the status line, the lines
// (each with CR LF, and the "." line when dot_inside) zlib-compressed, then ".\r\n".
std::string gzip_overview(const std::vector<std::string>& lines, bool dot_inside = true);
// The XZVER form: the status line, one yEnc block (=ybegin line=128 size=-1) of the zlib
// stream of the lines, dot-stuffed, and the "." line.
std::string xzver_overview(const std::vector<std::string>& lines);
// yEnc lines (no header or trailer) of the bytes, each ending in CR LF.
std::string yenc_lines(std::string_view bytes, std::size_t line_length = 128);

class ScriptedNntpServer {
 public:
  ScriptedNntpServer();
  ~ScriptedNntpServer();
  ScriptedNntpServer(const ScriptedNntpServer&) = delete;
  ScriptedNntpServer& operator=(const ScriptedNntpServer&) = delete;

  // The script of the next connection that has none.
  ConnectionScript& add_connection();

  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  std::string host() const { return "127.0.0.1"; }

  // Ends every connection and the listener; waits for the threads. Idempotent.
  void stop();
  // Lets one connection go now, whatever its script is at, as a server drops an idle client:
  // sends the farewell (if any), then shuts the connection down both ways.
  void drop(std::size_t connection, std::string_view farewell = {});

  // Connections accepted so far.
  std::size_t connections() const;
  // Waits until that many connections were accepted; false on time-out.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until that many connections have ended: dropped, or script done and the client gone
  // (a client that stays connected is given two seconds after the script's end).
  bool wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const;

  // Every command received, over all connections in the order they arrived.
  std::vector<std::string> commands() const;
  // The commands of one connection (0 = the first accepted).
  std::vector<std::string> commands(std::size_t connection) const;
  // The bytes one connection received, as they came.
  std::string received(std::size_t connection) const;
  // The bytes sent on one connection.
  std::size_t bytes_sent(std::size_t connection) const;
  // Mismatched or missing commands, one text each.
  std::vector<std::string> failures() const;

 private:
  struct Connection;
  void accept_loop();
  void serve(Connection& connection);
  bool wait_or_stop(std::chrono::milliseconds pause);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<ConnectionScript>> scripts_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::string> all_commands_;
  std::vector<std::string> failures_;
  std::size_t finished_ = 0;
  std::thread acceptor_;
};

}  // namespace qel::test
