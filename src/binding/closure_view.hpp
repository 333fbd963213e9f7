// A closure table read in place from the caller's dict of dicts of sets.
//
// Usable only after check_closure_table() found every key and member to be
// an exact str: then the dict's own look-ups match texts byte for byte, no
// text repeats within a dict or set, and no Python code can run while the
// view is read, so nothing changes under it.  The view still holds every
// row and set while it walks them: a walk over memory the caller's own code
// could free must not depend on that code never running.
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
    Ref row = lookup(table_, subject);
    if (!row) return;
    auto emit_all = [&](PyObject* objects) {
      SetTerms{objects}.for_each(on_object);
    };
    if (!filter.present) {
      for_each_dict_item<true>(row.get(), [&](PyObject*, PyObject* objects) {
        emit_all(objects);
      });
      return;
    }
    for (const Term& name : filter.names) {
      if (Ref objects = lookup(row.get(), name)) emit_all(objects.get());
    }
  }

  template <typename OnEntry>
  void for_each_counted_entry(const PredicateFilter& filter,
                              OnEntry&& on_entry) const {
    for_each_dict_item<true>(table_, [&](PyObject*, PyObject* row) {
      for_each_dict_item<true>(row, [&](PyObject* name, PyObject* objects) {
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
      for_each_set_member(set, [&](PyObject* member) {
        on_term(StrMember{member}.term());
      });
    }
  };

  // The value stored under `key`'s text, held; empty when there is none.
  static Ref lookup(PyObject* dict, const Term& key) {
    Ref text = new_str(key.text);
    PyObject* found = PyDict_GetItemWithError(dict, text.get());
    if (found == nullptr && PyErr_Occurred()) throw_error_set();
    return Ref::borrow(found);
  }

  PyObject* table_;
};

}  // namespace velmora::py
