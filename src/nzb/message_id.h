// The texts of an NZB that go to a news server in a command line: a message-id (ARTICLE
// <id>) and a group name (GROUP name). One that could break the command line or that no
// server would take is refused here and never sent.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel {

// NNTP bounds a message-id at 250 bytes including its angle brackets.
inline constexpr std::size_t kMessageIdMax = 250;

// The message-id without surrounding white space and without one pair of angle brackets
// around it (NZBs are written both ways).
std::string_view bare_message_id(std::string_view text);

// nullptr when the bare id may be sent; otherwise why not ("contains a space").
const char* message_id_fault(std::string_view bare_id);

// nullptr when the group name may be sent; otherwise why not. `max` bounds its length.
const char* group_name_fault(std::string_view name, std::size_t max);

}  // namespace qel
