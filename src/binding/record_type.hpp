// The Python class TermSetPairwiseSimilarity: a read-only view of one record.
//
// The class is a heap type created the first time a record reaches Python
// and kept for the life of the process; the module does not bind it to a
// name.  It cannot be instantiated from Python (only through its static
// `new`), subclassed, or given attributes.
#pragma once

#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "structs/term_set_pairwise_similarity.hpp"

#include <vector>

namespace velmora::py {

// Moves `record` into a new instance; a fault if it cannot be built.
Ref new_record_object(TermSetPairwiseSimilarity&& record);

// A new list of new instances, record i moved into item i.
Ref records_to_list(std::vector<TermSetPairwiseSimilarity>&& records);

// A new list of `count` new instances, item i holding make(i), each record
// made once the one before is inside its instance.
template <typename Make>
Ref records_to_list(std::size_t count, Make&& make) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) raise_binding_fault("failed to build the result list");
  for (std::size_t i = 0; i < count; ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    new_record_object(make(i)).release());
  }
  return list;
}

}  // namespace velmora::py
