#include "binding/convert_maps.hpp"

#include "binding/dict_walk.hpp"

#include <algorithm>

namespace velmora::py {
namespace {

void require_dict(PyObject* obj) {
  if (!PyDict_Check(obj)) raise_conversion_error(obj, "PyDict");
}

}  // namespace

std::vector<TermId> intern_set(PyObject* set, TermPool& pool) {
  std::vector<TermId> ids;
  if (PySet_Check(set)) ids.reserve(static_cast<std::size_t>(PySet_GET_SIZE(set)));
  const bool exact = read_str_set(set, [&](StrMember member) {
    ids.push_back(pool.intern(member.term()).first);
  });
  // Distinct exact strs always differ in text; only subclasses can repeat.
  if (!exact) sort_unique(ids);
  return ids;
}

double to_double(PyObject* value) {
  if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
  double result = PyFloat_AsDouble(value);
  if (result == -1.0 && PyErr_Occurred()) throw_error_set();
  return result;
}

AncestorScoreMap to_ancestor_score_map(PyObject* obj, KeepAlive& alive) {
  require_dict(obj);
  const auto size = static_cast<std::size_t>(PyDict_GET_SIZE(obj));
  AncestorScoreMap map;
  map.reserve(size);
  std::vector<PyObject*> keys;
  keys.reserve(size);
  bool exact = true;
  bool holding = false;
  for_each_dict_item<true>(obj, [&](PyObject* key, PyObject* value) {
    check_str(key);
    const std::string_view text = utf8_of(key);
    exact &= PyUnicode_CheckExact(key) != 0;
    keys.push_back(key);
    // A float hook may drop keys from the dict: from the first value that
    // is not a plain number on, every key read so far is held.
    if (!holding && !PyFloat_CheckExact(value) && !PyLong_CheckExact(value)) {
      alive.reserve(size);
      for (PyObject* seen : keys) alive.hold(seen);
      holding = true;
    } else if (holding) {
      alive.hold(key);
    }
    map.emplace_back(Term{text, 0}, to_double(value));
  });
  // Distinct exact strs are distinct texts, as long as no Python code ran: a
  // float hook that re-inserts keys makes the dict compact its entries, and
  // the walk can then meet one key twice with neither check firing.
  if (exact && !holding) return map;

  // A repeated text (str subclasses, or a key met twice) keeps its first
  // place and its last value.
  TermPool pool;
  AncestorScoreMap merged;
  for (std::size_t i = 0; i < map.size(); ++i) {
    Term term{map[i].first.text, text_hash_of(keys[i])};
    auto [id, added] = pool.intern(term);
    if (added) {
      merged.emplace_back(term, map[i].second);
    } else {
      merged[id].second = map[i].second;
    }
  }
  return merged;
}

PairScoreMap to_pair_score_map(PyObject* obj, KeepAlive& alive) {
  require_dict(obj);
  PairScoreMap map;
  map.terms.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(obj)));
  map.rows.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(obj)));
  for_each_dict_item<true>(obj, [&](PyObject* key, PyObject* value) {
    Term row_term = to_term(key);
    alive.hold(key);
    require_dict(value);
    boost::unordered_flat_map<TermId, double> row;
    row.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(value)));
    for_each_dict_item<true>(value, [&](PyObject* column, PyObject* score) {
      Term column_term = to_term(column);
      alive.hold(column);
      double number = to_double(score);
      row.insert_or_assign(map.terms.intern(column_term).first, number);
    });
    map.rows.insert_or_assign(map.terms.intern(row_term).first,
                              std::move(row));
  });
  return map;
}

ClosureTable to_closure_table(PyObject* obj) {
  require_dict(obj);
  ClosureTable table;
  for_each_dict_item(obj, [&](PyObject* key, PyObject* value) {
    TermId subject = table.terms().intern(to_term(key)).first;
    require_dict(value);
    ClosureTable::Row row;
    for_each_dict_item(value, [&](PyObject* name, PyObject* objects) {
      TermId predicate = table.terms().intern(to_term(name)).first;
      std::vector<TermId> ids = intern_set(objects, table.terms());
      auto entry = std::find_if(row.begin(), row.end(), [&](const auto& e) {
        return e.predicate == predicate;
      });
      if (entry == row.end()) {
        row.push_back({predicate, std::move(ids)});
      } else {
        entry->objects = std::move(ids);  // a later equal text replaces
      }
    });
    table.row(subject) = std::move(row);
  });
  return table;
}

