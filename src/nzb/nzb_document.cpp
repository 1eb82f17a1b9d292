#include "nzb/nzb_document.h"

namespace qel {

std::optional<std::string> NzbDocument::meta_value(std::string_view type) const {
  for (const auto& [t, value] : meta) {
    if (t == type) return value;
  }
  return std::nullopt;
}

}  // namespace qel
