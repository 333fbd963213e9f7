// Parameter lists of the module's functions.
#pragma once

#include "binding/args.hpp"

namespace velmora::py::signatures {

// Names stand in positional order, and the functions read their bound arguments by that index:
// bound[0] is input_file, bound[1] is closure_file.
inline constexpr const char* kTwoFiles[] = {"input_file", "closure_file"};
inline constexpr const char* kTwoSets[] = {"set1", "set2"};
inline constexpr const char* kMap[] = {"map"};
// predicates comes last, as the one argument a caller may leave out.
inline constexpr const char* kClosureQuery[] = {"closure_table", "entity1",
                                                "entity2", "predicates"};
inline constexpr const char* kTriples[] = {"list_of_tuples"};
inline constexpr const char* kPairScores[] = {"map", "entity1", "entity2"};

// The two numbers are the length of the name array and how many leading arguments are required;
// equal numbers mean none is optional.
inline constexpr Signature run{"run", kTwoFiles, 2, 2};
inline constexpr Signature jaccard_similarity{"jaccard_similarity", kTwoSets, 2,
                                              2};
inline constexpr Signature mrca_and_score{"mrca_and_score", kMap, 1, 1};
inline constexpr Signature get_intersection{"get_intersection", kTwoSets, 2, 2};
// Four names, of which closure_table, entity1 and entity2 must be given.
inline constexpr Signature semantic_jaccard_similarity{
    "semantic_jaccard_similarity", kClosureQuery, 4, 3};
inline constexpr Signature relationships_to_closure_table{
    "relationships_to_closure_table", kTriples, 1, 1};
inline constexpr Signature phenomizer_score{"phenomizer_score", kPairScores, 3,
                                            3};
inline constexpr Signature max_information_content{"max_information_content",
                                                   kClosureQuery, 4, 3};

}  // namespace velmora::py::signatures
