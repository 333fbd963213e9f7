#include "closures/expand_terms.hpp"

#include "utils/fault.hpp"


namespace velmora {

TermIdList ClosureExpander::expand(std::span<const TermId> terms) {
  scratch_.clear();
  // Clears the bits of this expansion on every path, a fault included.
  struct Reset {
    ClosureExpander& self;
    ~Reset() {
      for (TermId id : self.scratch_) self.taken_[id >> 6] = 0;
    }
  } reset{*this};
  for (TermId term : terms) {
    const std::size_t slot = closure_.find(term);
    if (slot == AssociationMap::npos) raise_missing_value();
    for (TermId member : closure_.values(slot)) {
      std::uint64_t& word = taken_[member >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (member & 63);
      if (!(word & bit)) {
        word |= bit;
        scratch_.push_back(member);
      }
    }
  }
  return TermIdList(scratch_.begin(), scratch_.end());  // exact capacity
}

TermIdList expand_terms_using_closure(std::span<const TermId> terms,
                                      const AssociationMap& closure,
                                      std::size_t id_count) {
  return ClosureExpander(closure, id_count).expand(terms);
}

}  // namespace velmora
