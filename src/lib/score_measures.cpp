// mrca_and_score and phenomizer_score: measures over caller-supplied scores.
#include "binding/convert_maps.hpp"
#include "binding/results.hpp"
#include "binding/score_view.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"

namespace velmora::py {
namespace {

// A set of str as exact strs with distinct texts, ready to look up in a
// dict whose keys are exact strs.
struct LookupKeys {
  std::vector<PyObject*> keys;  // borrowed from the set or from `made`
  std::vector<Ref> made;        // exact copies of str subclass members
};

LookupKeys lookup_keys(PyObject* set) {
  LookupKeys out;
  if (PySet_Check(set)) out.keys.reserve(static_cast<std::size_t>(PySet_GET_SIZE(set)));
  TermPool seen;
  const bool exact = read_str_set(set, [&](StrMember member) {
    out.keys.push_back(member.obj);
  });
  if (exact) return out;  // distinct exact strs are distinct texts
  // The first member of each text, as an exact str.
  std::vector<PyObject*> members = std::move(out.keys);
  out.keys.clear();
  for (PyObject* member : members) {
    const StrMember checked{member};
    if (!seen.intern(checked.term()).second) continue;
    if (checked.exact()) {
      out.keys.push_back(member);
    } else {
      out.made.push_back(copy_str(member));
      out.keys.push_back(out.made.back().get());
    }
  }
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
    auto ids1 = convert_argument(
        "entity1", [&] { return intern_set(bound[1], map.terms); });
    auto ids2 = convert_argument(
        "entity2", [&] { return intern_set(bound[2], map.terms); });
    return new_float(calculate_phenomizer_score(map, ids1, ids2)).release();
  });
}

}  // namespace velmora::py
