#include "file_io/associations.hpp"

#include "utils/fault.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

TermId TermStore::intern(std::string_view text) {
  const Term probe{text, hash_text(text)};
  const TermId found = pool_.find(probe);
  if (found != kNoTerm) return found;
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
  // (slot, value) per record; grouped by slot once the file is read.
  std::vector<std::pair<std::size_t, TermId>> rows;
  CsvRecord record;
  // Files usually list a key's rows together: a repeated key skips the hash.
  std::string last_key;
  TermId key = kNoTerm;
  while (reader.next(record)) {
    if (record.size() < 2) raise_missing_value();
    const std::string_view key_text = record.field(0);
    if (key == kNoTerm || key_text != last_key) {
      key = store.intern(key_text);
      last_key.assign(key_text);
    }
    const TermId value = store.intern(record.field(1));
    if (key >= map.slot_of_.size()) {
      map.slot_of_.resize(std::max<std::size_t>(key + 1, map.slot_of_.size() * 2),
                          AssociationMap::npos);
    }
    std::size_t& slot = map.slot_of_[key];
    if (slot == AssociationMap::npos) {
      slot = map.keys_.size();
      map.keys_.push_back(key);
    }
    rows.emplace_back(slot, value);
  }
  // Counting sort by slot, then each key's values sorted and deduplicated.
  std::vector<std::size_t> starts(map.keys_.size() + 1, 0);
  for (const auto& row : rows) ++starts[row.first + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<TermId> grouped(rows.size());
  {
    std::vector<std::size_t> cursor(starts.begin(), starts.end() - 1);
    for (const auto& row : rows) grouped[cursor[row.first]++] = row.second;
  }
  rows = {};
  map.offsets_.reserve(starts.size());
  map.offsets_.push_back(0);
  std::size_t out = 0;
  for (std::size_t slot = 0; slot < map.keys_.size(); ++slot) {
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
