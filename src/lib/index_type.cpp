// velmora.TermSetIndex: load an association file and a closure file once,
// then rank any number of profiles against every set, on native threads with
// the interpreter lock released.
#include "lib/index_type.hpp"

#include "lib/index_object.hpp"

#include "batch/score_matrix.hpp"
#include "batch/term_set_index.hpp"
#include "batch/workers.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/interruptible.hpp"
#include "binding/measure_args.hpp"
#include "binding/record_type.hpp"
#include "binding/results.hpp"
#include "lib/index_dir.hpp"
#include "binding/score_array.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmora::py {
namespace {

// Stands for no limit on the length of a ranking: to_top() returns it for None, and rank() and
// rank_many() use it when candidates are picked out afterwards.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
// More threads than this only cost memory.
constexpr long long kMaxThreads = 1024;

}  // namespace

// --- arguments -------------------------------------------------------------

[[noreturn]] void raise_type(const char* format, PyObject* obj) {
  // `format` must hold exactly one conversion, for a C string: the type name of `obj` is the
  // single argument passed.
  PyErr_Format(PyExc_TypeError, format, Py_TYPE(obj)->tp_name);
  throw PyErrorSet{};
}

// Shared by to_top() and to_threads(). `rule` is the text that completes "must be ..." in the
// ValueError, so it has to agree with `least`.
long long to_count(PyObject* obj, const char* name, long long least,
                   const char* rule, long long fallback, long long most) {
  // A null pointer is an argument that was left out, and None is treated the same. The fallback is
  // returned as it is, without being held to `least` or `most`.
  if (obj == nullptr || obj == Py_None) return fallback;
  // Any integer by __index__ (numpy's, a pandas column's), as range() takes;
  // a bool is refused, as True for a count is more likely a slip.
  if (!PyIndex_Check(obj) || PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be an int or None, not %.200s",
                 name, Py_TYPE(obj)->tp_name);
    throw PyErrorSet{};
  }
  // Turns any object with __index__ into a real int, which the conversion below needs; its
  // __index__ may itself raise.
  const Ref number = check(PyNumber_Index(obj));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  // -1 is also a valid value and is what an overflow returns, so an error is told by the pending
  // exception. An overflow sets none and is handled by the next two tests.
  if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
  // A huge positive int means "as many as there can be", so it is clipped. A huge negative one
  // falls through to the ValueError with the other values below `least`.
  if (overflow > 0) return most;
  if (overflow < 0 || value < least) {
    PyErr_Format(PyExc_ValueError, "%s must be %s, not %R", name, rule, obj);
    throw PyErrorSet{};
  }
  return std::min(value, most);
}

std::size_t to_top(PyObject* top) {
  // The largest long long serves as both fallback and upper bound, so None and an int such as
  // 10**30 arrive as the same value and both become kAll. top=10 stays 10, and top=0 raises
  // ValueError.
  constexpr auto all = std::numeric_limits<long long>::max();
  const long long value = to_count(top, "top", 1, "a positive int", all, all);
  return value == all ? kAll : static_cast<std::size_t>(value);
}

unsigned to_threads(PyObject* threads) {
  // None gives the number of usable cores. An explicit number must be at least 1 and is cut at
  // kMaxThreads, so threads=5000 runs as 1024.
  return static_cast<unsigned>(to_count(threads, "threads", 1, "at least 1",
                                        usable_cores(), kMaxThreads));
}

namespace {

// dtype="float64" or "float32" (or a type or dtype object of that name, as
// numpy's): whether the entries are floats.
bool to_single(PyObject* dtype) {
  // The result picks the element type of a score array: false for 64-bit floats, which is also the
  // default, and true for 32-bit ones.
  if (dtype == nullptr) return false;
  Ref name = Ref::borrow(dtype);
  if (!PyUnicode_Check(dtype)) {
    // A type such as numpy.float32 carries its name in __name__, while a dtype object has it in
    // `name`. Python's own float is a type named "float", so it passes this step and fails the
    // comparison below with ValueError.
    name = Ref::steal(PyObject_GetAttrString(
        dtype, PyType_Check(dtype) ? "__name__" : "name"));
    if (!name || !PyUnicode_Check(name.get())) {
      // Drops the AttributeError of an object without the attribute, so that the TypeError
      // describes the argument and not the lookup.
      PyErr_Clear();
      raise_type("dtype must be 'float64' or 'float32', not %.200s", dtype);
    }
  }
  const std::string_view text = utf8_of(name.get());
  if (text == "float64") return false;
  if (text == "float32") return true;
  PyErr_Format(PyExc_ValueError, "dtype must be 'float64' or 'float32', not %R",
               dtype);
  throw PyErrorSet{};
}

// rows=slice(start, stop) of `count` rows (None: all of them): a negative
// bound counts from the end, as for a list, but a bound outside the rows,
// a start after the stop or a step other than 1 is a ValueError.
std::pair<std::size_t, std::size_t> to_rows(PyObject* rows,
                                            std::size_t count) {
  const auto n = static_cast<Py_ssize_t>(count);
  // No rows argument selects everything, even when `count` is 0, as the half-open range from 0 to
  // `count`.
  if (rows == nullptr || rows == Py_None) return {0, count};
  if (!PySlice_Check(rows)) {
    raise_type("rows must be a slice or None, not %.200s", rows);
  }
  // PySlice_Unpack gives None its default and clips huge bounds to the range of Py_ssize_t; it
  // knows nothing of `count`. A step of 0 is already refused by it.
  Py_ssize_t start = 0, stop = 0, step = 0;
  if (PySlice_Unpack(rows, &start, &stop, &step) < 0) throw PyErrorSet{};
  // A stop of None unpacks as the largest size, a huge one is clipped to it.
  // Read from the slice itself: a lookup by a fresh "stop" string would
  // leave that string in the type attribute cache, under a slot chosen by
  // its address.
  if (reinterpret_cast<PySliceObject*>(rows)->stop == Py_None) stop = n;
  // With 10 rows, slice(-3, None) has its stop set to 10 and its start moved to 7, which gives
  // rows 7, 8 and 9. A bound still negative after this lies before the first row and is refused
  // below.
  if (start < 0) start += n;
  if (stop < 0) stop += n;
  // Tested before the bounds, because a negative step gives an open start another default, and the
  // message about the bounds would then mislead.
  if (step != 1) {
    PyErr_Format(PyExc_ValueError, "rows must be a slice with step 1, not %R",
                 rows);
    throw PyErrorSet{};
  }
  // A stop still below 0 is caught too, since a start of at least 0 is then larger. slice(0, 12)
  // of 10 rows is refused, where a list would clip it; an empty range such as slice(4, 4) passes.
  if (start < 0 || stop > n || start > stop) {
    PyErr_Format(PyExc_ValueError,
                 "rows %R lies outside the index's %zd sets", rows, n);
    throw PyErrorSet{};
  }
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(stop)};
}

// An iterator over `obj`, which must be an iterable other than a str;
// `what` says what it must be ("profiles must be an iterable of ...").
Ref iterate(PyObject* obj, const char* what) {
  // A str is itself an iterable of one-character strs, so without this test a single term passed
  // by mistake would be read as a profile of letters.
  if (PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s, not a str", what);
    throw PyErrorSet{};
  }
  Ref iterator = Ref::steal(PyObject_GetIter(obj));
  if (!iterator) {
    // Just the TypeError of a failed iter() is reworded. Another exception, raised by the object's
    // own __iter__, goes to the caller unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s, not %.200s", what,
                   Py_TYPE(obj)->tp_name);
    }
    throw PyErrorSet{};
  }
  return iterator;
}

// Ends a loop over PyIter_Next: raises what the iterator raised, if any.
void check_iteration_end() {
  // PyIter_Next returns null both at the end and on an error, and the pending exception is the one
  // difference. Without this call a failing generator would look like a short input.
  if (PyErr_Occurred()) throw PyErrorSet{};
}

// Where a profile comes from, to name it in a KeyError, and what to do
// with a term that is not a key of the closure file.
struct ProfileSource {
  // All pointers here are borrowed: whoever fills the struct keeps the index and the profile id
  // alive while it is used. A position of -1 marks a single profile, whose messages then give no
  // position.
  PyObject* self;
  bool drop_unknown = false;
  Py_ssize_t position = -1;      // its place in rank_many's input
  PyObject* profile_id = nullptr;  // its key, when rank_many got a mapping
  bool excluded = false;  // the terms are the profile's excluded ones
};

