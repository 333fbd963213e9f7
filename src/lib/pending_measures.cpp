// Placeholders until the measures land.
#include "lib/functions.hpp"
namespace velmora::py {
// Each expansion ignores its arguments, raises NotImplementedError with the function's own name as
// the message, and returns nullptr to signal it.
#define PENDING(name) PyObject* name(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { PyErr_SetString(PyExc_NotImplementedError, #name); return nullptr; }
PENDING(mrca_and_score)
PENDING(get_intersection)
PENDING(semantic_jaccard_similarity)
PENDING(relationships_to_closure_table)
PENDING(phenomizer_score)
PENDING(max_information_content)
}
