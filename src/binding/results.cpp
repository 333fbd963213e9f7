#include "binding/results.hpp"

namespace velmora::py {
namespace {

Ref built(PyObject* obj, const char* what) {
  if (obj == nullptr) raise_binding_fault(what);
  return Ref::steal(obj);
}

void require_ok(int status, const char* what) {
  if (status < 0) raise_binding_fault(what);
}

}  // namespace

PyObject* StrCache::get(TermId id) {
  Ref& slot = strs_[id];
  if (!slot) slot = new_str(pool_.text(id));
  return slot.get();
}

Ref new_term_set(std::span<const TermId> ids, StrCache& strs) {
  Ref set = built(PySet_New(nullptr), "failed to build a result set");
  for (TermId id : ids) {
    require_ok(PySet_Add(set.get(), strs.get(id)),
               "failed to build a result set");
  }
  return set;
}

Ref new_closure_dict(const ClosureTable& table) {
  // Tens of thousands of new sets would otherwise set off collection after
  // collection, each walking every set built so far; none of them can be in
  // a cycle, so collection waits until the dict is complete.
  GcPause pause;
  StrCache strs(table.terms());
  Ref outer = built(PyDict_New(), "failed to build a result dict");
  for (const auto& [subject, row] : table.rows()) {
    Ref inner = built(PyDict_New(), "failed to build a result dict");
    for (const PredicateObjects& entry : row) {
      Ref objects = new_term_set(entry.objects, strs);
      require_ok(PyDict_SetItem(inner.get(), strs.get(entry.predicate),
                                objects.get()),
                 "failed to build a result dict");
    }
    require_ok(PyDict_SetItem(outer.get(), strs.get(subject), inner.get()),
               "failed to build a result dict");
  }
  return outer;
}

Ref new_term_score_tuple(std::string_view term, double score) {
  Ref text = new_str(term);
  Ref number = new_float(score);
  return built(PyTuple_Pack(2, text.get(), number.get()),
               "failed to build a result tuple");
}

}  // namespace velmora::py
