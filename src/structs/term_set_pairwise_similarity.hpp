// The result record of one comparison between a subject term set and an
// object term set.
//
// Terms are held as TermIds into a TermTexts that all records of one run
// share, and the subject set (the same for every record of a run) is shared
// too.  Both are immutable once records exist, so copying a record gives a
// copy that is independent of its source in every observable way, without
// duplicating the shared texts.
#pragma once

#include "structs/term_texts.hpp"
#include "utils/term_pool.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using TermIdList = std::vector<TermId>;

inline constexpr std::string_view kDefaultMetric = "SWO:0000243";

struct TermSetPairwiseSimilarity {
  // Texts behind `set_id` and every TermId below; null while all are empty.
  std::shared_ptr<const TermTexts> texts;

  std::string_view set_id;  // points into `texts`, or empty
  std::shared_ptr<const TermIdList> subject_termset;
  TermIdList object_termset;
  TermIdList subject_best_matches;
  TermIdList object_best_matches;
  double average_score = 0.0;
  double best_score = 0.0;
  std::string metric;

  // A record with empty texts and sets, zero scores and the default metric.
  static TermSetPairwiseSimilarity new_();

  // The text of a term of this record; faults if the record has no texts.
  std::string_view term_text(TermId id) const;
};

}  // namespace velmora
