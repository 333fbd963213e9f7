#include "structs/term_set_pairwise_similarity.hpp"

#include "utils/fault.hpp"

namespace velmora {

TermSetPairwiseSimilarity TermSetPairwiseSimilarity::new_() {
  TermSetPairwiseSimilarity record;
  record.subject_termset = std::make_shared<const TermIdList>();
  record.metric = std::string(kDefaultMetric);
  return record;
}

std::string_view TermSetPairwiseSimilarity::term_text(TermId id) const {
  if (!texts || id >= texts->texts.size()) {
    raise_fault("record refers to a term it holds no text for");
  }
  return texts->text(id);
}

}  // namespace velmora
