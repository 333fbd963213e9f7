// The association container: key -> set of values, all dense TermIds,
// held as one array of values with an offset per key.  The file reader
// fills it (file_io/associations.hpp), the batch layers and the index read
// it; it knows nothing of files.
#pragma once

#include "utils/term_pool.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// key -> non-empty set of values, all ids of one store of terms (several
// maps read into one store share their ids).
class AssociationMap {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  AssociationMap() = default;
  // A map from its parts: `offsets` has keys.size() + 1 ascending entries
  // from 0 to members.size(); `id_count` bounds every key.  The caller
  // guarantees that keys are distinct and each key's values too.
  AssociationMap(std::vector<TermId> keys, std::vector<std::size_t> offsets,
                 std::vector<TermId> members, std::size_t id_count);

  // Number of keys; slots 0 .. size()-1 in the order the keys first appeared.
  std::size_t size() const noexcept { return keys_.size(); }
  bool empty() const noexcept { return keys_.empty(); }
  TermId key(std::size_t slot) const { return keys_[slot]; }
  // The values of a key, each once, in the order they first appeared.
  std::span<const TermId> values(std::size_t slot) const {
    return {members_.data() + offsets_[slot],
            members_.data() + offsets_[slot + 1]};
  }
  // The slot of `key`, or npos.
  std::size_t find(TermId key) const noexcept {
    return key < slot_of_.size() && slot_of_[key] != kNoSlot ? slot_of_[key]
                                                              : npos;
  }

  // Frees what find() needs, once no key will be looked up any more.
  void drop_lookup() { slot_of_ = {}; }

  std::span<const TermId> keys() const noexcept { return keys_; }
  std::span<const std::size_t> offsets() const noexcept { return offsets_; }
  std::span<const TermId> members() const noexcept { return members_; }

 private:
  friend class AssociationBuilder;
  static constexpr std::uint32_t kNoSlot = static_cast<std::uint32_t>(-1);

  std::vector<TermId> keys_;
  std::vector<std::size_t> offsets_;  // size() + 1 entries
  std::vector<TermId> members_;
  std::vector<std::uint32_t> slot_of_;  // indexed by TermId
};

// Builds an AssociationMap from runs of records that share a key.  A run's
// repeated values are dropped as they come (a stamp per value id), so a file
// of one row repeated takes no memory per row; rows of a key that come back
// after other keys are grouped and merged whenever the pending values
// outgrow twice the merged map, so memory stays within a few times the
// map's own size.  Nothing is sorted.
class AssociationBuilder {
 public:
  // Starts a run of `key`'s values.
  void start(TermId key);

  // One value of the current run's key; called once per record, so inline.
  void add(TermId value) {
    if (value >= stamps_.size()) {
      stamps_.resize(std::max<std::size_t>(value + 1, stamps_.size() * 2), 0);
    }
    if (stamps_[value] == stamp_) return;
    stamps_[value] = stamp_;
    values_.push_back(value);
  }

  AssociationMap finish() &&;

 private:
  static constexpr std::size_t kMinPending = std::size_t{1} << 20;
  struct Run {
    std::uint32_t slot;
    std::size_t begin;
  };

  void new_stamp();
  // Groups the pending runs by slot and merges each slot's values: then
  // there is one run per slot, in slot order.
  void compact();

  AssociationMap map_;
  std::vector<TermId> values_;  // the runs' values, back to back
  std::vector<Run> runs_;
  std::vector<std::uint32_t> stamps_;  // by TermId
  std::uint32_t stamp_ = 0;
  std::size_t limit_ = kMinPending;
};

}  // namespace velmora
