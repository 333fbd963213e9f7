// Storage for the term texts of one batch run.
//
// An Arena copies byte strings into large chunks, so thousands of short
// texts cost no allocation each and keep their addresses for the arena's
// life.  TermTexts is the result of reading: the text of every TermId, shared
// read-only by all records of a batch.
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

// The texts of a batch: the bytes live in `arena`, `pool` maps ids to them
// (and, unless the index was dropped, texts back to ids).
struct TermTexts {
  Arena arena;
  TermPool pool;

  std::string_view text(TermId id) const { return pool.text(id); }
  std::size_t size() const noexcept { return pool.size(); }
  // The id of `text`, or kNoTerm.  Not after drop_index().
  TermId find(std::string_view text) const {
    return pool.find({text, hash_text(text)});
  }
};

}  // namespace velmora
