// The batch comparison behind run(): the expansion of the set stored under
// "set1" against the expansion of every set of the association file.
#pragma once

#include "closures/expand_terms.hpp"
#include "structs/term_set_pairwise_similarity.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view kSubjectKey = "set1";

// Made one at a time, so that a caller can hand each record over (to a
// Python object) before the next exists: a batch's memory is then one copy
// of the records.  Faults, in this order: either file unreadable (the input
// file first), no "set1", a term of "set1" without a closure row (all in
// the constructor), then a term of another set without one (in record()).
class Set1Comparison {
 public:
  Set1Comparison(std::string_view input_file, std::string_view closure_file);

  // Number of sets, "set1" included.
  std::size_t size() const noexcept;

  // The record of the set in `slot`, in the file's order of first
  // appearance; call in slot order for run()'s fault order.
  TermSetPairwiseSimilarity record(std::size_t slot);

 private:
  struct Data;
  static std::shared_ptr<Data> read(std::string_view input_file,
                                    std::string_view closure_file);
  explicit Set1Comparison(std::shared_ptr<Data> data);

  std::shared_ptr<Data> data_;           // the records' source
  ClosureExpander expander_;              // over data_'s closure
  std::vector<std::uint8_t> in_subject_;  // by TermId
};

// Every record at once.
std::vector<TermSetPairwiseSimilarity> compare_set1(
    std::string_view input_file, std::string_view closure_file);

}  // namespace velmora
