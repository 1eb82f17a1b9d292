#include "settings/group_names.h"

#include <string>

#include "platform/message_format.h"

namespace qel {

namespace {

// Length of the well-formed UTF-8 sequence at `at` (beyond ASCII), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string refused(std::string_view name, const char* why) {
  return "Invalid group name \"" + printableName(name) + "\": " + why;
}

}  // namespace

std::optional<std::string> group_name_problem(std::string_view name) {
  if (name.empty()) return refused(name, "a group needs a name");
  if (name.size() > kGroupNameMax)
    return refused(name, ("longer than " + std::to_string(kGroupNameMax) + " characters").c_str());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(name, i);
      if (length == 0) return refused(name, "not valid UTF-8");
      i += length;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return refused(name, "control characters are not allowed");
    if (c == ' ') return refused(name, "spaces are not allowed");
    // Wildmat characters and the list separator cannot be part of one group's name.
    if (std::string_view("!*,?[\\];").find(static_cast<char>(c)) != std::string_view::npos) {
      return refused(name, "the characters ; , ! * ? [ \\ ] are not allowed");
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace qel
