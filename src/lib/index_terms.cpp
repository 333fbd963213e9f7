// What the index holds of its sets' terms, for the enrichment tests and the
// ontology's information content (velmora._enrichment, .terms): each
// set's own terms, the number of sets holding each term, and the terms a
// profile shares with every set.
#include "batch/hypergeometric.hpp"
#include "binding/convert.hpp"
#include "lib/index_object.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::py {
namespace {

// The new list's slots are null, so the caller must fill every one before any Python code can see
// the list.
Ref new_size_list(std::size_t count) {
  return check(PyList_New(static_cast<Py_ssize_t>(count)));
}

// PyList_SET_ITEM takes over the reference, hence the release(). It drops no earlier item, so each
// slot may be set once only.
void set_size_item(const Ref& list, std::size_t i, std::size_t value) {
  PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                  check(PyLong_FromSize_t(value)).release());
}

}  // namespace

const char* const kSetTermsDoc =
    "_set_terms($self, /)\n--\n\n"
    "Each set's own terms (a tuple, in file order), in set_ids() order.";

const char* const kTermCountsDoc =
    "_term_counts($self, /)\n--\n\n"
    "{term: the number of sets whose expansion holds it} for every term of\n"
    "terms() and every other term some expansion holds (an ancestor that\n"
    "has no closure row of its own).";

const char* const kSharedCountsDoc =
    "_shared_counts($self, terms, /)\n--\n\n"
    "For each set, in set_ids() order, the number of terms its expansion\n"
    "shares with the expansion of the profile `terms`.";

// Builds new strs for each tuple, with the terms as set_terms() gives them: these are the set's
// own terms, without the ancestors that its expansion adds.
PyObject* index_set_terms(PyObject* self, PyObject*) {
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    Ref list = new_size_list(index.size());
    for (std::size_t set = 0; set < index.size(); ++set) {
      const std::span<const TermId> terms = index.set_terms(set);
      Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(terms.size())));
      for (std::size_t i = 0; i < terms.size(); ++i) {
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i),
                         new_str(index.term_text(terms[i])).release());
      }
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(set),
                      tuple.release());
    }
    return list.release();
  });
}

PyObject* index_term_counts(PyObject* self, PyObject*) {
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    // Term ids index the index's table of texts, so a flag per text covers closure terms and
    // ancestors alike.
    std::vector<std::uint8_t> wanted(index.texts().size(), 0);
    for (TermId term : index.terms()) wanted[term] = 1;
    Ref counts = check(PyDict_New());
    for (std::size_t id = 0; id < wanted.size(); ++id) {
      const TermId term = static_cast<TermId>(id);
      const std::size_t held = index.sets_holding(term);
      // Keeps a closure term even at a count of 0 and any other term when some set holds it. For
      // example, a closure term in no set gives 0, an ancestor without a row that 3 sets hold
      // gives 3, and an id that is neither is left out.
      if (!wanted[id] && held == 0) continue;
      Ref key = new_str(index.term_text(term));
      Ref value = check(PyLong_FromSize_t(held));
      // PyDict_SetItem takes references of its own, so `key` and `value` still drop theirs at the
      // end of the turn.
      if (PyDict_SetItem(counts.get(), key.get(), value.get()) < 0) {
        throw PyErrorSet{};
      }
    }
    return counts.release();
  });
}

const char* const kExpandDoc =
    "_expand($self, terms, /)\n--\n\n"
    "The expansion of the profile `terms` (the union of their closure\n"
    "rows), in the order the files first name its terms.";

// Marks the closure row of each profile term and then walks the flags by id. That removes
// ancestors shared by several terms and makes the order independent of the profile's: rows {1, 4}
// and {0, 4} give ids 0, 1, 4.
PyObject* index_expand(PyObject* self, PyObject* terms) {
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    const std::vector<TermId> profile = profile_argument(self, terms);
    std::vector<std::uint8_t> held(index.texts().size(), 0);
    for (TermId term : profile) {
      for (TermId ancestor : index.closure_row(term)) held[ancestor] = 1;
    }
    Ref list = check(PyList_New(0));
    for (std::size_t id = 0; id < held.size(); ++id) {
      if (!held[id]) continue;
      const TermId term = static_cast<TermId>(id);
      // PyList_Append adds its own reference, unlike PyList_SET_ITEM, so the temporary str is
      // dropped here without being lost from the list.
      if (PyList_Append(list.get(), new_str(index.term_text(term)).get()) < 0) {
        throw PyErrorSet{};
      }
    }
    return list.release();
  });
}

const char* const kSetPvaluesDoc =
    "_set_pvalues($self, terms, /)\n--\n\n"
    "For each set, in set_ids() order, (shared terms, the hypergeometric\n"
    "P(X >= shared)) of its expansion against the profile's, among the\n"
    "index's terms.";

// Computes the counts and p-values into native vectors inside the interruptible part, and makes
// the Python tuples after it.
PyObject* index_set_pvalues(PyObject* self, PyObject* terms) {
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    const std::vector<TermId> profile = profile_argument(self, terms);
    std::vector<std::uint32_t> shared;
    std::vector<double> pvalues;
    interruptible([&](const StopToken& stop) {
      shared = index.shared_counts(profile, &stop);
      // The profile's expansion is the draw in the test and is the same for every set, so its size
      // is taken once.
      const std::uint64_t drawn = index.expansion_size(profile);
      pvalues.resize(shared.size());
      for (std::size_t set = 0; set < shared.size(); ++set) {
        // The chance of at least `shared` common terms when `drawn` terms are picked from all of
        // the index's terms. With 10 terms, a set of 3, 4 drawn and 2 shared it is (3 * 21 + 1 *
        // 7) / 210 = 1/3.
        pvalues[set] = hypergeometric_tail(
            shared[set], index.term_count(), index.set_expansion(set).size(),
            drawn);
      }
    });
    Ref list = new_size_list(shared.size());
    for (std::size_t set = 0; set < shared.size(); ++set) {
      Ref pair = check(PyTuple_New(2));
      PyTuple_SET_ITEM(pair.get(), 0, check(PyLong_FromSize_t(shared[set])).release());
      PyTuple_SET_ITEM(pair.get(), 1, new_float(pvalues[set]).release());
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(set), pair.release());
    }
    return list.release();
  });
}

// Gets the counts the same way as index_set_pvalues() but without the test. An unknown term raises
// KeyError before the counting starts.
PyObject* index_shared_counts(PyObject* self, PyObject* terms) {
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    const std::vector<TermId> profile = profile_argument(self, terms);
    std::vector<std::uint32_t> shared;
    interruptible([&](const StopToken& stop) {
      shared = index.shared_counts(profile, &stop);
    });
    Ref list = new_size_list(shared.size());
    for (std::size_t set = 0; set < shared.size(); ++set) {
      set_size_item(list, set, shared[set]);
    }
    return list.release();
  });
}

}  // namespace velmora::py
