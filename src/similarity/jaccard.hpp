#pragma once

#include "utils/numericize.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// |a ∩ b| / |a ∪ b| over two id sets whose ids lie below `id_count`.
// Two empty sets give 0/0, a quiet NaN, on purpose.
double calculate_jaccard_similarity(const IdSet& a, const IdSet& b,
                                    std::size_t id_count);

// Jaccard from the two counts, the last step of every Jaccard measure.
inline double jaccard_from_counts(std::uint64_t intersection,
                                  std::uint64_t union_size) {
  return static_cast<double>(intersection) / static_cast<double>(union_size);
}

// Jaccard of `object` (distinct ids) and a subject of `subject_size` ids
// whose members are marked 1 in `in_subject`, indexed by id: one pass over
// `object`, for many objects against one subject.
inline double jaccard_against_marked(std::span<const TermId> object,
                                     const std::vector<std::uint8_t>& in_subject,
                                     std::uint64_t subject_size) {
  std::uint64_t shared = 0;
  for (TermId id : object) shared += in_subject[id];
  return jaccard_from_counts(shared, subject_size + object.size() - shared);
}

}  // namespace velmora
