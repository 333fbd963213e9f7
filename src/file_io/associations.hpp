// Reading two-column association files into maps key -> set of values.
//
// Every text of a file is interned into a TermStore, so a map holds only
// TermIds; several files read into one store share their ids, which lets a
// closure file's keys be found directly by the ids of an association file's
// values.
#pragma once

#include "file_io/csv_reader.hpp"
#include "structs/term_texts.hpp"
#include "utils/stop_token.hpp"
#include "utils/term_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// Interns texts, copying the bytes of each new text into an arena.
class TermStore {
 public:
  TermId intern(std::string_view text);
  TermId find(std::string_view text) const;
  std::size_t size() const noexcept { return texts_.size(); }
  std::string_view text(TermId id) const { return texts_.text(id); }

  // Hands the texts, and their text -> id index, over to a TermTexts; the
  // store is spent.
  TermTexts freeze() &&;

 private:
  TermTexts texts_;
};

// key -> non-empty set of values, all TermIds of one TermStore, held as one
// array of values with an offset per key.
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

// Reads every record of `reader` (which it takes over and closes): column 1
// is the key, column 2 one value of it, further columns are ignored.  A
// record with one field is a missing-value fault.  Memory follows the size of
// the map, not the number of records.  With a `stop` token the reading ends
// with Cancelled soon after a stop is requested.
AssociationMap parse_associations(CsvReader reader, TermStore& store,
                                  const StopToken* stop = nullptr);

}  // namespace velmora
