#pragma once

#include "utils/numericize.hpp"

#include <cstddef>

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

}  // namespace velmora
