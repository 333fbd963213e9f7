#include "similarity/jaccard.hpp"

#include <vector>

namespace velmora {

double calculate_jaccard_similarity(const IdSet& a, const IdSet& b,
                                    std::size_t id_count) {
  const IdSet& walked = a.size() <= b.size() ? a : b;
  const IdSet& probed = a.size() <= b.size() ? b : a;
  // Ids are dense, so a bitmap stands in for the probed set's hash table.
  std::vector<bool> in_probed(id_count);
  for (TermId id : probed) in_probed[id] = true;
  std::uint64_t intersection = 0;
  for (TermId id : walked) intersection += in_probed[id];
  const std::uint64_t union_size =
      probed.size() + (walked.size() - intersection);
  return jaccard_from_counts(intersection, union_size);
}

}  // namespace velmora
