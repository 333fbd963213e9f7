// New Python objects built from native results.  A result object the
// interpreter cannot build is a fault naming which object failed.
#pragma once

#include "binding/convert.hpp"
#include "utils/closure_table.hpp"

#include <span>
#include <string_view>

namespace velmora::py {

// Holds off the cyclic garbage collector for its lifetime, restoring the
// caller's setting afterwards: for results of many containers none of which
// can be in a cycle, where each collection would only walk what is built.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable()) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  int was_enabled_;
};

// Makes each distinct term's str once, so a term that recurs across a
// result shares one new str object instead of copying its text again.
class StrCache {
 public:
  explicit StrCache(const TermPool& pool) : pool_(pool), strs_(pool.size()) {}
  PyObject* get(TermId id);  // borrowed

 private:
  const TermPool& pool_;
  std::vector<Ref> strs_;
};

// A new set of new strs.
Ref new_term_set(std::span<const TermId> ids, StrCache& strs);

// A new dict of str -> dict of str -> set of str.
Ref new_closure_dict(const ClosureTable& table);

// A new (str, float) tuple.
Ref new_term_score_tuple(std::string_view term, double score);

}  // namespace velmora::py
