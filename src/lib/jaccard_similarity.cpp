#include "binding/convert.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"
#include "similarity/jaccard.hpp"

namespace velmora::py {

PyObject* jaccard_similarity(PyObject*, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const Signature& sig = signatures::jaccard_similarity;
    BoundArguments bound = bind_arguments(sig, args, nargs, kwnames);
    auto set1 = convert_argument("set1", [&] { return to_term_list(bound[0]); });
    auto set2 = convert_argument("set2", [&] { return to_term_list(bound[1]); });
    NumericizedSets numbered = numericize_sets(set1, set2);
    double score = calculate_jaccard_similarity(numbered.first, numbered.second,
                                                numbered.ids.size());
    return new_float(score).release();
  });
}

}  // namespace velmora::py
