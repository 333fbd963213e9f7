#include "file_io/associations.hpp"

#include "utils/fault.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

TermId TermStore::intern(std::string_view text) {
  const Term probe{text, hash_text(text)};
  const TermId found = pool_.find(probe);
  if (found != kNoTerm) return found;
  // Ids are 32 bits wide, the last value marking "no term".
  if (pool_.size() >= kNoTerm) raise_fault("too many distinct terms");
  // New text: keep a copy of its bytes, the probe points into a read buffer.
  return pool_.intern({arena_.copy(text), probe.hash}).first;
}

TermId TermStore::find(std::string_view text) const {
  return pool_.find({text, hash_text(text)});
}

std::shared_ptr<const TermTexts> TermStore::freeze() && {
  auto texts = std::make_shared<TermTexts>();
  texts->texts.reserve(pool_.size());
  for (TermId id = 0; id < pool_.size(); ++id) {
    texts->texts.push_back(pool_.text(id));
  }
  texts->arena = std::move(arena_);
  pool_ = TermPool();
  return texts;
}

AssociationMap parse_associations(CsvReader reader, TermStore& store) {
  AssociationMap map;
  // Values in file order, and where each run of records with one key starts.
  struct Run {
    std::size_t slot;
    std::size_t begin;
  };
  std::vector<TermId> values;
  std::vector<Run> runs;
  CsvRecord record;
  // Files usually list a key's rows together: a repeated key skips the hash.
  std::string_view key_text;  // the store's copy of the current key
  bool have_key = false;
  while (reader.next(record)) {
    if (record.size() < 2) raise_missing_value();
    const std::string_view text = record.field(0);
    if (!have_key || text.size() != key_text.size() ||
        !detail::same_bytes(text.data(), key_text.data(), text.size())) {
      const TermId key = store.intern(text);
      key_text = store.text(key);
      have_key = true;
      if (key >= map.slot_of_.size()) {
        map.slot_of_.resize(
            std::max<std::size_t>(key + 1, map.slot_of_.size() * 2),
            AssociationMap::npos);
      }
      std::size_t& slot = map.slot_of_[key];
      if (slot == AssociationMap::npos) {
        slot = map.keys_.size();
        map.keys_.push_back(key);
      }
      runs.push_back({slot, values.size()});
    }
    values.push_back(store.intern(record.field(1)));
  }
  runs.push_back({AssociationMap::npos, values.size()});  // the end

  // Group the values by slot: already done when each key had one run.
  const std::size_t key_count = map.keys_.size();
  std::vector<std::size_t> starts(key_count + 1, 0);
  std::vector<TermId> grouped;
  if (runs.size() == key_count + 1) {
    for (std::size_t slot = 0; slot <= key_count; ++slot) {
      starts[slot] = runs[slot].begin;
    }
    grouped = std::move(values);
  } else {
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
      starts[runs[i].slot + 1] += runs[i + 1].begin - runs[i].begin;
    }
    for (std::size_t i = 1; i <= key_count; ++i) starts[i] += starts[i - 1];
    grouped.resize(values.size());
    std::vector<std::size_t> cursor(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
      const auto from = values.begin() + static_cast<std::ptrdiff_t>(runs[i].begin);
      const auto to = values.begin() + static_cast<std::ptrdiff_t>(runs[i + 1].begin);
      std::copy(from, to,
                grouped.begin() + static_cast<std::ptrdiff_t>(cursor[runs[i].slot]));
      cursor[runs[i].slot] += static_cast<std::size_t>(to - from);
    }
    values = {};
  }
  runs = {};
  // Each key's values sorted and deduplicated, moved down over the gaps.
  map.offsets_.reserve(key_count + 1);
  map.offsets_.push_back(0);
  std::size_t out = 0;
  for (std::size_t slot = 0; slot < key_count; ++slot) {
    auto begin = grouped.begin() + static_cast<std::ptrdiff_t>(starts[slot]);
    auto end = grouped.begin() + static_cast<std::ptrdiff_t>(starts[slot + 1]);
    std::sort(begin, end);
    end = std::unique(begin, end);
    out = static_cast<std::size_t>(
        std::move(begin, end, grouped.begin() + static_cast<std::ptrdiff_t>(out)) -
        grouped.begin());
    map.offsets_.push_back(out);
  }
  grouped.resize(out);
  grouped.shrink_to_fit();
  map.members_ = std::move(grouped);
  return map;
}

}  // namespace velmora