// True means that unknown terms are dropped. An argument left out means 'error', but an explicit
// None is refused, as it is not a str.
bool to_on_unknown(PyObject* on_unknown) {
  if (on_unknown == nullptr) return false;
  if (!PyUnicode_Check(on_unknown)) {
    raise_type("on_unknown must be a str, not %.200s", on_unknown);
  }
  const std::string_view how = utf8_of(on_unknown);
  if (how == "error") return false;
  if (how == "drop") return true;
  PyErr_Format(PyExc_ValueError,
               "on_unknown must be 'error' or 'drop', not %R", on_unknown);
  throw PyErrorSet{};
}

// The id of a term that is not a key of the closure file, as normalize()
// reads it (hp:1250, a name, a retired id), or kNoTerm.
TermId normalized_id(const ProfileSource& source, PyObject* term) {
  Ref found = normalized_term(source.self, term);
  if (!found) return kNoTerm;
  // The normalised text goes through find_term() again, so a reading that is not itself a term of
  // the index also ends as kNoTerm.
  return as_index(source.self)->index->find_term(utf8_of(found.get()));
}

// ValueError: on_unknown='drop' left a profile with no term, which would
// rank with NaN scores throughout.
[[noreturn]] void raise_emptied(const ProfileSource& source) {
  // Picks the message by how the profile arrived: alone, in a mapping (position and id) or in a
  // sequence (position).
  if (source.position < 0) {
    PyErr_SetString(PyExc_ValueError,
                    "on_unknown='drop' left the profile empty: none of its "
                    "terms is a term of the index");
  } else if (source.profile_id != nullptr) {
    PyErr_Format(PyExc_ValueError,
                 "on_unknown='drop' left the profile at position %zd (%R) "
                 "empty: none of its terms is a term of the index",
                 source.position, source.profile_id);
  } else {
    PyErr_Format(PyExc_ValueError,
                 "on_unknown='drop' left the profile at position %zd empty: "
                 "none of its terms is a term of the index",
                 source.position);
  }
  throw PyErrorSet{};
}

// The ids of a profile's terms, in its order; the first term that is not a
// key of the closure file raises KeyError naming it, or with drop_unknown
// is read as normalize() reads it, or else left out.
std::vector<TermId> to_profile(const ProfileSource& source, PyObject* terms) {
  // The one reader of terms behind every method here that takes a profile. It keeps the given
  // order and any repeats, and it looks each term up with the lock held, so the native work
  // afterwards needs no Python objects.
  const TermSetIndex& index = *as_index(source.self)->index;
  Ref iterator = iterate(terms, "a profile must be an iterable of str");
  std::vector<TermId> ids;
  bool dropped = false;
  while (Ref term = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!PyUnicode_Check(term.get())) {
      raise_type("profile terms must be str, not %.200s", term.get());
    }
    // The exact lookup comes first, so the slower reading through normalized_id() is tried just
    // for terms that it does not find.
    TermId id = index.find_term(utf8_of(term.get()));
    // In 'error' mode the first unknown term ends the reading: set_unknown_term() sets the
    // KeyError from what `source` says about the profile, and the throw carries it out to
    // guarded_api().
    if (id == kNoTerm && !source.drop_unknown) {
      set_unknown_term(source.self, term.get(), source.position,
                       source.profile_id, source.excluded);
      throw_error_set();
    }
    if (id == kNoTerm) id = normalized_id(source, term.get());
    // A dropped term leaves no gap in `ids`, so places in `ids` and in the input can differ;
    // `dropped` records that this happened, for the test after the loop.
    if (id != kNoTerm) {
      ids.push_back(id);
    } else {
      dropped = true;
    }
  }
  check_iteration_end();
  // Excluded terms all dropped leave the observed ones: nothing is empty.
  if (dropped && ids.empty() && !source.excluded) raise_emptied(source);
  return ids;
}

// A dict (or any collections.abc.Mapping) of profiles keyed by profile id.
bool is_mapping(PyObject* obj) {
  // The common types are settled by cheap checks, so the import and the isinstance() test are
  // reached just for other objects.
  if (PyDict_Check(obj)) return true;
  if (PyList_Check(obj) || PyTuple_Check(obj)) return false;
  Ref abc = check(PyImport_ImportModule("collections.abc"));
  Ref mapping = check(PyObject_GetAttrString(abc.get(), "Mapping"));
  // isinstance() can run Python code through the abstract base class and can therefore raise,
  // which shows as a negative result.
  const int found = PyObject_IsInstance(obj, mapping.get());
  if (found < 0) throw PyErrorSet{};
  return found == 1;
}

// The profiles of rank_many's input; for a mapping, `keys` gets its keys
// (in iteration order) and the profiles are its values.
std::vector<std::vector<TermId>> to_profiles(ProfileSource source,
                                             PyObject* profiles, Ref& keys) {
  // `source` is taken by value: the loop writes each profile's position and id into this copy, and
  // the caller's struct keeps its own.
  Ref items;
  if (is_mapping(profiles)) {
    // PyMapping_Items returns a list made up front, so the keys and the profiles are taken from
    // the same pass over the mapping.
    items = check(PyMapping_Items(profiles));
    // A non-null `keys` is what tells later steps that a mapping was given. It is set even for an
    // empty mapping, so that by_key() then returns an empty dict and not a list.
    keys = check(PyList_New(0));
  }
  Ref iterator = iterate(items ? items.get() : profiles,
                         "profiles must be an iterable of profiles");
  std::vector<std::vector<TermId>> out;
  while (Ref profile = Ref::steal(PyIter_Next(iterator.get()))) {
    // The number of profiles already read is the zero-based position of this one, so an error in
    // the third profile reports position 2.
    source.position = static_cast<Py_ssize_t>(out.size());
    PyObject* terms = profile.get();
    if (items) {  // (key, terms) pairs from PyMapping_Items
      // The id is borrowed from the pair, which `profile` holds until the end of this turn. That
      // is long enough for any message to_profile() makes.
      source.profile_id = PyTuple_GET_ITEM(profile.get(), 0);
      terms = PyTuple_GET_ITEM(profile.get(), 1);
      if (PyList_Append(keys.get(), source.profile_id) < 0) throw PyErrorSet{};
    }
    out.push_back(to_profile(source, terms));
    // Converting a huge batch takes a while too: let Ctrl-C in.
    if (out.size() % 1024 == 0 && PyErr_CheckSignals() < 0) throw PyErrorSet{};
  }
  check_iteration_end();
  return out;
}

}  // namespace

std::vector<std::vector<TermId>> profiles_argument(PyObject* self,
                                                   PyObject* profiles,
                                                   PyObject* on_unknown,
                                                   Ref& keys) {
  // Entry point for the other source files. A null on_unknown gives 'error', and `keys` stays as
  // the caller made it unless `profiles` is a mapping.
  return to_profiles({self, to_on_unknown(on_unknown)}, profiles, keys);
}

std::vector<TermId> profile_argument(PyObject* self, PyObject* terms) {
  // Leaves the other fields at their defaults: unknown terms raise, and messages name no position.
  return to_profile({self}, terms);
}

