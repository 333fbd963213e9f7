// The two files of a batch comparison, read into one store of terms.
#pragma once

#include "closures/expand_terms.hpp"
#include "file_io/associations.hpp"
#include "utils/stop_token.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct BatchFiles {
  TermTexts texts;         // of both files
  AssociationMap sets;     // set id -> its own terms
  AssociationMap closure;  // term -> the terms it expands to
  std::string closure_file;  // the path as given, to name in faults
  // How often each member of `sets` occurs in its set, in [0, 1], by the
  // member's place in sets.members(); NaN where it is not known.  Empty when
  // no frequency file was read (every frequency unknown).
  std::vector<double> frequencies;
};

// Reads `input_file` completely, then `closure_file`.
BatchFiles read_batch_files(std::string_view input_file,
                            std::string_view closure_file,
                            const StopToken* stop = nullptr);

// Reads a frequency file (set_id,term,frequency rows, no header: what
// `velmora prepare` writes as frequencies.csv) into files.frequencies.  A
// row whose set does not hold its term, or whose frequency is not a decimal
// in [0, 1], is InvalidInput naming the file and line; a pair given twice
// keeps the larger value.
void read_frequencies(BatchFiles& files, std::string_view frequency_file,
                      const StopToken* stop = nullptr);

// The fault of a term that has no row in the closure file.
[[noreturn]] void raise_missing_term(std::string_view term,
                                     std::string_view closure_file);

// An expander over the closure of `files` whose missing terms are reported
// through raise_missing_term.  `files` must outlive it.
ClosureExpander make_expander(const BatchFiles& files);

}  // namespace velmora
