/*
 * Sends LIST ACTIVE with a checked wildmat, reads the status line and then the text block through
 * the session, and turns each line into an ActiveGroup. Lines that do not parse are skipped rather
 * than failing the whole list; a failed transfer closes the session.
 */
#include "nntp/list_active.h"

#include <charconv>

namespace qel {

namespace {

// Cap on the status and error texts kept here.
constexpr std::size_t kStatusReply = 512;

// Skips blanks and tabs, returns the run up to the next one and leaves `rest` just after it; e.g.
// "  a b" gives "a" and leaves " b". Empty once nothing but blanks remains.
std::string_view next_field(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // find_first_of gives npos for the last field, which min turns into the end of `rest`.
  const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

// The whole text must be the number: empty text, trailing characters or a value beyond int64 fail.
bool parse_number(std::string_view text, std::int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool storable_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxListedGroupName) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Blanks, control bytes, DEL and ';' are refused; bytes above 0x7f pass.
    if (u < 0x21 || u == 0x7f || c == ';') return false;
  }
  return true;
}

// A wildmat goes on the command line as it is: no blanks or line ends that would change the
// command or start another.
bool sendable_wildmat(std::string_view wildmat) {
  for (const char c : wildmat) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return wildmat.size() <= 400;
}

}  // namespace

bool parse_active_line(std::string_view line, ActiveGroup& group) {
  std::string_view rest = line;
  const std::string_view name = next_field(rest);
  const std::string_view last = next_field(rest);
  const std::string_view first = next_field(rest);
  const std::string_view flag = next_field(rest);
  // A line with fewer than four fields leaves `flag` empty; fields after the fourth are ignored.
  if (!storable_name(name) || flag.empty()) return false;
  std::int64_t last_number = 0;
  std::int64_t first_number = 0;
  if (!parse_number(last, last_number) || !parse_number(first, first_number)) return false;
  group.name.assign(name);
  group.last = last_number;
  group.first = first_number;
  // The flag is kept to at most 16 characters.
  group.flag.assign(flag.substr(0, 16));
  return true;
}

bool list_active(NntpSession& session, std::string_view wildmat, std::vector<ActiveGroup>& groups,
                 BoundedText& reply) {
  groups.clear();
  if (!sendable_wildmat(wildmat)) {
    reply.assign("501 A group pattern must not contain blanks or control characters\r\n");
    return false;
  }
  std::string command = "LIST ACTIVE";
  if (!wildmat.empty()) {
    command += ' ';
    command += wildmat;
  }
  command += "\r\n";
  BoundedText status(kStatusReply);
  if (send_command(session, command, status) < 0 || !status.view().starts_with("215")) {
    reply.assign(status.view());
    return false;
  }
  BoundedText error(kStatusReply);
  TextLines lines;
  read_text_response(session, lines, error);
  // A non-empty error is the only sign of a failed transfer.
  if (!error.empty()) {
    // Cut short, too long or cancelled: the stream is at an unknown place.
    session.close();
    reply.assign(error.view());
    return false;
  }
  groups.reserve(lines.size());
  ActiveGroup group;
  for (const std::string_view line : lines) {
    // A rejected line leaves `group` untouched, so only parsed lines are pushed.
    if (parse_active_line(line, group)) groups.push_back(group);
  }
  reply.assign(status.view());
  return true;
}

}  // namespace qel
