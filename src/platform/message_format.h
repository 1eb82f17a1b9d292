// printf-style formatting of the program's messages, which are fixed C format texts.
#pragma once

#include <string>

namespace qel {

// The formatted text; an empty text when the format cannot be applied.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an errno value ("No such file or directory").
std::string systemErrorText(int error);

}  // namespace qel
