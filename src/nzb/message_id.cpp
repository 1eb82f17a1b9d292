#include "nzb/message_id.h"

#include "nzb/xml_text.h"

namespace qel {

namespace {

// The first reason a byte of `text` can not go into a command line, or nullptr.
const char* byte_fault(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > ' ' && c != 0x7f) continue;
    if (c == ' ' || c == '\t') return "contains white space";
    if (c == '\r' || c == '\n') return "contains a line break";
    if (c == 0) return "contains a NUL byte";
    return "contains a control character";
  }
  return nullptr;
}

}  // namespace

std::string_view bare_message_id(std::string_view text) {
  text = trim_xml_space(text);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

const char* message_id_fault(std::string_view bare_id) {
  if (bare_id.empty()) return "is empty";
  if (bare_id.size() + 2 > kMessageIdMax) return "is longer than 250 bytes with its brackets";
  // One pass over the bytes: this runs for every segment of a large NZB.
  for (const char ch : bare_id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > ' ' && c < 0x7f && c != '<' && c != '>') continue;
    if (c == '<' || c == '>') return "contains '<' or '>'";
    // Message-ids are printable ASCII; any other byte could not be written back unchanged.
    if (c >= 0x80) return "contains a byte that is not ASCII";
    return byte_fault(std::string_view(&ch, 1));
  }
  return nullptr;
}

const char* group_name_fault(std::string_view name, std::size_t max) {
  if (name.empty()) return "is empty";
  if (name.size() > max) return "is too long";
  return byte_fault(name);
}

}  // namespace qel
