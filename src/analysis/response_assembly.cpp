#include "analysis/response_assembly.h"

#include <new>

namespace qel {

bool ChunkQueue::push(std::string_view data) {
  data = until_zero(data);
  if (data.empty()) return true;
  try {
    chunks_.push_back(Chunk{std::string(data), 0});
  } catch (const std::bad_alloc&) {
    clear();
    return false;
  }
  return true;
}

}  // namespace qel
