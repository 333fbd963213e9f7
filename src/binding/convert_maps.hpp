// Conversions of dicts, score maps, triple sequences and predicate filters.
#pragma once

#include "binding/convert.hpp"
#include "similarity/ancestor_score.hpp"
#include "similarity/phenomizer.hpp"
#include "utils/closure_table.hpp"

#include <vector>

namespace velmora::py {

// Any real number, with the interpreter's own float conversion (hooks,
// ints, bools; NaN and infinities kept).
double to_double(PyObject* value);

// dict of str -> real number.  Keys are held in `alive`: the float hooks may
// run Python code that drops them from the dict.
AncestorScoreMap to_ancestor_score_map(PyObject* obj, KeepAlive& alive);

// dict of str -> dict of str -> real number.
PairScoreMap to_pair_score_map(PyObject* obj, KeepAlive& alive);

// The members of a set of str as distinct ids of `pool` (label "PySet").
std::vector<TermId> intern_set(PyObject* set, TermPool& pool);

// dict of str -> dict of str -> set of str, converted in full.
ClosureTable to_closure_table(PyObject* obj);

// Checks a closure table in full, in the order a conversion would, without
// copying it.  Returns whether every key and member is an exact str, in which
// case the dict itself can answer byte-exact look-ups.
bool check_closure_table(PyObject* obj);

// A sequence (not a str) of 3-tuples of str, interned into `terms`.  The
// tuples of a custom sequence are held in `alive`, as it may hand out fresh
// ones whose strs the pool must not outlive.
std::vector<Triple> to_triples(PyObject* obj, TermPool& terms, KeepAlive& alive);

// None: absent; a set of str: present.
PredicateFilter to_predicate_filter(PyObject* obj);

}  // namespace velmora::py
