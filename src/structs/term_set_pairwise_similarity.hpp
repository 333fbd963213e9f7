// The result record of one comparison between a subject term set and an
// object term set.
//
// A record holds no term data of its own: its set id and term sets point
// into data that all records of one batch share (the texts, the sets read
// from the files, the closure), which `texts` keeps alive.  That data is
// immutable once records exist, so copying a record gives a copy that is
// independent of its source in every observable way without duplicating
// anything.
#pragma once

#include "structs/term_texts.hpp"
#include "utils/term_pool.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using TermIdList = std::vector<TermId>;

class AssociationMap;

inline constexpr std::string_view kDefaultMetric = "SWO:0000243";

// A term set held elsewhere: `terms` itself, or, when `closure` is set, the
// expansion of `terms` through that one-level closure map (every term must
// be a key of it).  Expanding when asked keeps a batch's memory to one copy
// of its sets.
struct TermSetView {
  std::span<const TermId> terms;
  const AssociationMap* closure = nullptr;

  // The members, each once, in no particular order.
  TermIdList members() const;
};

struct TermSetPairwiseSimilarity {
  // Texts behind `set_id` and every TermId below, and the owner of what the
  // views point into; null while all are empty.
  std::shared_ptr<const TermTexts> texts;

  std::string_view set_id;  // points into `texts`, or empty
  TermSetView subject_termset;
  TermSetView object_termset;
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
