/*
 * Resolves what a record only refers to: the members of a set view, expanded through its closure
 * if it has one, and term texts.
 */
#include "structs/term_set_pairwise_similarity.hpp"

#include "structs/association_map.hpp"
#include "utils/fault.hpp"

namespace velmora {

TermIdList TermSetView::members() const {
  if (closure == nullptr) return TermIdList(terms.begin(), terms.end());
  TermIdList out;
  for (TermId term : terms) {
    const std::size_t slot = closure->find(term);
    if (slot == AssociationMap::npos) raise_missing_value();
    const std::span<const TermId> row = closure->values(slot);
    out.insert(out.end(), row.begin(), row.end());
  }
  // Closure rows of different terms may overlap, so {1, 2} and {2, 3} must shrink to {1, 2, 3}.
  sort_unique(out);
  return out;
}

std::string_view TermSetPairwiseSimilarity::term_text(TermId id) const {
  if (!source || id >= source->texts().size()) {
    raise_fault("record refers to a term it holds no text for");
  }
  return source->texts().text(id);
}

}  // namespace velmora