namespace {

// p-values come from a calibration of random observed profiles: a profile
// whose excluded terms would change its likelihood-ratio score has none.
void refuse_excluded_with_pvalues(const MeasureChoice& how, bool any) {
  // `any` says whether at least one excluded term remains after reading. For the other measures
  // excluded terms are let through.
  if (any && how.measure == Measure::kLikelihoodRatio) {
    PyErr_SetString(PyExc_ValueError,
                    "pvalues=True does not take excluded terms with measure "
                    "'lr': its calibration draws observed terms only");
    throw PyErrorSet{};
  }
}

// One profile's excluded terms, read as its observed ones are; a term that
// is both is a ValueError naming it.
std::vector<TermId> excluded_of(ProfileSource source, PyObject* terms,
                                std::span<const TermId> observed) {
  // Changes two things in to_profile(): the KeyError is told that the term was an excluded one,
  // and a list emptied by 'drop' is accepted.
  source.excluded = true;
  std::vector<TermId> ids = to_profile(source, terms);
  // Sorts a copy so that each excluded term needs just a binary search, while `observed` keeps the
  // order that scoring sees. Observed ids 7, 2, 9 become 2, 7, 9, and an excluded 9 is then found
  // and refused.
  std::vector<TermId> sorted(observed.begin(), observed.end());
  std::sort(sorted.begin(), sorted.end());
  for (TermId id : ids) {
    if (!std::binary_search(sorted.begin(), sorted.end(), id)) continue;
    // The copy supplies the terminating zero that the %s of PyErr_Format needs. Comparing ids
    // rather than texts means that two spellings read as the same term also clash here.
    const std::string text(as_index(source.self)->index->term_text(id));
    if (source.position >= 0) {
      PyErr_Format(PyExc_ValueError,
                   "term '%s' is both observed and excluded in the profile "
                   "at position %zd",
                   text.c_str(), source.position);
    } else {
      PyErr_Format(PyExc_ValueError,
                   "term '%s' is both observed and excluded in the profile",
                   text.c_str());
    }
    throw PyErrorSet{};
  }
  return ids;
}

}  // namespace

std::vector<TermId> excluded_argument(PyObject* self, PyObject* excluded,
                                      PyObject* on_unknown,
                                      std::span<const TermId> observed) {
  // None and an argument left out both give no terms. Otherwise the caller's on_unknown applies to
  // the excluded terms as it does to the observed ones.
  if (excluded == nullptr || excluded == Py_None) return {};
  return excluded_of({self, to_on_unknown(on_unknown)}, excluded, observed);
}

std::vector<std::vector<TermId>> excluded_arguments(
    PyObject* self, PyObject* excluded, PyObject* on_unknown, const Ref& keys,
    std::span<const std::vector<TermId>> profiles) {
  // The result is an empty outer vector here, and one with an element per profile in every other
  // case. Callers must test empty() before they index it by profile.
  if (excluded == nullptr || excluded == Py_None) return {};
  ProfileSource source{self, to_on_unknown(on_unknown)};
  // Starts with an empty vector for each profile, so the ones skipped below simply exclude
  // nothing.
  std::vector<std::vector<TermId>> out(profiles.size());
  if (keys) {
    // By profile id: a profile without an entry excludes nothing.
    if (!is_mapping(excluded)) {
      raise_type("excluded must be a mapping by profile id when profiles "
                 "is one, not %.200s", excluded);
    }
    // Walks the profiles and not the `excluded` mapping, so out[i] belongs to profiles[i] whatever
    // order that mapping has. An id that occurs just in `excluded` is never looked up.
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      source.position = static_cast<Py_ssize_t>(i);
      source.profile_id = PyList_GET_ITEM(keys.get(), static_cast<Py_ssize_t>(i));
      // Uses the general item lookup because any Mapping is accepted, not just a dict. The id is
      // borrowed from `keys`, which the caller holds.
      Ref terms = Ref::steal(PyObject_GetItem(excluded, source.profile_id));
      if (!terms) {
        // A KeyError means that the mapping has no entry for this profile. Any other exception is
        // a real failure and goes on to the caller.
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PyErrorSet{};
        PyErr_Clear();
        continue;
      }
      out[i] = excluded_of(source, terms.get(), profiles[i]);
    }
    return out;
  }
  Ref iterator = iterate(excluded, "excluded must be an iterable of profiles");
  std::size_t i = 0;
  bool extra = false;
  while (Ref terms = Ref::steal(PyIter_Next(iterator.get()))) {
    // One item beyond the last profile is enough to know that the lengths differ, so the loop
    // stops there and an endless iterator is not read on. With 2 profiles this happens at the
    // third item.
    if (i == profiles.size()) {
      extra = true;
      break;
    }
    source.position = static_cast<Py_ssize_t>(i);
    out[i] = excluded_of(source, terms.get(), profiles[i]);
    ++i;
  }
  // After an early break PyIter_Next has just succeeded, so no exception can be pending. When the
  // loop ran out, a failure of the iterator must be raised before the length is judged.
  if (!extra) check_iteration_end();
  if (extra || i != profiles.size()) {
    PyErr_Format(PyExc_ValueError,
                 "excluded must hold one profile of excluded terms per "
                 "profile (%zu)", profiles.size());
    throw PyErrorSet{};
  }
  return out;
}

namespace {

// --- results ---------------------------------------------------------------

// [(set_id, score), ...], reusing the index's set id strs, and one float
// for a run of equal scores (ranked lists hold many ties).  `checks` ticks
// per tuple: a batch of long lists takes minutes to build.
Ref ranked_list(const std::vector<ScoredSet>& ranked, PyObject* set_ids,
                SignalCheck& checks) {
  // The list owns each pair as soon as it is stored. If something throws halfway, its destruction
  // frees the stored pairs and passes over the slots that are still null.
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(ranked.size())));
  Ref score;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // Ticks before the pair is allocated, so an exception from here finds no tuple without an
    // owner.
    checks.tick();
    // Compares bits and not values: NaN differs from itself, so == would make a new float for
    // every NaN in a row, while 0.0 and -0.0 are equal and would wrongly share one. Scores 0.5,
    // 0.5, 0.2 make two float objects.
    if (i == 0 || std::bit_cast<std::uint64_t>(ranked[i].score) !=
                      std::bit_cast<std::uint64_t>(ranked[i - 1].score)) {
      score = check(PyFloat_FromDouble(ranked[i].score));
    }
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) throw_error_set();
    // `ranked[i].set` is the set's number, which is also its place in the tuple that new_set_ids()
    // built. The item is borrowed, and PyTuple_SET_ITEM takes over a reference, hence the
    // Py_INCREF.
    PyObject* set_id = PyTuple_GET_ITEM(set_ids, ranked[i].set);
    Py_INCREF(set_id);
    PyTuple_SET_ITEM(pair, 0, set_id);
    Py_INCREF(score.get());
    PyTuple_SET_ITEM(pair, 1, score.get());
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

Ref new_set_ids(const TermSetIndex& index) {
  // Made once per index, so that each ranking can refer to the same strs instead of decoding the
  // ids again for every row.
  Ref ids = check(PyTuple_New(static_cast<Py_ssize_t>(index.size())));
  for (std::size_t set = 0; set < index.size(); ++set) {
    PyTuple_SET_ITEM(ids.get(), static_cast<Py_ssize_t>(set),
                     new_str(index.set_id(set)).release());
  }
  return ids;
}

// rank_many's lists as they are, or by profile id when `keys` (in the
// order of the lists) came from a mapping: {profile_id: list}.
Ref by_key(Ref lists, const Ref& keys) {
  // Passes the lists through untouched for a sequence of profiles; `keys` is null then.
  if (!keys) return lists;
  Ref by_id = check(PyDict_New());
  // The i-th key belongs to the i-th list because to_profiles() filled both in one loop. The dict
  // takes references of its own, so `lists` can be dropped afterwards.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    if (PyDict_SetItem(by_id.get(), PyList_GET_ITEM(keys.get(), i),
                       PyList_GET_ITEM(lists.get(), i)) < 0) {
      throw PyErrorSet{};
    }
  }
  return by_id;
}

// --- the type --------------------------------------------------------------

PyObject* wrap(PyTypeObject* type,
               std::shared_ptr<const TermSetIndex> index) {
  // Runs before the allocation because it can throw: at that point there is no half-built object
  // to clean up.
  Ref set_ids = new_set_ids(*index);
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) throw_error_set();
  // tp_alloc returns zeroed memory and runs no C++ constructor, so the two C++ members are
  // constructed in place. Assigning to them instead would use objects that do not exist yet.
  // index_dealloc() calls the matching destructors.
  new (&as_index(self)->index)
      std::shared_ptr<const TermSetIndex>(std::move(index));
  new (&as_index(self)->calibrations)
      std::vector<std::shared_ptr<const NullModel>>();
  as_index(self)->set_ids = set_ids.release();
  as_index(self)->dir = nullptr;
  return self;
}

