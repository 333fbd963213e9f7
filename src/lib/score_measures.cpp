// mrca_and_score and phenomizer_score: measures over caller-supplied scores.
#include "binding/convert_maps.hpp"
#include "binding/results.hpp"
#include "lib/functions.hpp"
#include "binding/dict_walk.hpp"
#include "binding/score_view.hpp"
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

// A set of str as exact strs with distinct texts, ready to look up in a
// dict whose keys are exact strs.
struct LookupKeys {
  std::vector<PyObject*> keys;  // borrowed from the set or from `made`
  std::vector<Ref> made;        // exact copies of str subclass members
};

LookupKeys lookup_keys(PyObject* set) {
  std::vector<Term> terms = to_term_list(set);
  LookupKeys out;
  out.keys.reserve(terms.size());
  TermPool seen;
  bool exact = true;
  for_each_set_member(set, [&](PyObject* member, Py_hash_t) {
    exact &= PyUnicode_CheckExact(member) != 0;
  });
  std::size_t i = 0;
  for_each_set_member(set, [&](PyObject* member, Py_hash_t) {
    const Term& term = terms[i++];
    if (exact) {
      out.keys.push_back(member);
      return;
    }
    if (!seen.intern(term).second) return;  // equal text met before
    if (PyUnicode_CheckExact(member)) {
      out.keys.push_back(member);
    } else {
      out.made.push_back(new_str(term.text));
      out.keys.push_back(out.made.back().get());
    }
  });
  return out;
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
    if (is_plain_pair_score_map(bound[0])) {
      // Nothing in the map can fail or run code: read it in place.
      auto set1 = convert_argument("entity1", [&] { return lookup_keys(bound[1]); });
      auto set2 = convert_argument("entity2", [&] { return lookup_keys(bound[2]); });
      double score = calculate_phenomizer_score(PairScoreView(bound[0]),
                                                set1.keys, set2.keys);
      return new_float(score).release();
    }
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
