// What a directory written by `velmora prepare` adds to TermSetIndex: term
// and set names, synonyms, retired ids and the versions it was built from.
// That is Python-side work (reading small tables, matching names), done by
// the package's pure-Python modules (python/velmora), which hand their
// functions over at import; these methods forward to them with the index as
// first argument.  The core itself imports no Python module.
#pragma once

#include "binding/ref.hpp"

namespace velmora::py {

// classmethod from_dir(directory): velmora._index_dir.from_dir(cls, d).
PyObject* index_from_dir(PyObject* type, PyObject* directory);
// name(set_id), term_name(term), normalize(terms, *, on_unknown='error').
PyObject* index_name(PyObject* self, PyObject* set_id);
PyObject* index_term_name(PyObject* self, PyObject* term);
PyObject* index_ontology(PyObject* self, PyObject*);
// TermSetIndex.prepare, velmora._prepare.prepare (a class method).
PyObject* index_prepare(PyObject* type, PyObject* args, PyObject* kwargs);
// velmora._enrichment's set_terms, sets_with and tests, with the index
// as first argument.
PyObject* index_set_terms_public(PyObject* self, PyObject* args,
                                 PyObject* kwargs);
PyObject* index_sets_with(PyObject* self, PyObject* term);
PyObject* index_enriched_terms(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* index_enriched_sets(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* index_normalize(PyObject* self, PyObject* args, PyObject* kwargs);
// index.explain(...): velmora._explain.explain(index, ...).
PyObject* index_explain(PyObject* self, PyObject* args, PyObject* kwargs);

// _install_helpers(helpers): keeps the dict {name: callable} the methods
// below call; the package calls it once at import.
PyObject* install_helpers(PyObject* module, PyObject* helpers);

// velmora.read_phenopackets(paths): {phenopacket id: observed term ids} of
// Phenopacket v2 JSON files or directories of them.
PyObject* read_phenopackets(PyObject* module, PyObject* args, PyObject* kwargs);

// repr() of an index with directory data: the helper's text, or a null Ref
// when the index has none (the caller then writes its own).
Ref dir_repr(PyObject* self, PyObject* dir);

// The id normalize() reads `term` as (a str), or a null Ref when it reads
// as none (or only the compiled module is installed).
Ref normalized_term(PyObject* self, PyObject* term);

// Sets the KeyError of a profile term `term` that is not a term of the
// index; `position` (or -1) is the profile's place in rank_many's input and
// `profile_id` (or nullptr) its key there.  The helper adds what the
// directory knows (the replacement of a retired id, close ids); without the
// helper the error names the term and the profile only.  `excluded`: the
// term is one of the profile's excluded terms.
void set_unknown_term(PyObject* self, PyObject* term, Py_ssize_t position,
                      PyObject* profile_id, bool excluded = false);

}  // namespace velmora::py