PyObject* index_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Loads in tp_new and not in an __init__, so that no Python code can get hold of an object
  // without an index.
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"association_file", "closure_file",
                                     "frequency_file", nullptr};
    PyObject* association_file = nullptr;
    PyObject* closure_file = nullptr;
    PyObject* frequency_file = nullptr;
    // Paths as str or os.PathLike (PyUnicode_FSDecoder gives new strs).
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&O&|$O&:TermSetIndex",
                                     const_cast<char**>(keywords),
                                     PyUnicode_FSDecoder, &association_file,
                                     PyUnicode_FSDecoder, &closure_file,
                                     PyUnicode_FSDecoder, &frequency_file)) {
      throw PyErrorSet{};
    }
    // The converter returned new references, and these owners release them on every way out. They
    // also keep the strs alive that the path views below point into, until the worker has
    // finished.
    const Ref association_str = Ref::steal(association_file);
    const Ref closure_str = Ref::steal(closure_file);
    const Ref frequency_str = Ref::steal(frequency_file);
    const std::string_view association_path = utf8_of(association_file);
    const std::string_view closure_path = utf8_of(closure_file);
    const std::string_view frequency_path =
        frequency_file == nullptr ? std::string_view{} : utf8_of(frequency_file);
    // An empty view is what load() gets when no frequency file was given, so an explicit empty
    // path has to be refused, or it would pass as one left out.
    if (frequency_file != nullptr && frequency_path.empty()) {
      PyErr_SetString(PyExc_ValueError, "frequency_file is an empty path");
      throw PyErrorSet{};
    }
    // Written by the worker and read after on_workers() has returned, so the two never touch it at
    // the same time.
    std::shared_ptr<const TermSetIndex> index;
    // On a worker, so that this thread keeps running signal handlers: the
    // reading checks the stop token before every read and while it waits.
    on_workers(1, [&](unsigned, const StopToken& stop) {
      index = TermSetIndex::load(association_path, closure_path, &stop,
                                 frequency_path);
    });
    return wrap(type, std::move(index));
  });
}

void index_dealloc(PyObject* self) {
  // The type is read before the object's memory goes, because it is still needed afterwards for
  // the final Py_DECREF.
  PyTypeObject* type = Py_TYPE(self);
  // tp_free gives back raw memory without running destructors, so the members that wrap()
  // constructed in place are destroyed by hand here. That drops this object's share of the index
  // and of its calibrations.
  as_index(self)->index.~shared_ptr();
  as_index(self)->calibrations.~vector();
  Py_XDECREF(as_index(self)->set_ids);
  Py_XDECREF(as_index(self)->dir);
  type->tp_free(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

PyObject* index_repr(PyObject* self) {
  // An index with directory data is described through it; any other gets the plain counts below.
  // The first way runs code that can throw, hence guarded_api().
  if (as_index(self)->dir != nullptr) {
    return guarded_api([&] { return dir_repr(self, as_index(self)->dir).release(); });
  }
  const TermSetIndex& index = *as_index(self)->index;
  return PyUnicode_FromFormat("<velmora.TermSetIndex: %zu sets, %zu terms>",
                              index.size(), index.term_count());
}

Py_ssize_t index_length(PyObject* self) {
  // len(index) is the number of sets. As the type defines no truth test of its own, Python uses
  // this one, and an index without sets is false in a condition.
  return static_cast<Py_ssize_t>(as_index(self)->index->size());
}

PyObject* index_rank(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Settles the measure and the calibration first, then reads the terms, and after that takes one
  // of two ways: ranked_by_pvalue() with a calibration, or a plain ranking. Both end in
  // keep_candidates() when candidates were given.
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"terms", "top", "measure", "combine",
                                     "ic_source", "on_unknown", "pvalues",
                                     "excluded", "lr_settings", "candidates",
                                     nullptr};
    PyObject* terms = nullptr;
    PyObject* top = nullptr;
    PyObject* measure = nullptr;
    PyObject* combine = nullptr;
    PyObject* ic_source = nullptr;
    PyObject* on_unknown = nullptr;
    int pvalues = 0;
    PyObject* excluded_arg = nullptr;
    PyObject* lr_settings = nullptr;
    PyObject* candidates_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$OOOOpOOO:rank",
                                     const_cast<char**>(keywords), &terms,
                                     &top, &measure, &combine, &ic_source,
                                     &on_unknown, &pvalues, &excluded_arg,
                                     &lr_settings, &candidates_arg)) {
      throw PyErrorSet{};
    }
    const TermSetIndex& index = *as_index(self)->index;
    const MeasureChoice how =
        to_measure_choice(measure, combine, ic_source, lr_settings, index);
    // Fetched before the profile is read, so a lack of calibration for this measure is reported
    // ahead of any unknown term. The shared_ptr keeps the model alive while it is in use.
    const auto model = pvalues ? calibration_for(self, how) : nullptr;
    // A vector of one profile, because ranked_by_pvalue() takes a batch.
    std::vector<std::vector<TermId>> profile;
    profile.push_back(to_profile({self, to_on_unknown(on_unknown)}, terms));
    const std::vector<TermId> excluded =
        excluded_argument(self, excluded_arg, on_unknown, profile[0]);
    const Ref candidates = to_candidates(candidates_arg);
    const std::size_t top_count = to_top(top);
    // With candidates, every set is ranked and the candidates kept after.
    const std::size_t limit = candidates ? kAll : top_count;
    if (model) {
      refuse_excluded_with_pvalues(how, !excluded.empty());
      Ref lists = ranked_by_pvalue(self, *model, how, profile, limit, 1);
      // The batch holds one profile, so its ranking is item 0. That item is borrowed from `lists`,
      // and the new reference lets it outlive them.
      Ref list = Ref::borrow(PyList_GET_ITEM(lists.get(), 0));
      if (!candidates) return list.release();
      return keep_candidates(list.get(), candidates.get(), top_count)
          .release();
    }
    std::vector<ScoredSet> ranked;
    // Usually short work, so ranked on this thread; a profile of thousands
    // of terms against many sets can take minutes, so it polls.
    interruptible([&](const StopToken& stop) {
      TermSetIndex::Ranker ranker(index);
      ranked = index.rank(profile[0], limit, ranker, how, &stop, excluded);
    });
    GcPause pause;  // tuples of a str and a float: no cycles
    SignalCheck checks;
    Ref list = ranked_list(ranked, as_index(self)->set_ids, checks);
    if (!candidates) return list.release();
    return keep_candidates(list.get(), candidates.get(), top_count)
        .release();
  });
}

PyObject* index_rank_many(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The batch form of index_rank(): everything is converted and checked with the lock held, the
  // native ranking runs without it, and the Python lists are built after it is taken back.
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"profiles", "top", "threads", "measure",
                                     "combine", "ic_source", "on_unknown",
                                     "pvalues", "excluded", "lr_settings",
                                     "candidates",
                                     nullptr};
    PyObject* profiles_arg = nullptr;
    PyObject* top = nullptr;
    PyObject* threads_arg = nullptr;
    PyObject* measure = nullptr;
    PyObject* combine = nullptr;
    PyObject* ic_source = nullptr;
    PyObject* on_unknown = nullptr;
    int pvalues = 0;
    PyObject* excluded_arg = nullptr;
    PyObject* lr_settings = nullptr;
    PyObject* candidates_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO$OOOOpOOO:rank_many",
                                     const_cast<char**>(keywords),
                                     &profiles_arg, &top, &threads_arg,
                                     &measure, &combine, &ic_source,
                                     &on_unknown, &pvalues, &excluded_arg,
                                     &lr_settings, &candidates_arg)) {
      throw PyErrorSet{};
    }
    const TermSetIndex& index = *as_index(self)->index;
    const MeasureChoice how =
        to_measure_choice(measure, combine, ic_source, lr_settings, index);
    const auto model = pvalues ? calibration_for(self, how) : nullptr;
    Ref keys;  // the profile ids, when `profiles` is a mapping
    // Reads the whole batch before any ranking, so an unknown term in the last profile costs no
    // ranking time. `keys` links this step to the reading of `excluded` and to by_key() at the
    // end.
    const std::vector<std::vector<TermId>> profiles =
        profiles_argument(self, profiles_arg, on_unknown, keys);
    const std::vector<std::vector<TermId>> excluded =
        excluded_arguments(self, excluded_arg, on_unknown, keys, profiles);
    const Ref candidates = to_candidates(candidates_arg);
    const std::size_t top_count = to_top(top);
    const std::size_t limit = candidates ? kAll : top_count;
    const unsigned threads = to_threads(threads_arg);
    // Used by both ways below. It works on the plain list of rankings, so it has to run before
    // by_key() turns that list into a dict.
    auto kept = [&](Ref lists) {
      if (!candidates) return lists;
      return keep_candidates_each(std::move(lists), candidates.get(),
                                  top_count);
    };
    if (model) {
      // Looks inside the vectors: an `excluded` argument that holds nothing but empty profiles
      // does not count and is accepted with p-values.
      refuse_excluded_with_pvalues(
          how, std::any_of(excluded.begin(), excluded.end(),
                           [](const auto& terms) { return !terms.empty(); }));
      return by_key(kept(ranked_by_pvalue(self, *model, how, profiles, limit,
                                          threads)),
                    keys)
          .release();
    }
    std::vector<std::vector<ScoredSet>> ranked;
    // The work uses native copies of the arguments, so it needs no Python object while other
    // threads run. `ranked` is filled by index.rank_many() and read once the lock is held again.
    without_lock([&](const std::function<bool()>& poll) {
      return index.rank_many(profiles, limit, threads, ranked, poll, how,
                             excluded);
    });
    GcPause pause;  // lists of tuples of a str and a float: no cycles
    SignalCheck checks;
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(ranked.size())));
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      PyList_SET_ITEM(
          list.get(), static_cast<Py_ssize_t>(i),
          ranked_list(ranked[i], as_index(self)->set_ids, checks).release());
      // Frees each native ranking as soon as its Python list exists, so that a large batch is not
      // held in both forms at once.
      ranked[i] = {};
    }
    return by_key(kept(std::move(list)), keys).release();
  });
}

