// mrca_and_score and phenomizer_score: measures over caller-supplied scores.
#include "binding/convert_maps.hpp"
#include "binding/results.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"

namespace velmora::py {
namespace {

// A set's members as distinct ids of `pool`.
std::vector<TermId> intern_terms(const std::vector<Term>& terms,
                                 TermPool& pool) {
  std::vector<TermId> ids;
  ids.reserve(terms.size());
  for (const Term& term : terms) ids.push_back(pool.intern(term).first);
  sort_unique(ids);
  return ids;
}

}  // namespace

PyObject* mrca_and_score(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guarded([&] {
    BoundArguments bound =
        bind_arguments(signatures::mrca_and_score, args, nargs, kwnames);
    KeepAlive alive;
    AncestorScoreMap map = convert_argument(
        "map", [&] { return to_ancestor_score_map(bound[0], alive); });
    auto [term, score] = get_most_recent_common_ancestor_with_score(map);
    return new_term_score_tuple(term.text, score).release();
  });
}

PyObject* phenomizer_score(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return guarded([&] {
    BoundArguments bound =
        bind_arguments(signatures::phenomizer_score, args, nargs, kwnames);
    KeepAlive alive;
    PairScoreMap map =
        convert_argument("map", [&] { return to_pair_score_map(bound[0], alive); });
    auto set1 = convert_argument("entity1", [&] { return to_term_list(bound[1]); });
    auto set2 = convert_argument("entity2", [&] { return to_term_list(bound[2]); });
    std::vector<TermId> ids1 = intern_terms(set1, map.terms);
    std::vector<TermId> ids2 = intern_terms(set2, map.terms);
    return new_float(calculate_phenomizer_score(map, ids1, ids2)).release();
  });
}

}  // namespace velmora::py
