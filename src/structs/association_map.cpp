/*
 * Builds the key-to-values map, either from finished arrays or from a stream of records. In the
 * stream, start() opens a run for a key and add() appends to it; a key that returns after others
 * gets a further run, which compact() merges with the earlier ones. finish() turns the run
 * beginnings into offsets and moves the arrays out, so the builder is spent afterwards.
 */
#include "structs/association_map.hpp"

#include "utils/fault.hpp"

#include <utility>

namespace velmora {

AssociationMap::AssociationMap(std::vector<TermId> keys,
                               std::vector<std::size_t> offsets,
                               std::vector<TermId> members,
                               std::size_t id_count)
    : keys_(std::move(keys)),
      offsets_(std::move(offsets)),
      members_(std::move(members)),
      slot_of_(id_count, kNoSlot) {
  for (std::size_t slot = 0; slot < keys_.size(); ++slot) {
    slot_of_[keys_[slot]] = static_cast<std::uint32_t>(slot);
  }
}

void AssociationBuilder::start(TermId key) {
  // Runs count as well as values, so many tiny runs also trigger a merge; doubling the limit keeps
  // merges rare as the map grows.
  if (values_.size() + runs_.size() > limit_) {
    compact();
    limit_ = std::max(kMinPending, 2 * (values_.size() + runs_.size()));
  }
  if (key >= map_.slot_of_.size()) {
    map_.slot_of_.resize(
        std::max<std::size_t>(key + 1, map_.slot_of_.size() * 2),
        AssociationMap::kNoSlot);
  }
  std::uint32_t& slot = map_.slot_of_[key];
  if (slot == AssociationMap::kNoSlot) {
    if (map_.keys_.size() >= AssociationMap::kNoSlot) {
      raise_fault("too many distinct keys");
    }
    slot = static_cast<std::uint32_t>(map_.keys_.size());
    map_.keys_.push_back(key);
  }
  runs_.push_back({slot, values_.size()});
  new_stamp();
}

// Every new key opens a run, so equal counts mean one run each: starts A, B, A give 3 runs for 2
// keys and need merging.
AssociationMap AssociationBuilder::finish() && {
  // Each key in one run: the runs are in slot order and already merged.
  if (runs_.size() != map_.keys_.size()) compact();
  map_.offsets_.reserve(runs_.size() + 1);
  for (const Run& run : runs_) map_.offsets_.push_back(run.begin);
  map_.offsets_.push_back(values_.size());
  values_.shrink_to_fit();  // the map outlives the reading
  map_.members_ = std::move(values_);
  return std::move(map_);
}

// Stamp 0 is kept for ids never seen, so the counter must skip it.
void AssociationBuilder::new_stamp() {
  if (++stamp_ == 0) {  // wrapped: forget every old stamp
    std::fill(stamps_.begin(), stamps_.end(), 0);
    stamp_ = 1;
  }
}

void AssociationBuilder::compact() {
  const std::size_t key_count = map_.keys_.size();
  std::vector<std::size_t> starts(key_count + 1, 0);
  auto run_end = [&](std::size_t i) {
    return i + 1 < runs_.size() ? runs_[i + 1].begin : values_.size();
  };
  // Counts go one place up, so the running sum yields beginnings: A with 2 values, B with 3, A
  // with 1 give 0, 3, 3, then 0, 3, 6.
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    starts[runs_[i].slot + 1] += run_end(i) - runs_[i].begin;
  }
  for (std::size_t i = 1; i <= key_count; ++i) starts[i] += starts[i - 1];
  std::vector<TermId> grouped(values_.size());
  {
    std::vector<std::size_t> cursor(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const TermId* from = values_.data() + runs_[i].begin;
      const std::size_t n = run_end(i) - runs_[i].begin;
      std::copy(from, from + n, grouped.data() + cursor[runs_[i].slot]);
      cursor[runs_[i].slot] += n;
    }
  }
  values_ = {};
  runs_.clear();
  // Merge each slot's values in place, moving them down over the gaps.
  std::size_t out = 0;
  for (std::size_t slot = 0; slot < key_count; ++slot) {
    runs_.push_back({static_cast<std::uint32_t>(slot), out});
    new_stamp();
    // `out` never passes `i`, so no unread value is overwritten.
    for (std::size_t i = starts[slot]; i < starts[slot + 1]; ++i) {
      const TermId value = grouped[i];
      if (stamps_[value] == stamp_) continue;
      stamps_[value] = stamp_;
      grouped[out++] = value;
    }
  }
  grouped.resize(out);
  values_ = std::move(grouped);
  new_stamp();
}

}  // namespace velmora
