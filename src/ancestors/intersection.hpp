// The members two id sets have in common.
#pragma once

#include "utils/numericize.hpp"

namespace velmora {

// Walks the smaller set (the first when sizes are equal) and keeps each
// member the other set holds; every common id appears once.
IdSet get_intersection_between_sets(const IdSet& set1, const IdSet& set2,
                                    std::size_t id_count);

}  // namespace velmora
