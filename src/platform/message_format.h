// printf-style formatting of the program's messages, which are fixed C format texts.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// The formatted text; an empty text when the format cannot be applied.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an errno value ("No such file or directory").
std::string systemErrorText(int error);

// A name from outside (a server, an NZB, a PAR2 packet, an archive) as a log line may show it:
// control characters written as \xNN, so none can end the line or steer a terminal.
std::string printableName(std::string_view name);

}  // namespace qel
