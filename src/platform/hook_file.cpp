#include "platform/hook_file.h"

#include <sys/types.h>

#include <cstdio>

namespace qel {
namespace {

using Write = std::function<void(std::string_view)>;

#if defined(__GLIBC__) || defined(__linux__)
ssize_t hook_write(void* cookie, const char* data, std::size_t size) {
  (*static_cast<Write*>(cookie))(std::string_view(data, size));
  return static_cast<ssize_t>(size);
}
#else
int hook_write(void* cookie, const char* data, int size) {
  (*static_cast<Write*>(cookie))(std::string_view(data, static_cast<std::size_t>(size)));
  return size;
}
#endif

}  // namespace

HookFile open_hook_file(Write* write) {
#if defined(__GLIBC__) || defined(__linux__)
  cookie_io_functions_t functions{};
  functions.write = hook_write;
  HookFile file(fopencookie(write, "w", functions));
#else
  HookFile file(funopen(write, nullptr, hook_write, nullptr, nullptr));
#endif
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

}  // namespace qel
