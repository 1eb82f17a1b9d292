/*
 * Builds the trim dialog's title, with an optional caption after a dash, and find's not-found
 * message.
 */
#include "trim/trim_texts.h"

namespace qel {

std::string trim_dialog_title(std::optional<std::string_view> caption) {
  std::string title(kTrimTitle);
  if (caption) title.append(" - ").append(*caption);
  return title;
}

std::string trim_not_found_text(std::string_view text) {
  return std::string(text) + " not found";
}

}  // namespace qel
