// The result record of one comparison between a subject term set and an
// object term set.
//
// A record holds no term data of its own.  A batch makes one record per set
// and all of them point to one RecordSource, which holds the texts, the
// subject set and every object set, and which the records keep alive; a
// record itself is the slot of its set and its scores (40 bytes), so a batch
// of 100,000 sets costs little more than its data.  The source is immutable
// once records exist, so copying a record gives a copy that is independent
// of its source in every observable way without duplicating anything.
#pragma once

#include "structs/term_texts.hpp"
#include "utils/term_pool.hpp"

#include <cstdint>
#include <memory>
#include <span>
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

// The data behind the records of one batch, by slot.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual const TermTexts& texts() const = 0;
  virtual std::string_view set_id(std::uint32_t slot) const = 0;
  virtual TermSetView subject_termset() const = 0;
  virtual TermSetView object_termset(std::uint32_t slot) const = 0;
};

struct TermSetPairwiseSimilarity {
  std::shared_ptr<const RecordSource> source;  // null: every field empty
  std::uint32_t slot = 0;
  double average_score = 0.0;
  double best_score = 0.0;

  // A record with empty texts and sets, zero scores and the default metric.
  static TermSetPairwiseSimilarity new_() { return {}; }

  std::string_view set_id() const {
    return source ? source->set_id(slot) : std::string_view();
  }
  TermSetView subject_termset() const {
    return source ? source->subject_termset() : TermSetView();
  }
  TermSetView object_termset() const {
    return source ? source->object_termset(slot) : TermSetView();
  }
  // No batch fills these ordered lists yet.
  std::span<const TermId> subject_best_matches() const { return {}; }
  std::span<const TermId> object_best_matches() const { return {}; }
  std::string_view metric() const { return kDefaultMetric; }

  // The text of a term of this record; faults if the record has no texts.
  std::string_view term_text(TermId id) const;
};

}  // namespace velmora
