// A std::FILE* whose writes go to a function instead of a file. Code that writes formatted
// lines into a FILE* can then be handed one whose lines another object receives, checks and
// serialises. Unbuffered: every write call reaches the function at once.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

namespace qel {

struct HookFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using HookFile = std::unique_ptr<std::FILE, HookFileCloser>;

// The function must outlive the stream; null when the stream cannot be made.
HookFile open_hook_file(std::function<void(std::string_view)>* write);

}  // namespace qel
