// Windows Sockets error numbers in words, for the "(%s)" of the connection's 799 and 494 to
// 497 texts.
#pragma once

#include <string>

#include "platform/bounded_text.h"

namespace qel {

// Short text of the calling thread's last socket error, e.g. "Connection refused. " (one
// sentence and a blank); "Unknown WSA Error Code %d" for a number the table does not know.
// Read it before anything else can change the last error. When long_text is given, it
// receives the long explanation, cut to its capacity.
std::string socket_error_text(BoundedText* long_text = nullptr);

// The same for a given error number.
std::string socket_error_text_for(int code, BoundedText* long_text = nullptr);

// The "(%s)" of an end-of-stream text: an orderly close sets no socket error, so the last
// error would only name a number that means nothing.
inline constexpr const char* kClosedByServer = "Connection closed by the server. ";
// The "(%s)" of a reply refused for its size: a line or a whole reply beyond what is taken.
inline constexpr const char* kReplyTooLong = "Reply too long, connection dropped. ";
// Our own error number, beyond the Windows Sockets range: compressed data from the server
// that does not inflate.
inline constexpr int kCompressedDataCorrupt = 20001;

}  // namespace qel
