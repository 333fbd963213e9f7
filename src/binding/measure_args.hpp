// The measure=, combine= and ic_source= keyword arguments of the index's
// methods, read into one MeasureChoice.
//
// measure: absent (kDefaultMeasure), or a str of kMeasureNames or
// "phenomizer" (resnik with funSimAvg).  combine: None (funSimAvg for a term-pair measure,
// nothing for a set-level one) or a str of kCombineNames; a set-level
// measure takes none, and "phenomizer" none but funSimAvg.  ic_source: None
// or "" (every set) or a set-id prefix that at least one set id of `index`
// starts with; jaccard takes none.  A wrong type is a TypeError, a wrong
// value a ValueError naming the argument and its valid choices.
#pragma once

#include "batch/measure_choice.hpp"
#include "batch/term_set_index.hpp"
#include "binding/ref.hpp"

namespace velmora::py {

// The measure of an absent measure= argument, for every method of the index
// but pairwise() and (as the module's DEFAULT_MEASURE) for the command: the
// one place to change it.  The likelihood ratio puts the most diagnoses
// first on published patients (benchmarks/results.md).  Macros, so that the
// methods' docstrings can name them.
#define VELMORA_DEFAULT_MEASURE "lr"
inline constexpr const char* kDefaultMeasure = VELMORA_DEFAULT_MEASURE;
// pairwise()'s, which compares sets with sets and needs a symmetric measure:
// the best symmetric one on the same patients, as velmora pairwise uses.
#define VELMORA_DEFAULT_PAIRWISE_MEASURE "rel"
inline constexpr const char* kDefaultPairwiseMeasure =
    VELMORA_DEFAULT_PAIRWISE_MEASURE;

// Reads the three arguments (borrowed; nullptr when absent) or throws
// PyErrorSet.
// `fallback` is the measure of an absent measure=.
MeasureChoice to_measure_choice(PyObject* measure, PyObject* combine,
                            PyObject* ic_source, const TermSetIndex& index,
                            const char* fallback = kDefaultMeasure);

// lr_settings=: None (absent) or a mapping from LrSettings' field names
// (unknown_frequency, floor, descendant_factor, relative_factor) to
// numbers; a TypeError or ValueError naming the culprit otherwise.
void apply_lr_settings(MeasureChoice& choice, PyObject* settings);

// The four arguments of a method that ranks by any measure, lr_settings=
// (borrowed; nullptr when absent) included: to_measure_choice, then
// apply_lr_settings.
MeasureChoice to_measure_choice(PyObject* measure, PyObject* combine,
                                PyObject* ic_source, PyObject* lr_settings,
                                const TermSetIndex& index);

}  // namespace velmora::py
