// uuencode: begin lines and data lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "decode/file_io.h"

namespace qel {

// Decodes the four characters of one group, (c - 32) modulo 64 each, and writes the first
// count (at most 3) of its bytes.
void uuDecodeGroup(const char* group, BufferedWriter& out, int count);

// Whether the line is a uuencode begin line: "begin " and, read as "begin %lo %s", an octal
// mode and a word. nameStart receives where the name starts (after the mode and its blanks).
bool isUuBeginLine(std::string_view line, std::size_t* nameStart = nullptr);

// Decodes one data line into out. A line whose count is 0, or that has fewer characters after
// the count character than the count, is ignored (false). Characters its groups need beyond
// the end of the line count as blanks (0).
bool uuDecodeLine(std::string_view line, BufferedWriter& out);

}  // namespace qel
