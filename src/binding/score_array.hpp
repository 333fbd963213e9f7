// velmora.ScoreArray: a 1-D or 2-D array of float64 or float32 scores in
// native memory that the object owns, exposed through the buffer protocol,
// so numpy.asarray() and memoryview() read it in place, without a copy and
// without numpy being needed here.
#pragma once

#include "binding/ref.hpp"

#include <cstddef>

namespace velmora::py {

// A new 2-D array of `rows` x `columns` entries, or a 1-D one of `size`,
// doubles or, when `single`, floats.  The entries are left unset for the
// caller to fill before anyone else sees the array.
Ref new_score_matrix(std::size_t rows, std::size_t columns, bool single);
Ref new_score_vector(std::size_t size, bool single);

// The entries of an array made by new_score_array.
void* score_array_data(PyObject* array) noexcept;

// A new reference to the class, created on the first call.
Ref score_array_type();

}  // namespace velmora::py
