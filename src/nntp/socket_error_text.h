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

}  // namespace qel
