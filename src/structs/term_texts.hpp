// Storage for the term texts of one batch run.
//
// An Arena copies byte strings into large chunks, so thousands of short
// texts cost no allocation each and keep their addresses for the arena's
// life.  TermTexts is the frozen result of reading: the text of every TermId,
// shared read-only by all records of the run.
#pragma once

#include "utils/term_pool.hpp"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {

class Arena {
 public:
  Arena() = default;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A copy of `text` that lives as long as the arena (moves included).
  std::string_view copy(std::string_view text);

 private:
  static constexpr std::size_t kChunkSize = 64 * 1024;

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

struct TermTexts {
  Arena arena;                          // owns the bytes of `texts`
  std::vector<std::string_view> texts;  // indexed by TermId

  std::string_view text(TermId id) const { return texts[id]; }
};

}  // namespace velmora
