#include "structs/term_texts.hpp"

#include <cstring>

namespace velmora {

std::string_view Arena::copy(std::string_view text) {
  const std::size_t size = text.size();
  if (size == 0) return {};
  if (size > kChunkSize / 4) {
    // A long text gets a chunk of its own; the current chunk stays open.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    std::memcpy(chunks_.back().get(), text.data(), size);
    return {chunks_.back().get(), size};
  }
  if (size > left_) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
    cursor_ = chunks_.back().get();
    left_ = kChunkSize;
  }
  char* out = cursor_;
  std::memcpy(out, text.data(), size);
  cursor_ += size;
  left_ -= size;
  return {out, size};
}

}  // namespace velmora
