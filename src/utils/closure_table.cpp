#include "utils/closure_table.hpp"

#include <algorithm>

namespace velmora {

const ClosureTable::Row* ClosureTable::find_row(const Term& subject) const {
  TermId id = terms_.find(subject);
  if (id == kNoTerm) return nullptr;
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : &it->second;
}

ClosureTable convert_list_of_tuples_to_hashmap(
    const std::vector<Triple>& triples, TermPool terms) {
  ClosureTable table(std::move(terms));
  // Triples usually come grouped by subject and predicate: while they do,
  // the entry found for the previous triple is reused without a look-up,
  // and a stamp per object id drops repeated objects as they arrive.  An
  // entry that comes back after others is deduplicated by sorting instead.
  std::vector<std::uint32_t> stamp(table.terms().size(), 0);
  std::uint32_t run = 0;
  std::vector<TermId> revisited;  // subjects with an entry met again
  PredicateObjects* entry = nullptr;
  TermId last_subject = kNoTerm, last_predicate = kNoTerm;
  for (const Triple& triple : triples) {
    if (triple.subject != last_subject || triple.predicate != last_predicate) {
      ClosureTable::Row& row = table.row(triple.subject);
      // Subjects carry few predicates: a scan beats a second hash lookup.
      auto found = std::find_if(row.begin(), row.end(), [&](const auto& e) {
        return e.predicate == triple.predicate;
      });
      if (found == row.end()) {
        row.push_back({triple.predicate, {}});
        found = row.end() - 1;
      } else {
        revisited.push_back(triple.subject);
      }
      entry = &*found;
      ++run;
      last_subject = triple.subject;
      last_predicate = triple.predicate;
    }
    if (stamp[triple.object] != run) {
      stamp[triple.object] = run;
      entry->objects.push_back(triple.object);
    }
  }
  for (TermId subject : revisited) {
    for (PredicateObjects& again : table.row(subject)) {
      sort_unique(again.objects);
    }
  }
  return table;
}

}  // namespace velmora
