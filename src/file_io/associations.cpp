#include "file_io/associations.hpp"

#include "utils/fault.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

TermId TermStore::intern(std::string_view text) {
  const Term probe{text, hash_text(text)};
  const TermId found = texts_.pool.find(probe);
  if (found != kNoTerm) return found;
  // Ids are 32 bits wide, the last value marking "no term".
  if (texts_.size() >= kNoTerm) raise_fault("too many distinct terms");
  // New text: keep a copy of its bytes, the probe points into a read buffer.
  return texts_.pool.intern({texts_.arena.copy(text), probe.hash}).first;
}

TermId TermStore::find(std::string_view text) const {
  return texts_.find(text);
}

TermTexts TermStore::freeze() && {
  TermTexts texts = std::move(texts_);
  texts_ = TermTexts();
  return texts;
}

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

// Builds an AssociationMap from runs of records that share a key.  A run's
// repeated values are dropped as they come (a stamp per value id), so a file
// of one row repeated takes no memory per row; rows of a key that come back
// after other keys are grouped and merged whenever the pending values
// outgrow twice the merged map, so memory stays within a few times the
// map's own size.  Nothing is sorted.
class AssociationBuilder {
 public:
  void start(TermId key) {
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

  void add(TermId value) {
    if (value >= stamps_.size()) {
      stamps_.resize(std::max<std::size_t>(value + 1, stamps_.size() * 2), 0);
    }
    if (stamps_[value] == stamp_) return;
    stamps_[value] = stamp_;
    values_.push_back(value);
  }

  AssociationMap finish() && {
    // Each key in one run: the runs are in slot order and already merged.
    if (runs_.size() != map_.keys_.size()) compact();
    map_.offsets_.reserve(runs_.size() + 1);
    for (const Run& run : runs_) map_.offsets_.push_back(run.begin);
    map_.offsets_.push_back(values_.size());
    values_.shrink_to_fit();  // the map outlives the reading
    map_.members_ = std::move(values_);
    return std::move(map_);
  }

 private:
  static constexpr std::size_t kMinPending = std::size_t{1} << 20;
  struct Run {
    std::uint32_t slot;
    std::size_t begin;
  };

  void new_stamp() {
    if (++stamp_ == 0) {  // wrapped: forget every old stamp
      std::fill(stamps_.begin(), stamps_.end(), 0);
      stamp_ = 1;
    }
  }

  // Groups the pending runs by slot and merges each slot's values: then
  // there is one run per slot, in slot order.
  void compact() {
    const std::size_t key_count = map_.keys_.size();
    std::vector<std::size_t> starts(key_count + 1, 0);
    auto run_end = [&](std::size_t i) {
      return i + 1 < runs_.size() ? runs_[i + 1].begin : values_.size();
    };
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

  AssociationMap map_;
  std::vector<TermId> values_;  // the runs' values, back to back
  std::vector<Run> runs_;
  std::vector<std::uint32_t> stamps_;  // by TermId
  std::uint32_t stamp_ = 0;
  std::size_t limit_ = kMinPending;
};

namespace {

// A record with one field: a missing value, located in the note, which
// suggests the likely cause.
[[noreturn]] void raise_one_field(const CsvReader& reader,
                                  const CsvRecord& record) {
  std::string note = reader.where(record) +
                     ": one field where two are needed (first column, comma, "
                     "second column)";
  if (record.field(0).find('\t') != std::string_view::npos) {
    note += "; the line holds a tab: velmora's files are comma-separated, "
            "not tab-separated";
  }
  raise_missing_value(std::move(note));
}

}  // namespace

AssociationMap parse_associations(CsvReader reader, TermStore& store,
                                  const StopToken* stop) {
  AssociationBuilder builder;
  CsvRecord record;
  // Files usually list a key's rows together: a repeated key skips the hash.
  std::string_view key_text;  // the store's copy of the current key
  bool have_key = false;
  std::uint32_t until_check = 0;
  while (reader.next(record)) {
    if (++until_check == 4096) {
      until_check = 0;
      check_stop(stop);
    }
    if (record.size() < 2) raise_one_field(reader, record);
    const std::string_view text = record.field(0);
    if (!have_key || text.size() != key_text.size() ||
        !detail::same_bytes(text.data(), key_text.data(), text.size())) {
      const TermId key = store.intern(text);
      key_text = store.text(key);
      have_key = true;
      builder.start(key);
    }
    builder.add(store.intern(record.field(1)));
  }
  return std::move(builder).finish();
}

}  // namespace velmora
