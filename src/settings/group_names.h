// What a newsgroup name typed by hand may hold before it reaches a GROUP command: the
// characters a group name can have, and none that would end or split the command line or the
// stored list (";" separates the list's rows).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// Longest name a GROUP command line of 512 bytes can carry.
inline constexpr std::size_t kGroupNameMax = 497;

// Nothing when `name` can be a group's name; otherwise the message for the user, naming the
// group (control characters shown as \xNN) and what is wrong with it.
std::optional<std::string> group_name_problem(std::string_view name);

}  // namespace qel