bool check_closure_table(PyObject* obj) {
  require_dict(obj);
  bool exact = true;
  for_each_dict_item(obj, [&](PyObject* key, PyObject* value) {
    exact &= check_str(key);
    require_dict(value);
    for_each_dict_item(value, [&](PyObject* name, PyObject* objects) {
      exact &= check_str(name);
      exact &= check_term_set(objects);
    });
  });
  return exact;
}

namespace {

// The most triples reserved on a custom sequence's word alone.
constexpr Py_ssize_t kMaxClaimedTriples = 1 << 16;

// Interns strs, remembering each object it has seen: a term repeated by the
// same str object (the usual case) costs a pointer look-up, not a text one.
class StrInterner {
 public:
  explicit StrInterner(TermPool& pool) : pool_(pool) {}

  // Subjects and predicates repeat from one triple to the next: the slot
  // remembers the last object seen in that position.
  struct Last {
    PyObject* obj = nullptr;
    TermId id = kNoTerm;
  };
  TermId intern(PyObject* obj, Last& last) {
    if (obj != last.obj) last = {obj, intern(obj)};
    return last.id;
  }

  TermId intern(PyObject* obj) {
    auto [it, added] = by_object_.try_emplace(obj, kNoTerm);
    if (added) {
      try {
        it->second = pool_.intern(to_term(obj)).first;
      } catch (...) {
        by_object_.erase(it);
        throw;
      }
    }
    return it->second;
  }

 private:
  TermPool& pool_;
  boost::unordered_flat_map<PyObject*, TermId> by_object_;
};

Triple to_triple(PyObject* item, StrInterner& strs, StrInterner::Last& subject,
                 StrInterner::Last& predicate) {
  if (!PyTuple_Check(item)) raise_conversion_error(item, "PyTuple");
  if (PyTuple_GET_SIZE(item) != 3) {
    PyErr_Format(PyExc_ValueError,
                 "expected tuple of length 3, but got tuple of length %zd",
                 PyTuple_GET_SIZE(item));
    throw PyErrorSet{};
  }
  TermId subject_id = strs.intern(PyTuple_GET_ITEM(item, 0), subject);
  TermId predicate_id = strs.intern(PyTuple_GET_ITEM(item, 1), predicate);
  return {subject_id, predicate_id, strs.intern(PyTuple_GET_ITEM(item, 2))};
}

}  // namespace

std::vector<Triple> to_triples(PyObject* obj, TermPool& terms,
                               KeepAlive& alive) {
  int is_str = PyObject_IsInstance(obj, reinterpret_cast<PyObject*>(&PyUnicode_Type));
  if (is_str < 0) PyErr_Clear();  // a failing instance test is ignored
  if (is_str > 0) raise_type_error("a str cannot be converted into a list of triples");
  if (!PySequence_Check(obj)) raise_conversion_error(obj, "Sequence");

  std::vector<Triple> triples;
  StrInterner strs(terms);
  StrInterner::Last subject, predicate;
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    // Terms repeat across triples, so only the triples are sized up front.
    triples.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(obj)));
    // Reading a list or tuple of tuples of strs runs no Python code, so its
    // items cannot go away while they are read.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(obj); ++i) {
      triples.push_back(to_triple(PySequence_Fast_GET_ITEM(obj, i), strs, subject, predicate));
    }
    return triples;
  }
  // Any other sequence's length is only a claim (and asking may fail): it
  // sizes a bounded reservation, and the vector grows past it as needed.
  Py_ssize_t hint = PySequence_Size(obj);
  if (hint < 0) PyErr_Clear();
  triples.reserve(static_cast<std::size_t>(std::clamp<Py_ssize_t>(hint, 0, kMaxClaimedTriples)));
  Ref iterator = check(PyObject_GetIter(obj));
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    triples.push_back(to_triple(item.get(), strs, subject, predicate));
    alive.hold(item.get());
  }
  if (PyErr_Occurred()) throw_error_set();
  return triples;
}

PredicateFilter to_predicate_filter(PyObject* obj) {
  PredicateFilter filter;
  if (obj == Py_None) return filter;
  filter.present = true;
  for (const Term& name : to_term_list(obj)) filter.names.insert(name);
  return filter;
}

}  // namespace velmora::py
