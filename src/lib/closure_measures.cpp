// semantic_jaccard_similarity and max_information_content: both take a
// closure table, two terms and an optional predicate filter.
#include "binding/closure_view.hpp"
#include "binding/convert_maps.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"
#include "similarity/information_content.hpp"
#include "similarity/semantic_jaccard.hpp"

namespace velmora::py {
namespace {

// Converts the arguments in order and runs `measure` on whichever table
// form fits: the caller's dict read in place when it holds only exact strs
// (checking every element is then the whole cost of the table), else a full
// copy that settles str subclasses with equal texts.
template <typename Measure>
PyObject* closure_measure(const Signature& sig, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames,
                          Measure&& measure) {
  return guarded([&] {
    BoundArguments bound = bind_arguments(sig, args, nargs, kwnames);
    bool exact = convert_argument(
        "closure_table", [&] { return check_closure_table(bound[0]); });
    Term entity1 = convert_argument("entity1", [&] { return to_term(bound[1]); });
    Term entity2 = convert_argument("entity2", [&] { return to_term(bound[2]); });
    PredicateFilter predicates = convert_argument(
        "predicates", [&] { return to_predicate_filter(bound[3]); });
    double score;
    if (exact) {
      score = measure(ClosureTableView(bound[0]), entity1, entity2, predicates);
    } else {
      ClosureTable table = to_closure_table(bound[0]);
      score = measure(table, entity1, entity2, predicates);
    }
    return new_float(score).release();
  });
}

}  // namespace

PyObject* semantic_jaccard_similarity(PyObject*, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames) {
  return closure_measure(
      signatures::semantic_jaccard_similarity, args, nargs, kwnames,
      [](const auto& table, const Term& e1, const Term& e2,
         const PredicateFilter& filter) {
        return calculate_semantic_jaccard_similarity(table, e1, e2, filter);
      });
}

PyObject* max_information_content(PyObject*, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames) {
  return closure_measure(
      signatures::max_information_content, args, nargs, kwnames,
      [](const auto& table, const Term& e1, const Term& e2,
         const PredicateFilter& filter) {
        return calculate_max_information_content(table, e1, e2, filter);
      });
}

}  // namespace velmora::py