void require_sets(const TermSetIndex& index) {
  // Called by scores() and pairwise() before they size their arrays by the number of sets. The
  // ranking methods do not call it.
  if (index.size() == 0) {
    PyErr_SetString(PyExc_ValueError, "the index holds no sets");
    throw PyErrorSet{};
  }
}

PyObject* index_scores(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Computes straight into a Python-owned array: the checks and the allocation happen first, with
  // the lock held, and score_matrix() then fills the array through a bare pointer.
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"profiles", "measure", "threads",
                                     "dtype", "combine", "ic_source",
                                     "excluded", "lr_settings", nullptr};
    PyObject* profiles_arg = nullptr;
    PyObject* measure = nullptr;
    PyObject* threads_arg = nullptr;
    PyObject* dtype = nullptr;
    PyObject* combine = nullptr;
    PyObject* ic_source = nullptr;
    PyObject* excluded_arg = nullptr;
    PyObject* lr_settings = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOOOOOO:scores",
                                     const_cast<char**>(keywords),
                                     &profiles_arg, &measure, &threads_arg,
                                     &dtype, &combine, &ic_source,
                                     &excluded_arg, &lr_settings)) {
      throw PyErrorSet{};
    }
    const TermSetIndex& index = *as_index(self)->index;
    const MeasureChoice how =
        to_measure_choice(measure, combine, ic_source, lr_settings, index);
    const unsigned threads = to_threads(threads_arg);
    const bool single = to_single(dtype);
    require_sets(index);
    Ref keys;  // a mapping's rows are its values, in its order
    // `keys` is not used for the result, which has rows and no ids, but it makes
    // excluded_arguments() read `excluded` by profile id when the profiles were a mapping.
    const std::vector<std::vector<TermId>> profiles =
        to_profiles({self}, profiles_arg, keys);
    const std::vector<std::vector<TermId>> excluded =
        excluded_arguments(self, excluded_arg, nullptr, keys, profiles);
    // 3 profiles against 1000 sets need 3 * 1000 entries. `result` owns the memory that `out`
    // points into, so it must stay in scope until the workers are done.
    Ref result = new_score_matrix(profiles.size(), index.size(), single);
    const MatrixOut out{score_array_data(result.get()), single};
    without_lock([&](const std::function<bool()>& poll) {
      return score_matrix(index, profiles, how, threads, out, poll, excluded);
    });
    return result.release();
  });
}

PyObject* index_pairwise(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Checks the measure, allocates the part of the triangle that `rows` asks for, and fills it on
  // the workers, in the same manner as index_scores().
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"measure", "threads", "dtype", "rows",
                                     "combine", "ic_source", nullptr};
    PyObject* measure = nullptr;
    PyObject* threads_arg = nullptr;
    PyObject* dtype = nullptr;
    PyObject* rows = nullptr;
    PyObject* combine = nullptr;
    PyObject* ic_source = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOO:pairwise",
                                     const_cast<char**>(keywords), &measure,
                                     &threads_arg, &dtype, &rows, &combine,
                                     &ic_source)) {
      throw PyErrorSet{};
    }
    const TermSetIndex& index = *as_index(self)->index;
    // Passes a default of its own, kDefaultPairwiseMeasure, and takes no lr_settings argument.
    const MeasureChoice how =
        to_measure_choice(measure, combine, ic_source, index,
                          kDefaultPairwiseMeasure);
    // The triangle stores one score for the pair (i, j), so a measure whose score depends on which
    // set acts as the profile cannot be represented in it.
    if (!is_symmetric(how)) {
      // Name the argument at fault: a weighted combine= makes any term-pair
      // measure one-sided, and measure= may be absent.
      if (how.frequency_weighted) {
        PyErr_Format(PyExc_ValueError,
                     "pairwise needs a symmetric measure; combine=%R weighs "
                     "by the set's frequencies, so it is not",
                     combine);
      } else {
        PyErr_Format(PyExc_ValueError,
                     "pairwise needs a symmetric measure; measure=%R is not",
                     measure);
      }
      throw PyErrorSet{};
    }
    const unsigned threads = to_threads(threads_arg);
    const bool single = to_single(dtype);
    require_sets(index);
    const auto [first, last] = to_rows(rows, index.size());
    const std::size_t n = index.size();
    // The difference of two offsets into the full triangle is the length of this block. For n = 4
    // and rows 1 to 3 the offsets are 1*4 - 1 = 3 and 3*4 - 6 = 6, which leaves three entries: (1,
    // 2), (1, 3) and (2, 3). Equal bounds give an empty vector.
    Ref result = new_score_vector(
        condensed_offset(n, last) - condensed_offset(n, first), single);
    const MatrixOut out{score_array_data(result.get()), single};
    without_lock([&](const std::function<bool()>& poll) {
      return pairwise_matrix(index, how, first, last, threads, out, poll);
    });
    return result.release();
  });
}

PyObject* index_records(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Reads the terms as a single profile, so an unknown one raises KeyError, and turns the native
  // records into Python ones at the end.
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"terms", nullptr};
    PyObject* terms = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:records",
                                     const_cast<char**>(keywords), &terms)) {
      throw PyErrorSet{};
    }
    const auto& index = as_index(self)->index;
    const std::vector<TermId> profile = to_profile({self}, terms);
    return records_to_list(TermSetIndex::records(index, profile)).release();
  });
}

PyObject* index_set_ids(PyObject* self, PyObject*) {
  // Returns a new list, which the caller may change freely. The tuple itself stays private to the
  // index, as rankings take their ids from it by set number.
  return PySequence_List(as_index(self)->set_ids);
}

// --- what the index knows of its terms and sets ----------------------------

PyObject* index_terms(PyObject* self, PyObject*) {
  // Creates new strs on each call, in the order of index.terms(). These are the closure file's own
  // terms, so an ancestor without a row does not appear.
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    const std::span<const TermId> terms = index.terms();
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(terms.size())));
    for (std::size_t i = 0; i < terms.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                      new_str(index.term_text(terms[i])).release());
    }
    return list.release();
  });
}

int index_contains(PyObject* self, PyObject* term) {
  // Something that is not a str cannot be a term, so `5 in index` is False and raises no
  // TypeError.
  if (!PyUnicode_Check(term)) return 0;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(term, &size);
  if (data == nullptr) {  // lone surrogates: no key of a UTF-8 file
    // Other failures, such as a lack of memory, return -1 with the exception left set, which is
    // how a containment slot reports an error.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  const std::string_view text(data, static_cast<std::size_t>(size));
  // An exact lookup without normalising: another spelling or a retired id that normalize() would
  // accept is not `in` the index unless it is itself a key.
  return as_index(self)->index->find_term(text) != kNoTerm;
}

PyObject* index_set_sizes(PyObject* self, PyObject*) {
  // Counts the expansion of each set and not its own terms, so a set with a single deep term can
  // have a size well above 1.
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(index.size())));
    for (std::size_t set = 0; set < index.size(); ++set) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(set),
                      check(PyLong_FromSize_t(index.set_expansion(set).size()))
                          .release());
    }
    return list.release();
  });
}

