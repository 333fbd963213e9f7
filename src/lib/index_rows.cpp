// TermSetIndex._ranked_rows: rankings written straight to text, for the
// command's long outputs (every set for every profile: millions of rows,
// which as tuples cost several times the ranking itself).
#include "batch/pvalues.hpp"
#include "batch/ranked_rows.hpp"
#include "batch/workers.hpp"
#include "binding/convert.hpp"
#include "binding/measure_args.hpp"
#include "lib/index_object.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::py {
namespace {

// The texts of a sequence of str, which `held` keeps alive (as a tuple, so
// that nothing can drop them while the lock is released).
// One text per `each` is expected, `expected` in all.
std::vector<std::string_view> texts_of(PyObject* sequence, const char* what,
                                       const char* each, std::size_t expected,
                                       Ref& held) {
  // PySequence_Tuple copies a list, so later changes to that list cannot reach the texts; an
  // object that is already a tuple comes back as itself, and a tuple cannot be changed. The views
  // made below point into the str objects, so `held` has to outlive them.
  held = check(PySequence_Tuple(sequence));
  const Py_ssize_t count = PyTuple_GET_SIZE(held.get());
  // The rows index these texts by set or profile number without another check, so the count must
  // match exactly here: 3 profiles with 2 heads raise ValueError.
  if (static_cast<std::size_t>(count) != expected) {
    PyErr_Format(PyExc_ValueError,
                 "%s must hold one text per %s (%zu), not %zd", what, each,
                 expected, count);
    throw PyErrorSet{};
  }
  std::vector<std::string_view> texts(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* text = PyTuple_GET_ITEM(held.get(), i);
    if (!PyUnicode_Check(text)) {
      PyErr_Format(PyExc_TypeError, "%s must hold str, not %.200s", what,
                   Py_TYPE(text)->tp_name);
      throw PyErrorSet{};
    }
    texts[static_cast<std::size_t>(i)] = utf8_of(text);
  }
  return texts;
}

// The str attribute `name` of the layout, kept alive by `held`.
std::string_view layout_text(PyObject* layout, const char* name,
                             std::vector<Ref>& held) {
  Ref text = check(PyObject_GetAttrString(layout, name));
  if (!PyUnicode_Check(text.get())) {
    PyErr_Format(PyExc_TypeError, "layout.%s must be a str, not %.200s", name,
                 Py_TYPE(text.get())->tp_name);
    throw PyErrorSet{};
  }
  const std::string_view view = utf8_of(text.get());
  // The view points into the str object and not into the Ref, so it stays valid when this vector
  // grows and moves its elements.
  held.push_back(std::move(text));
  return view;
}

// Takes a flag by truthiness, so 1 or a non-empty str counts as true; a negative result means that
// the object's own truth test raised.
bool layout_flag(PyObject* layout, const char* name) {
  Ref flag = check(PyObject_GetAttrString(layout, name));
  const int truth = PyObject_IsTrue(flag.get());
  if (truth < 0) throw PyErrorSet{};
  return truth == 1;
}

// Everything a layout object gives, with the references its views need.
struct HeldLayout {
  // `layout` holds views into the strs that the other members keep alive, so the struct must live
  // until the last append_rows() call has returned.
  RowLayout layout;
  Ref cells, tails;
  std::vector<Ref> texts;
};

// Fills `held` in place from the attributes of a Python layout object. `sets` is the index's size:
// cells and tails are taken by set number, so each must have exactly that many texts.
void read_layout(PyObject* obj, std::size_t sets, HeldLayout& held) {
  RowLayout& layout = held.layout;
  // These two references are needed just until texts_of() has made its tuples, which are what
  // `held` keeps.
  Ref cells = check(PyObject_GetAttrString(obj, "cells"));
  Ref tails = check(PyObject_GetAttrString(obj, "tails"));
  layout.set_texts(texts_of(cells.get(), "layout.cells", "set", sets, held.cells),
                   texts_of(tails.get(), "layout.tails", "set", sets, held.tails));
  layout.size_lead = layout_text(obj, "size_lead", held.texts);
  layout.p_lead = layout_text(obj, "p_lead", held.texts);
  layout.q_lead = layout_text(obj, "q_lead", held.texts);
  layout.row_end = layout_text(obj, "row_end", held.texts);
  layout.row_sep = layout_text(obj, "row_sep", held.texts);
  layout.close = layout_text(obj, "close", held.texts);
  layout.ranks = layout_flag(obj, "ranks");
  layout.json_floats = layout_flag(obj, "json_floats");
}

// One bytes object of the outputs in order.
Ref joined(const std::vector<TextBuffer>& outputs) {
  // Adds up the sizes first, so that the result is allocated once and each text is copied once.
  std::size_t total = 0;
  for (const TextBuffer& output : outputs) total += output.view().size();
  // With a null source the bytes object starts uninitialised, and the loop below fills exactly
  // `total` bytes of it. When no output holds text, nothing is written.
  Ref bytes = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total)));
  char* at = PyBytes_AS_STRING(bytes.get());
  for (const TextBuffer& output : outputs) {
    const std::string_view text = output.view();
    // memcpy must not be given a null pointer even for zero bytes, which an empty view may hold.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  return bytes;
}

}  // namespace

