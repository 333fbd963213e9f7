/*
 * Scores two Python sets by their shared and total members. One pass over the arguments counts the
 * overlap directly; if that pass reports that not every member was an exact str, both sets are
 * converted to term lists, numbered and scored by id instead.
 */
#include "binding/convert.hpp"
#include "binding/set_view.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"
#include "similarity/jaccard.hpp"

namespace velmora::py {

PyObject* jaccard_similarity(PyObject*, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const Signature& sig = signatures::jaccard_similarity;
    BoundArguments bound = bind_arguments(sig, args, nargs, kwnames);
    std::uint64_t common = 0;
    bool exact = convert_arguments_and_intersect(
        bound, [&](PyObject*) { ++common; });
    if (exact) {
      // Distinct members are distinct texts: the sizes are the counts.
      const std::uint64_t all = static_cast<std::uint64_t>(
          PySet_GET_SIZE(bound[0]) + PySet_GET_SIZE(bound[1])) - common;
      // Sets of 3 and 4 members sharing 2 arrive here as common = 2 and all = 3 + 4 - 2 = 5.
      return new_float(jaccard_from_counts(common, all)).release();
    }
    // str subclasses may repeat a text: number the texts.
    auto set1 = to_term_list(bound[0]);
    auto set2 = to_term_list(bound[1]);
    NumericizedSets numbered = numericize_sets(set1, set2);
    double score = calculate_jaccard_similarity(numbered.first, numbered.second,
                                                numbered.ids.size());
    return new_float(score).release();
  });
}

}  // namespace velmora::py
