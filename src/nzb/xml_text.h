// Small helpers for XML text: white space as XML defines it, and escaping for the writer.
#pragma once

#include <string>
#include <string_view>

namespace qel {

inline bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// Appends `text` so that it reads back as itself from element content or a double-quoted
// attribute: markup characters and tab, CR and LF as references (an attribute would turn the
// latter into spaces). Text XML can not carry at all is mended so the output stays
// well-formed: a byte that is not UTF-8 is taken as Latin-1, and control characters and
// U+FFFE/U+FFFF become U+FFFD.
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace qel