// Converts all arguments to native values while the lock is held, then ranks and formats each
// profile on the workers without it, and joins the texts with the lock held again.
PyObject* index_ranked_rows(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"profiles", "layout", "opens", "heads",
                                     "top", "threads", "measure", "combine",
                                     "ic_source", "pvalues", "excluded",
                                     nullptr};
    PyObject *profiles_arg = nullptr, *layout_arg = nullptr,
             *opens_arg = nullptr, *heads_arg = nullptr, *top = nullptr,
             *threads_arg = nullptr, *measure = nullptr, *combine = nullptr,
             *ic_source = nullptr, *excluded_arg = nullptr;
    int pvalues = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|OO$OOOpO:_ranked_rows",
                                     const_cast<char**>(keywords),
                                     &profiles_arg, &layout_arg, &opens_arg,
                                     &heads_arg, &top, &threads_arg, &measure,
                                     &combine, &ic_source, &pvalues,
                                     &excluded_arg)) {
      throw PyErrorSet{};
    }
    const TermSetIndex& index = *as_index(self)->index;
    const MeasureChoice how =
        to_measure_choice(measure, combine, ic_source, index);
    // The shared_ptr keeps this calibration alive for the whole run, even if another thread
    // replaces it in the index while the lock is released.
    const auto model = pvalues ? calibration_for(self, how) : nullptr;
    Ref keys;
    // The null on_unknown means 'error', so an unknown term raises KeyError here, before any
    // ranking starts. `keys` stays null unless the profiles came as a mapping, and it decides how
    // `excluded` is read next.
    const std::vector<std::vector<TermId>> profiles =
        profiles_argument(self, profiles_arg, nullptr, keys);
    const std::vector<std::vector<TermId>> excluded =
        excluded_arguments(self, excluded_arg, nullptr, keys, profiles);
    HeldLayout held;
    read_layout(layout_arg, index.size(), held);
    Ref opens_held, heads_held;
    // The owners are declared outside the native section, as the workers read the views while
    // other Python threads may run.
    const auto opens = texts_of(opens_arg, "opens", "profile", profiles.size(),
                                 opens_held);
    const auto heads = texts_of(heads_arg, "heads", "profile", profiles.size(),
                                 heads_held);
    const std::size_t limit = to_top(top);
    const unsigned threads = to_threads(threads_arg);
    // One buffer per profile lets each call write to its own element without locking, and keeps
    // the output in input order however the threads share the work.
    std::vector<TextBuffer> outputs(profiles.size());
    without_lock([&](const std::function<bool()>& poll) {
      return for_each_index(
          0, profiles.size(), threads, poll,
          [&] { return TermSetIndex::Ranker(index); },
          [&](std::size_t i, TermSetIndex::Ranker& ranker,
              const StopToken& stop) {
            const ProfileText text{opens[i], heads[i]};
            // This is the PROFILE_SIZE number of each row: the size of the profile's expansion,
            // not its count of terms.
            const std::size_t size = index.expansion_size(profiles[i]);
            if (model) {
              append_rows(outputs[i], held.layout, text, size,
                          test_profile(index, *model, how, profiles[i], limit,
                                       ranker, &stop));
            } else {
              // Without an excluded argument the outer vector is empty rather than a vector of
              // empty ones, so excluded[i] may be read just when it is not empty.
              const std::span<const TermId> none;
              append_rows(outputs[i], held.layout, text, size,
                          index.rank(profiles[i], limit, ranker, how, &stop,
                                     excluded.empty() ? none : excluded[i]));
            }
          });
    });
    return joined(outputs).release();
  });
}

const char* const kRankedRowsDoc =
    "_ranked_rows($self, /, profiles, layout, opens, heads, top=None,\n"
    "             threads=None, *, measure='" VELMORA_DEFAULT_MEASURE "', combine=None,\n"
    "             ic_source=None, pvalues=False, excluded=None)\n--\n\n"
    "The rankings rank_many() gives for `profiles` (a sequence of\n"
    "profiles), written as UTF-8 text rows in one bytes object, without a\n"
    "Python object per row: for the command's outputs.  `layout` gives the\n"
    "texts the rows are made of (velmora_cli.outputs.table.RowLayout: `cells` and\n"
    "`tails` per set, in the order of set_ids(), and the fixed texts);\n"
    "`opens` and `heads` one text each per profile.  Per profile:\n"
    "open, then the rows joined by row_sep, then close; a row is\n"
    "head [rank] cell SCORE size_lead PROFILE_SIZE tail\n"
    "[p_lead P_VALUE q_lead Q_VALUE] row_end, the numbers as repr() (or\n"
    "json.dumps(), with json_floats) writes them.  Threads, Ctrl-C, top,\n"
    "measure, pvalues and excluded (not with pvalues) as for rank_many().";

}  // namespace velmora::py
