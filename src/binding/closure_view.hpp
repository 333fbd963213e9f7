// A closure table read in place from the caller's dict of dicts of sets.
//
// Usable only after check_closure_table() found every key and member to be
// an exact str: then the dict's own look-ups match texts byte for byte, no
// text repeats within a dict or set, and no Python code can run while the
// view is read, so nothing changes under it.
#pragma once

#include "binding/convert.hpp"
#include "binding/dict_walk.hpp"
#include "utils/closure_table.hpp"

namespace velmora::py {

class ClosureTableView {
 public:
  explicit ClosureTableView(PyObject* table) : table_(table) {}

  template <typename OnObject>
  void for_each_selected_object(const Term& subject,
                                const PredicateFilter& filter,
                                OnObject&& on_object) const {
    PyObject* row = lookup(table_, subject);
    if (row == nullptr) return;
    auto emit_all = [&](PyObject* objects) {
      for_each_set_member(objects, [&](PyObject* member, Py_hash_t hash) {
        on_object(Term{utf8_of(member), static_cast<std::size_t>(hash)});
      });
    };
    if (!filter.present) {
      for_each_dict_item(row, [&](PyObject*, PyObject* objects) {
        emit_all(objects);
      });
      return;
    }
    for (const Term& name : filter.names) {
      if (PyObject* objects = lookup(row, name)) emit_all(objects);
    }
  }

  template <typename OnEntry>
  void for_each_counted_entry(const PredicateFilter& filter,
                              OnEntry&& on_entry) const {
    for_each_dict_item(table_, [&](PyObject*, PyObject* row) {
      for_each_dict_item(row, [&](PyObject* name, PyObject* objects) {
        if (filter.present &&
            !filter.names.contains(Term{utf8_of(name), text_hash_of(name)})) {
          return;
        }
        on_entry(SetTerms{objects},
                 static_cast<std::size_t>(PySet_GET_SIZE(objects)));
      });
    });
  }

 private:
  // The members of a set of exact strs as Terms.
  struct SetTerms {
    PyObject* set;
    template <typename OnTerm>
    void for_each(OnTerm&& on_term) const {
      for_each_set_member(set, [&](PyObject* member, Py_hash_t hash) {
        on_term(Term{utf8_of(member), static_cast<std::size_t>(hash)});
      });
    }
  };

  // The value stored under `key`'s text, or nullptr.
  static PyObject* lookup(PyObject* dict, const Term& key) {
    Ref text = new_str(key.text);
    PyObject* found = PyDict_GetItemWithError(dict, text.get());
    if (found == nullptr && PyErr_Occurred()) throw_error_set();
    return found;
  }

  PyObject* table_;
};

}  // namespace velmora::py
