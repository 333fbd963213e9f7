// The closure table (subject -> predicate -> objects) on interned ids, and
// the one-term expansion through it.
#pragma once

#include "utils/term_pool.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <vector>

namespace velmora {

// A (subject, predicate, object) triple of interned terms.
struct Triple {
  TermId subject;
  TermId predicate;
  TermId object;
};

// Either absent (every predicate selected) or a set of predicate names; a
// present but empty filter selects nothing.
struct PredicateFilter {
  bool present = false;
  boost::unordered_flat_set<Term, TermHash, TermEqual> names;

  bool selects(const Term& predicate) const {
    return !present || names.contains(predicate);
  }
};

struct PredicateObjects {
  TermId predicate;
  std::vector<TermId> objects;  // distinct
};

// Ids of one pool seen as Terms, for visitors that take either form.
struct PooledTerms {
  const TermPool* pool;
  const std::vector<TermId>* ids;
  template <typename OnTerm>
  void for_each(OnTerm&& on_term) const {
    for (TermId id : *ids) on_term(pool->term(id));
  }
};

class ClosureTable {
 public:
  using Row = std::vector<PredicateObjects>;

  ClosureTable() = default;
  explicit ClosureTable(TermPool terms) : terms_(std::move(terms)) {}

  TermPool& terms() noexcept { return terms_; }
  const TermPool& terms() const noexcept { return terms_; }

  // The row of `subject`, created empty when new.
  Row& row(TermId subject) { return rows_[subject]; }
  const Row* find_row(const Term& subject) const;


  const boost::unordered_flat_map<TermId, Row>& rows() const noexcept {
    return rows_;
  }

  // Calls on_object(const Term&) for every object the filter selects in the
  // row of `subject` (repeats possible across predicates).
  template <typename OnObject>
  void for_each_selected_object(const Term& subject,
                                const PredicateFilter& filter,
                                OnObject&& on_object) const;

  // Calls on_entry(objects, size) for every (subject, predicate) entry whose
  // predicate passes the filter; objects.for_each(f) calls f(const Term&) for
  // each of the `size` distinct objects.
  template <typename OnEntry>
  void for_each_counted_entry(const PredicateFilter& filter,
                              OnEntry&& on_entry) const;

 private:
  bool selects(const PredicateFilter& filter, TermId predicate) const {
    return filter.selects(terms_.term(predicate));
  }

  TermPool terms_;
  boost::unordered_flat_map<TermId, Row> rows_;
};

// Groups triples by subject and predicate, merging repeated triples; the
// table takes over `terms`, the pool the triples' ids belong to.
ClosureTable convert_list_of_tuples_to_hashmap(const std::vector<Triple>& triples,
                                               TermPool terms);

// Sorted ids of the union of the selected object sets of `term`, interned
// into `pool`.
template <typename Table>
std::vector<TermId> expand_term_using_closure(const Table& table,
                                              const Term& term,
                                              const PredicateFilter& filter,
                                              TermPool& pool) {
  std::vector<TermId> ids;
  table.for_each_selected_object(term, filter, [&](const Term& object) {
    ids.push_back(pool.intern(object).first);
  });
  sort_unique(ids);
  return ids;
}

// The expansions of two terms, interned into one pool so their ids compare.
struct ExpandedPair {
  TermPool pool;
  std::vector<TermId> first;
  std::vector<TermId> second;
};

template <typename Table>
ExpandedPair expand_pair(const Table& table, const Term& term1,
                         const Term& term2, const PredicateFilter& filter) {
  ExpandedPair out;
  out.first = expand_term_using_closure(table, term1, filter, out.pool);
  out.second = expand_term_using_closure(table, term2, filter, out.pool);
  return out;
}

// ---- template members ----------------------------------------------------

template <typename OnObject>
void ClosureTable::for_each_selected_object(const Term& subject,
                                            const PredicateFilter& filter,
                                            OnObject&& on_object) const {
  const Row* row = find_row(subject);
  if (row == nullptr) return;
  for (const PredicateObjects& entry : *row) {
    if (!selects(filter, entry.predicate)) continue;
    for (TermId object : entry.objects) on_object(terms_.term(object));
  }
}

template <typename OnEntry>
void ClosureTable::for_each_counted_entry(const PredicateFilter& filter,
                                          OnEntry&& on_entry) const {
  for (const auto& [subject, row] : rows_) {
    for (const PredicateObjects& entry : row) {
      if (!selects(filter, entry.predicate)) continue;
      on_entry(PooledTerms{&terms_, &entry.objects}, entry.objects.size());
    }
  }
}

}  // namespace velmora
