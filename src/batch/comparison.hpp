// The batch comparison behind run(): the expansion of the set stored under
// "set1" against the expansion of every set of the association file.
#pragma once

#include "structs/term_set_pairwise_similarity.hpp"

#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view kSubjectKey = "set1";

// One record per set of `input_file`, in the file's order of first
// appearance; "set1" itself included.  Faults, in this order: either file
// unreadable (the input file first), no "set1", a term of "set1" without a
// closure row, then a term of another set without one.
std::vector<TermSetPairwiseSimilarity> compare_set1(
    std::string_view input_file, std::string_view closure_file);

}  // namespace velmora
