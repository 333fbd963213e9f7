// Maps the terms of two sets to small integer ids, one per distinct text.
#pragma once

#include "utils/term_pool.hpp"

#include <span>
#include <vector>

namespace velmora {

// A set of distinct ids, all below the `id_count` of the pool they came from.
using IdSet = std::vector<TermId>;

struct NumericizedSets {
  IdSet first;
  IdSet second;
  TermPool ids;  // id -> term; one entry per distinct term of the union
};

// The members of `set1` take the ids 0 .. |set1|-1, the terms that only
// `set2` holds take the ids after them.  Repeated texts within one input
// count once.
NumericizedSets numericize_sets(std::span<const Term> set1,
                                std::span<const Term> set2);

}  // namespace velmora
