// Expansion of a term set through a one-level closure map (term -> the terms
// it expands to), as read from a closure file.
#pragma once

#include "structs/association_map.hpp"
#include "structs/term_set_pairwise_similarity.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

// Expands many term sets over one closure map, reusing one stamp array over
// the term ids instead of a hash set per expansion.
class ClosureExpander {
 public:
  // `id_count`: the size of the TermStore both maps were read into.
  ClosureExpander(const AssociationMap& closure, std::size_t id_count)
      : closure_(closure), taken_(id_count, 0) {}

  // Called with a term that is not a key of the closure map, in place of the
  // plain missing-value fault; it must throw.
  void on_missing(std::function<void(TermId)> handler) {
    on_missing_ = std::move(handler);
  }

  // The union of the closure sets of `terms`, each member once, in no
  // particular order.  A term that is not a key of the closure map is a
  // missing-value fault (see on_missing).  An empty input needs no look-up.
  TermIdList expand(std::span<const TermId> terms) {
    const std::span<const TermId> members = expand_in_place(terms);
    return TermIdList(members.begin(), members.end());  // exact capacity
  }

  // As expand(), into the expander's own storage: valid until the next call.
  std::span<const TermId> expand_in_place(std::span<const TermId> terms);

 private:
  [[noreturn]] void missing(TermId term) const;

  const AssociationMap& closure_;
  std::function<void(TermId)> on_missing_;
  // Byte per term id, 1 for the members of the expansion under way, cleared
  // through `scratch_` afterwards.  Bytes rather than bits: the members of a
  // closure set are sorted, so neighbours would share a word and each update
  // would wait for the one before.
  std::vector<std::uint8_t> taken_;
  TermIdList scratch_;  // room for every member visited by one expansion
  std::vector<std::span<const TermId>> lists_;  // the closure sets to join
};

// One expansion on its own.
TermIdList expand_terms_using_closure(std::span<const TermId> terms,
                                      const AssociationMap& closure,
                                      std::size_t id_count);

}  // namespace velmora
