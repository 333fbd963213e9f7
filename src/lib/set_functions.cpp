// get_intersection and relationships_to_closure_table.
#include "ancestors/intersection.hpp"
#include "binding/convert_maps.hpp"
#include "binding/results.hpp"
#include "binding/set_view.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"

namespace velmora::py {

// Builds the result during the intersecting pass when both sets hold exact strs; otherwise it
// starts over from the arguments and matches by text through shared ids.
PyObject* get_intersection(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return guarded([&] {
    BoundArguments bound =
        bind_arguments(signatures::get_intersection, args, nargs, kwnames);
    Ref result = check(PySet_New(nullptr));
    bool exact = convert_arguments_and_intersect(bound, [&](PyObject* member) {
      if (PySet_Add(result.get(), copy_str(member).get()) < 0) {
        raise_binding_fault("failed to build a result set");
      }
    });
    // Anything added before exact came back false is left behind: result still owns that set and
    // releases it on return.
    if (exact) return result.release();
    auto set1 = to_term_list(bound[0]);
    auto set2 = to_term_list(bound[1]);
    NumericizedSets numbered = numericize_sets(set1, set2);
    IdSet common = get_intersection_between_sets(
        numbered.first, numbered.second, numbered.ids.size());
    StrCache strs(numbered.ids);
    return new_term_set(common, strs).release();
  });
}

PyObject* relationships_to_closure_table(PyObject*, PyObject* const* args,
                                         Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    BoundArguments bound = bind_arguments(
        signatures::relationships_to_closure_table, args, nargs, kwnames);
    // Declared before terms, triples and table, so it is destroyed after them and what it holds
    // outlasts them.
    KeepAlive alive;
    TermPool terms;
    std::vector<Triple> triples = convert_argument(
        "list_of_tuples", [&] { return to_triples(bound[0], terms, alive); });
    // The triples must be converted first, since to_triples works on terms and this call moves the
    // pool away; terms is not read again afterwards.
    ClosureTable table =
        convert_list_of_tuples_to_hashmap(triples, std::move(terms));
    return new_closure_dict(table).release();
  });
}

}  // namespace velmora::py
