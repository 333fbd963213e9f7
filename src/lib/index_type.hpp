// The Python class velmora.TermSetIndex over the core's TermSetIndex.
#pragma once

#include "binding/ref.hpp"

namespace velmora::py {

// A new reference to the class, created on the first call and kept for the
// life of the process.
Ref term_set_index_type();

}  // namespace velmora::py
