// The MIME header reader and boundary test fed arbitrary lines (LF separated), one state for
// all of them as across the articles of one entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decode/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = qel::mimeCreate();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string field;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    qel::mimeBoundaryLine(*state, line);
    qel::mimeHeaderLine(*state, line);
    (void)qel::mimeIsActive(*state);
    const std::string_view after = qel::readHeaderValue(line, field, *state);
    if (after.size() > line.size() || field.size() > qel::MimeState::kMaxValue) __builtin_trap();
  }
  if (state->boundary.size() > 2 + qel::MimeState::kMaxValue) __builtin_trap();
  qel::mimeDestroy(state);
  return 0;
}
