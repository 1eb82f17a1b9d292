// printf-style appending to a status text, for the analysis messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/bounded_text.h"

namespace qel {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
append_message(BoundedText& text, const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n <= 0) return;
  const std::size_t size = static_cast<std::size_t>(n) < sizeof buf ? n : sizeof buf - 1;
  text.append(std::string_view(buf, size));
}

}  // namespace qel
