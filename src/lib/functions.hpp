// The module's functions, all with the fast calling convention with keywords.
#pragma once

#include "binding/ref.hpp"

namespace velmora::py {

#define VELMORA_FASTCALL(name)                                          \
  PyObject* name(PyObject* module, PyObject* const* args, Py_ssize_t nargs, \
                 PyObject* kwnames)

VELMORA_FASTCALL(run);
VELMORA_FASTCALL(jaccard_similarity);
VELMORA_FASTCALL(mrca_and_score);
VELMORA_FASTCALL(get_intersection);
VELMORA_FASTCALL(semantic_jaccard_similarity);
VELMORA_FASTCALL(relationships_to_closure_table);
VELMORA_FASTCALL(phenomizer_score);
VELMORA_FASTCALL(max_information_content);

#undef VELMORA_FASTCALL

}  // namespace velmora::py
