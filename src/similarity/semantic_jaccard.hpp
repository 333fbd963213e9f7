// Jaccard index of the closure expansions of two terms.
#pragma once

#include "similarity/jaccard.hpp"
#include "utils/closure_table.hpp"

namespace velmora {

// `Table` is a ClosureTable or any view with the same for_each_* members.
template <typename Table>
double calculate_semantic_jaccard_similarity(const Table& closure_table,
                                             const Term& entity1,
                                             const Term& entity2,
                                             const PredicateFilter& predicates) {
  ExpandedPair expanded =
      expand_pair(closure_table, entity1, entity2, predicates);
  return calculate_jaccard_similarity(expanded.first, expanded.second,
                                      expanded.pool.size());
}

}  // namespace velmora
