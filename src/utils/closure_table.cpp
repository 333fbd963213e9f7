#include "utils/closure_table.hpp"

#include <algorithm>

namespace velmora {

const ClosureTable::Row* ClosureTable::find_row(const Term& subject) const {
  TermId id = terms_.find(subject);
  if (id == kNoTerm) return nullptr;
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : &it->second;
}

void ClosureTable::finish() {
  for (auto& [subject, row] : rows_) {
    for (PredicateObjects& entry : row) sort_unique(entry.objects);
  }
}

ClosureTable convert_list_of_tuples_to_hashmap(
    const std::vector<Triple>& triples) {
  ClosureTable table;
  table.terms().reserve(triples.size());
  for (const Triple& triple : triples) {
    TermId subject = table.terms().intern(triple.subject).first;
    TermId predicate = table.terms().intern(triple.predicate).first;
    TermId object = table.terms().intern(triple.object).first;
    ClosureTable::Row& row = table.row(subject);
    // Subjects carry few predicates: a scan beats a second hash lookup.
    auto entry = std::find_if(row.begin(), row.end(), [&](const auto& e) {
      return e.predicate == predicate;
    });
    if (entry == row.end()) {
      row.push_back({predicate, {object}});
    } else {
      entry->objects.push_back(object);
    }
  }
  table.finish();
  return table;
}

}  // namespace velmora