PyObject* index_expansion_size(PyObject* self, PyObject* args,
                               PyObject* kwargs) {
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"terms", nullptr};
    PyObject* terms = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:expansion_size",
                                     const_cast<char**>(keywords), &terms)) {
      throw PyErrorSet{};
    }
    const TermSetIndex& index = *as_index(self)->index;
    const std::vector<TermId> profile = to_profile({self}, terms);
    // The size counts terms of the expansion, so ancestors that several profile terms share are
    // not counted again for each of them.
    return PyLong_FromSize_t(index.expansion_size(profile));
  });
}

// Keeps what velmora._index_dir read from the index's directory; once.
PyObject* index_attach(PyObject* self, PyObject* dir) {
  // Setting the data once means that what other methods read from `dir` cannot change under them.
  // The error is returned as null directly, since nothing here throws.
  if (as_index(self)->dir != nullptr) {
    PyErr_SetString(PyExc_ValueError, "the index already has its directory data");
    return nullptr;
  }
  // Takes a new reference that the object keeps until index_dealloc() drops it, as the argument
  // belongs to the caller.
  as_index(self)->dir = Ref::borrow(dir).release();
  Py_RETURN_NONE;
}

PyObject* index_get_dir(PyObject* self, void*) {
  PyObject* dir = as_index(self)->dir;
  // A null pointer cannot be returned without an exception, so an index without directory data
  // gives None.
  return Ref::borrow(dir == nullptr ? Py_None : dir).release();
}

PyObject* index_reduce(PyObject* self, PyObject*) {
  // Returns the pair that pickle expects, a callable and its arguments, so that unpickling calls
  // _from_state(bytes, dir, calibrations) and reads none of the original files.
  return guarded_api([&]() -> PyObject* {
    const std::string state = as_index(self)->index->to_bytes();
    Ref bytes = check(PyBytes_FromStringAndSize(
        state.data(), static_cast<Py_ssize_t>(state.size())));
    // Looked up on the type, which gives the class method already bound to it. The result can then
    // be called with just the three state arguments.
    Ref restore = check(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)),
                               "_from_state"));
    PyObject* dir = as_index(self)->dir;
    Ref calibrations = check(index_calibrations_state(self));
    // The "O" format adds references for the tuple, so the Refs above release their own as usual.
    // The order of the three must match what index_from_state() parses.
    return Py_BuildValue("O(OOO)", restore.get(), bytes.get(),
                         dir == nullptr ? Py_None : dir, calibrations.get());
  });
}

PyObject* index_from_state(PyObject* type, PyObject* args) {
  // The reverse of index_reduce(): rebuilds the index from its bytes, then restores the directory
  // data and each calibration.
  return guarded_api([&]() -> PyObject* {
    PyObject* state = nullptr;
    PyObject* dir = nullptr;
    PyObject* calibrations = nullptr;  // a tuple of calibration bytes
    // The directory data and the calibrations may be left out and are null then. O! admits nothing
    // but a tuple for the latter, which the unchecked tuple access in the loop below relies on.
    if (!PyArg_ParseTuple(args, "O|OO!:_from_state", &state, &dir,
                          &PyTuple_Type, &calibrations)) {
      throw PyErrorSet{};
    }
    if (!PyBytes_Check(state)) {
      raise_type("state must be bytes, not %.200s", state);
    }
    const std::string_view bytes(PyBytes_AS_STRING(state),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(state)));
    // From here the Ref owns the new object, so a calibration that is refused below destroys the
    // index instead of returning it half restored.
    Ref index = Ref::steal(wrap(reinterpret_cast<PyTypeObject*>(type),
                                TermSetIndex::from_bytes(bytes)));
    // __reduce__ writes None where there was no directory data. It has to become null again,
    // because index_repr() and index_attach() take any other pointer, None included, for real
    // data.
    as_index(index.get())->dir =
        Ref::borrow(dir == Py_None ? nullptr : dir).release();
    for (Py_ssize_t i = 0; calibrations && i < PyTuple_GET_SIZE(calibrations);
         ++i) {
      // Goes through the same function as the public add_calibration(), one call per element of
      // the tuple. check() raises if the call failed and otherwise drops the returned object.
      check(index_add_calibration(index.get(),
                                  PyTuple_GET_ITEM(calibrations, i)));
    }
    return index.release();
  });
}

constexpr const char* kClassDoc =
    "TermSetIndex(association_file, closure_file, *, frequency_file=None)\n--\n\n"
    "An association file (set_id,term rows) and a closure file (term,ancestor\n"
    "rows) loaded once, to rank many term profiles against every set.\n"
    "A frequency file (set_id,term,frequency rows: how often a set's term\n"
    "occurs, in [0, 1]; velmora prepare's frequencies.csv) gives what\n"
    "measure='lr' weighs terms by; a row whose set lacks its term, or whose\n"
    "frequency is no decimal in [0, 1], is a ValueError naming file and line.\n"
    "\n"
    "The files are read as run() reads them, with the same faults\n"
    "(FaultException); a term of any set without a closure row is a fault\n"
    "too.  Loading releases the interpreter lock and stops with\n"
    "KeyboardInterrupt on Ctrl-C.\n"
    "\n"
    "The default measure is '" VELMORA_DEFAULT_MEASURE "' (velmora.DEFAULT_MEASURE, which the\n"
    "command uses too).  measure='jaccard' scores a set by the Jaccard\n"
    "similarity of the expansions of the profile and of the set, bit for bit the\n"
    "best_score run() gives that set when the association file also holds\n"
    "the profile as \"set1\".  measure='simgic' weighs that intersection and\n"
    "union by information content.\n"
    "\n"
    "measure='resnik', 'lin', 'jc' or 'rel' scores a set by similarities of\n"
    "the profile's terms and the set's own terms, made from the information\n"
    "content IC(t) = -log2(n(t) / N) (n(t) of the N sets hold t in their\n"
    "expansion) of the terms and of their most informative common ancestor,\n"
    "and combined as combine= says: 'funSimAvg' (the default; the mean of\n"
    "the two directions' average best match), 'funSimMax' (the larger of\n"
    "the two) or 'bma' (the average of all best matches).\n"
    "measure='phenomizer' is 'resnik' combined by funSimAvg, what\n"
    "phenomizer_score() returns for the table of Resnik similarities.  The\n"
    "sums take the profile's terms in the given order and a set's terms in\n"
    "file order.  ic_source='OMIM' counts the information content over the\n"
    "sets whose id starts with 'OMIM' only (default: every set); it is\n"
    "counted once per source, on the first ranking that needs it.  The\n"
    "documentation's measures page gives every formula and its edge cases.\n"
    "\n"
    "measure='lr' ranks by the sum of log10 likelihood ratios of the\n"
    "profile's observed terms and of its excluded= ones (terms the patient\n"
    "is known not to have; the other measures leave them out), from the\n"
    "sets' frequencies; lr_settings={name: value} changes its constants\n"
    "(unknown_frequency, floor, descendant_factor, relative_factor,\n"
    "excluded_floor).  docs/diagnosis.md gives every rule and constant.\n"
    "\n"
    "Pickling stores the loaded data itself (not the file paths): an\n"
    "unpickled index ranks exactly as the original, wherever the files are.\n"
    "A state that is damaged, forged or of another version is refused with\n"
    "ValueError saying why.";

