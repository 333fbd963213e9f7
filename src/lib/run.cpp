// run(input_file, closure_file): compares the expanded term set stored under
// "set1" in an association file with the expansion of every set in it.
#include "batch/comparison.hpp"
#include "binding/convert.hpp"
#include "binding/record_type.hpp"
#include "lib/functions.hpp"
#include "lib/signatures.hpp"

#include <cstddef>

namespace velmora::py {

PyObject* run(PyObject*, PyObject* const* args, Py_ssize_t nargs,
              PyObject* kwnames) {
  return guarded([&] {
    BoundArguments bound = bind_arguments(signatures::run, args, nargs, kwnames);
    // The views point into the argument strs, which outlive the call.
    const Term input_file =
        convert_argument("input_file", [&] { return to_term(bound[0]); });
    const Term closure_file =
        convert_argument("closure_file", [&] { return to_term(bound[1]); });
    Set1Comparison comparison(input_file.text, closure_file.text);
    return records_to_list(comparison.size(), [&](std::size_t slot) {
             return comparison.record(slot);
           }).release();
  });
}

}  // namespace velmora::py
