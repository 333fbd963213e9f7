#include "utils/numericize.hpp"

namespace velmora {

NumericizedSets numericize_sets(std::span<const Term> set1,
                                std::span<const Term> set2) {
  NumericizedSets out;
  out.ids.reserve(set1.size() + set2.size());
  out.first.reserve(set1.size());
  for (const Term& term : set1) {
    auto [id, added] = out.ids.intern(term);
    if (added) out.first.push_back(id);
  }
  // A term of set2 that set1 also holds already has an id; remember which of
  // those set2 has claimed so a repeated text is listed once.
  const std::size_t shared_limit = out.ids.size();
  std::vector<bool> claimed(shared_limit);
  out.second.reserve(set2.size());
  for (const Term& term : set2) {
    auto [id, added] = out.ids.intern(term);
    if (added) {
      out.second.push_back(id);
    } else if (id < shared_limit && !claimed[id]) {
      claimed[id] = true;
      out.second.push_back(id);
    }
  }
  return out;
}

}  // namespace velmora