// The flags tell the interpreter how to call each function, so they must match its real
// parameters: METH_KEYWORDS functions take three, and the cast through void (*)() just hides that
// difference from the compiler. The part of each text before "--" becomes the method's signature
// in help(). The table must stay alive as long as the type, which points into it, and it ends with
// the null entry.
PyMethodDef g_methods[] = {
    {"rank", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_rank)),
     METH_VARARGS | METH_KEYWORDS,
     "rank($self, /, terms, top=None, *, measure='" VELMORA_DEFAULT_MEASURE "', combine=None,\n"
     "     ic_source=None, on_unknown='error', pvalues=False, excluded=None,\n"
     "     lr_settings=None, candidates=None)\n--\n\n"
     "Ranks every set against the profile `terms` (an iterable of str;\n"
     "repeats count once): a list of (set_id, score), best first, equal\n"
     "scores in ascending order of set_id (code-point order).  With `top`,\n"
     "only the best `top`.  A term that is not a key of the closure file\n"
     "raises KeyError naming it (the first such term in the iteration order\n"
     "of `terms`; for an index from from_dir(), with its replacement or the\n"
     "closest ids); with on_unknown='drop' it is read as normalize() reads\n"
     "it (names, retired ids and other spellings), or else left out, and a\n"
     "profile left without a term raises ValueError.  `measure`, `combine` and\n"
     "`ic_source`: see the class doc; a value that does not apply raises\n"
     "ValueError listing the valid ones.  An empty profile scores 0.0 with\n"
     "every set by 'jaccard', 'simgic' and 'lr', NaN by the others (then the order\n"
     "is by set_id).\n"
     "\n"
     "pvalues=True (after calibrate() with the same measure) gives\n"
     "(set_id, score, p_value, q_value) for every set, ordered by p-value,\n"
     "then score, then set_id: the p-value is the share of the set's null\n"
     "samples scoring at least as high, (count + 1) / (samples + 1), for\n"
     "the calibrated profile size (the largest one not above the profile's\n"
     "distinct terms; the smallest for smaller profiles); the q-value is\n"
     "Benjamini-Hochberg's over all sets, whatever `top`.\n"
     "\n"
     "excluded: the terms the patient is known not to have (read as `terms`\n"
     "are; a term in both raises ValueError naming it), which measure='lr'\n"
     "weighs; lr_settings: that measure's constants (see the class doc).\n"
     "\n"
     "candidates= (set ids) keeps only those sets of the ranking: their\n"
     "scores, order, p-values and q-values are those of the whole ranking,\n"
     "and `top` counts the candidates kept.  Ids that are no set of the\n"
     "index are ignored."},
    {"rank_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_rank_many)),
     METH_VARARGS | METH_KEYWORDS,
     "rank_many($self, /, profiles, top=None, threads=None, *, "
     "measure='" VELMORA_DEFAULT_MEASURE "',\n          combine=None, ic_source=None, "
     "on_unknown='error', pvalues=False,\n          excluded=None, "
     "lr_settings=None, candidates=None)\n--\n\n"
     "rank() for each profile of `profiles` (an iterable of profiles, each\n"
     "an iterable of str): one list per profile, in input order; for a\n"
     "mapping {profile_id: terms}, a dict {profile_id: list}.  The work\n"
     "runs on `threads` native threads (default: every core the process may\n"
     "use) with the interpreter lock released; Ctrl-C stops it with\n"
     "KeyboardInterrupt.  Every profile is checked before any is ranked: the\n"
     "first unknown term, in profile order, raises KeyError naming it and\n"
     "the profile's position in the input (and its id, for a mapping).\n"
     "pvalues, lr_settings and candidates as for rank(); excluded: one\n"
     "iterable of excluded terms per profile, in the same order (for a\n"
     "mapping of profiles, a mapping by the same ids; an id it lacks\n"
     "excludes nothing)."},
    {"scores", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_scores)),
     METH_VARARGS | METH_KEYWORDS,
     "scores($self, /, profiles, *, measure='" VELMORA_DEFAULT_MEASURE "', threads=None, "
     "dtype='float64',\n       combine=None, ic_source=None, excluded=None, "
     "lr_settings=None)\n--\n\n"
     "The score of every profile of `profiles` against every set: a 2-D\n"
     "ScoreArray of len(profiles) x len(self), its columns in the order of\n"
     "set_ids().  Each entry is, bit for bit, the score rank() gives that\n"
     "set for that profile (dtype='float32': that score rounded); measure,\n"
     "combine, ic_source, excluded and lr_settings as for rank_many().  The rows\n"
     "are computed on `threads` native threads (default: every core the\n"
     "process may use) straight into the array, with the interpreter lock\n"
     "released; Ctrl-C stops them with KeyboardInterrupt.  numpy.asarray()\n"
     "wraps the result without a copy."},
    {"pairwise", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_pairwise)),
     METH_VARARGS | METH_KEYWORDS,
     "pairwise($self, /, *, measure='" VELMORA_DEFAULT_PAIRWISE_MEASURE "', threads=None, "
     "dtype='float64', rows=None,\n         combine=None, ic_source=None)\n--\n\n"
     "Every set against every other set: the condensed upper triangle of\n"
     "the n x n similarity matrix (n = len(self), sets in the order of\n"
     "set_ids()), as a 1-D ScoreArray of n * (n - 1) / 2 entries, the pairs\n"
     "(i, j), i < j, row by row: the layout scipy's squareform() and\n"
     "linkage() take.  A set against another takes its own terms as the\n"
     "profile; each unordered pair is computed once, which needs a\n"
     "symmetric measure (ValueError otherwise).\n"
     "\n"
     "rows=slice(a, b) computes only the pairs (i, j) with a <= i < b, in\n"
     "the same order: the part of the full vector from a*n - a*(a+1)/2 to\n"
     "b*n - b*(b+1)/2, so the blocks of consecutive slices concatenate into\n"
     "the whole.  Threads, Ctrl-C and dtype as for scores()."},
    {"records", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_records)),
     METH_VARARGS | METH_KEYWORDS,
     "records($self, /, terms)\n--\n\n"
     "The TermSetPairwiseSimilarity records run() would return for the\n"
     "profile `terms` as \"set1\", one per set, in file order."},
    {"set_ids", index_set_ids, METH_NOARGS,
     "set_ids($self, /)\n--\n\n"
     "The set ids of the association file, in the order they first appear."},
    {"terms", index_terms, METH_NOARGS,
     "terms($self, /)\n--\n\n"
     "The terms of the closure file (its first column), in the order they\n"
     "first appear: the terms a profile may hold.  `term in index` tells\n"
     "whether one str is among them."},
    {"set_sizes", index_set_sizes, METH_NOARGS,
     "set_sizes($self, /)\n--\n\n"
     "The number of terms in each set's expansion (its terms with their\n"
     "closure rows), in the order of set_ids()."},
    {"expansion_size",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_expansion_size)),
     METH_VARARGS | METH_KEYWORDS,
     "expansion_size($self, /, terms)\n--\n\n"
     "The number of terms in the expansion of the profile `terms`, the\n"
     "size rank() compares with each set's; an unknown term raises\n"
     "KeyError as in rank()."},
    {"_set_terms", index_set_terms, METH_NOARGS, kSetTermsDoc},
    {"_term_counts", index_term_counts, METH_NOARGS, kTermCountsDoc},
    {"_shared_counts", index_shared_counts, METH_O, kSharedCountsDoc},
    {"_expand", index_expand, METH_O, kExpandDoc},
    {"_set_pvalues", index_set_pvalues, METH_O, kSetPvaluesDoc},
    {"set_terms",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_set_terms_public)),
     METH_VARARGS | METH_KEYWORDS,
     "set_terms($self, set_id, /, *, expand=False)\n--\n\n"
     "A set's own terms (e.g. a gene's phenotypes), or with expand=True its\n"
     "whole expansion, sorted; KeyError for an id that is no set."},
    {"sets_with", index_sets_with, METH_O,
     "sets_with($self, term, /)\n--\n\n"
     "The sets whose expansion holds `term` (e.g. the genes of a\n"
     "phenotype, its descendants' included), in set_ids() order."},
    {"enriched_terms",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_enriched_terms)),
     METH_VARARGS | METH_KEYWORDS,
     "enriched_terms($self, /, group)\n--\n\n"
     "The terms over-represented in a group of profiles or of set ids\n"
     "against the index's sets: the hypergeometric test, best first."},
    {"enriched_sets",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_enriched_sets)),
     METH_VARARGS | METH_KEYWORDS,
     "enriched_sets($self, /, terms, top=None)\n--\n\n"
     "The sets that share more terms with the profile than chance: the\n"
     "hypergeometric test, best first."},
    {"ontology", index_ontology, METH_NOARGS,
     "ontology($self, /)\n--\n\n"
     "The ontology of an index directory: names, definitions, synonyms,\n"
     "parents and children of its terms, paths between them and search\n"
     "by name (ValueError for a directory prepared without it)."},
    {"__reduce__", index_reduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nPickle support: the loaded data itself."},
    {"_from_state", index_from_state, METH_VARARGS | METH_CLASS,
     "_from_state($type, state, dir=None, calibrations=(), /)\n--\n\n"
     "An index from __reduce__'s state."},
    {"prepare",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_prepare)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "prepare($type, /, ontology, out, *, annotations=None, genes=None,\n"
     "        aspects=None, sources=None)\n--\n\n"
     "Writes the index directory `out` as `velmora prepare` does, from an\n"
     "OBO ontology and an annotation table (annotations=) or HPO's\n"
     "genes_to_phenotype.txt (genes=), and returns its index."},
    {"from_dir", index_from_dir, METH_O | METH_CLASS,
     "from_dir($type, directory, /)\n--\n\n"
     "The index of a directory written by `velmora prepare` (a str or\n"
     "os.PathLike), with its term and set names, synonyms, retired ids and\n"
     "the versions of the files it was built from."},
    {"name", index_name, METH_O,
     "name($self, set_id, /)\n--\n\n"
     "The name of a set, or None when the index has none; KeyError for an\n"
     "id that is not a set of the index."},
    {"term_name", index_term_name, METH_O,
     "term_name($self, term, /)\n--\n\n"
     "The name of a term, or None when the index has none; KeyError for a\n"
     "term that is not a term of the index."},
    {"_explain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_explain_rows)),
     METH_VARARGS | METH_KEYWORDS,
     "_explain($self, /, terms, sets, *, measure='" VELMORA_DEFAULT_MEASURE "', combine=None,\n"
     "         ic_source=None, excluded=None, lr_settings=None)\n--\n\n"
     "Per set slot of `sets`, (score, post-test probability or None, rows):\n"
     "the workings of the score of `terms`, for measure='lr' (term,\n"
     "'observed' or 'excluded', category, via, ratio) per distinct term and\n"
     "the probability under an equal prior over every set; for a term-pair\n"
     "measure (term, best set term, common ancestor, similarity).  For\n"
     "velmora._explain."},
    {"explain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_explain)),
     METH_VARARGS | METH_KEYWORDS,
     "explain($self, /, terms, set_ids, *, measure='" VELMORA_DEFAULT_MEASURE "', combine=None,\n"
     "        ic_source=None, excluded=None, lr_settings=None)\n--\n\n"
     "Why each set of `set_ids` (one set id or several) scores as it does\n"
     "against the profile `terms`: a dict per set (see docs/diagnosis.md).\n"
     "For measure='lr' each distinct observed and excluded term's\n"
     "likelihood ratio, its category and the term it was reached through,\n"
     "the score and the post-test probability; for a term-pair measure each\n"
     "profile term's best-matching set term, their most informative common\n"
     "ancestor, the similarity and its share of the score."},
    {"normalize", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_normalize)),
     METH_VARARGS | METH_KEYWORDS,
     "normalize($self, /, terms, *, on_unknown='error')\n--\n\n"
     "(ids, changes): the terms read as the index's ids, trimmed, with the\n"
     "prefix in any case, a short number padded to the index's width, an\n"
     "exact name or synonym, or a retired id read as its term; `changes`\n"
     "lists (given, id) for each term given otherwise than as its id.  A\n"
     "term that none of these reads raises KeyError naming it with the\n"
     "closest ids, or with on_unknown='drop' is left out and listed as\n"
     "(given, None)."},
    {"_attach", index_attach, METH_O,
     "_attach($self, dir, /)\n--\n\nKeeps the index directory's data."},
    {"_ranked_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_ranked_rows)),
     METH_VARARGS | METH_KEYWORDS, kRankedRowsDoc},
    {"calibrate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_calibrate)),
     METH_VARARGS | METH_KEYWORDS, kCalibrateDoc},
    {"null_scores", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_null_scores)),
     METH_VARARGS | METH_KEYWORDS, kNullScoresDoc},
    {"calibrate_from", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_calibrate_from)),
     METH_VARARGS | METH_KEYWORDS, kCalibrateFromDoc},
    {"calibration", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index_calibration)),
     METH_VARARGS | METH_KEYWORDS, kCalibrationDoc},
    {"add_calibration", index_add_calibration, METH_O, kAddCalibrationDoc},
    {"merge_calibrations", index_merge_calibrations, METH_O,
     kMergeCalibrationsDoc},
    {"calibrations", index_calibrations, METH_NOARGS, kCalibrationsDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes `_dir` read-only from Python; index_attach() and index_from_state() are
// what set the field.
PyGetSetDef g_getset[] = {
    {"_dir", index_get_dir, nullptr,
     "The index directory's data (velmora._index_dir), or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no slot for __init__, as index_new() does all the work. The list ends at the entry with
// slot 0.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(index_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(index_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(index_repr)},
    {Py_sq_length, reinterpret_cast<void*>(index_length)},
    {Py_sq_contains, reinterpret_cast<void*>(index_contains)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {0, nullptr},
};

// The size covers the C++ members that wrap() constructs in place. Without the base type flag
// Python code cannot subclass the type, and the immutable flag blocks setting attributes on it,
// which is why add_name_tuples() writes to its dict directly.
PyType_Spec g_spec = {
    "velmora.TermSetIndex",
    static_cast<int>(sizeof(IndexObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

// Null until term_set_index_type() first succeeds. After that it holds one reference, which
// nothing here gives back.
PyObject* g_type = nullptr;

}  // namespace

namespace {

// A tuple of `names`' texts, then (with a suffix) each again with it.
template <typename Names>
Ref name_tuple(const Names& names, std::string_view extra = {},
               std::string_view suffix = {}) {
  // Collects all texts first, so that the tuple can be made at its final size.
  std::vector<std::string> texts;
  for (const auto& entry : names) texts.emplace_back(entry.name);
  // `extra` stands between the plain names and the suffixed ones and gets no suffix itself: names
  // a and b with extra x and suffix -s give a, b, x, a-s, b-s.
  if (!extra.empty()) texts.emplace_back(extra);
  if (!suffix.empty()) {
    for (const auto& entry : names) {
      texts.push_back(std::string(entry.name) + std::string(suffix));
    }
  }
  Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyObject* text = PyUnicode_FromStringAndSize(
        texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()));
    // Texts stored so far belong to the tuple, so throwing here frees them with it.
    if (text == nullptr) throw_error_set();
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text);
  }
  return tuple;
}

// MEASURES and COMBINES: every name measure= and combine= take, from the
// core's own tables, so that the command offers exactly these.
void add_name_tuples(PyObject* type) {
  // Setting an attribute in the normal way is refused for an immutable type, so the entries go
  // straight into the type's dict. This has to happen before the type is handed out.
  PyObject* dict = reinterpret_cast<PyTypeObject*>(type)->tp_dict;
  // kPhenomizer is added by hand because it is accepted as a measure name without being in
  // kMeasureNames. Each combine name is listed twice, plain and with the suffix for weighting by
  // frequency.
  Ref measures = name_tuple(kMeasureNames, kPhenomizer);
  Ref combines = name_tuple(kCombineNames, {}, kWeightedSuffix);
  if (PyDict_SetItemString(dict, "MEASURES", measures.get()) < 0 ||
      PyDict_SetItemString(dict, "COMBINES", combines.get()) < 0) {
    throw_error_set();
  }
  // Python caches attribute lookups on types, and a direct change to the dict does not clear that
  // cache; this call does.
  PyType_Modified(reinterpret_cast<PyTypeObject*>(type));
}

}  // namespace

// Creates the type on the first call and returns a new reference to the same one on each later
// call.
Ref term_set_index_type() {
  if (g_type == nullptr) {
    Ref type = check(PyType_FromSpec(&g_spec));
    add_name_tuples(type.get());
    // Stored as the last step: if adding the names fails, `type` frees the unfinished type, g_type
    // stays null, and the next call starts again.
    g_type = type.release();
  }
  return Ref::borrow(g_type);
}

}  // namespace velmora::py
