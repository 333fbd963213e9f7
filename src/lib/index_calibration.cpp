// TermSetIndex's null distributions: calibrate() and its parts for a
// cluster, the calibrations as bytes, and ranking by p-value.
#include "batch/calibrate.hpp"
#include "batch/pvalues.hpp"
#include "batch/workers.hpp"
#include "binding/convert.hpp"
#include "binding/measure_args.hpp"
#include "lib/index_object.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::py {
namespace {

// On published patients against the OMIM diseases, 10,000 samples put the
// diagnosis at q <= 0.05 for 92% of those ranking it in the top 10 with lr
// (1,000: 88%; 3,000: 90%) and 95% with rel/funSimAvg (1,000: 93%).
constexpr long long kDefaultSamples = 10000;
// Bounds `samples` as well as the `start` and `stop` of null_scores(). With at most 2^32 - 1
// samples and sizes that are distinct 32-bit numbers, the progress total samples x sizes in
// index_calibrate() stays below 2^64.
constexpr long long kMaxSamples = std::numeric_limits<std::uint32_t>::max();

// One text per measure however it was spelled ("phenomizer" is
// "resnik/funSimAvg"): MEASURE[/COMBINE[-weighted]][@SOURCE].  The weighted
// form scores differently, so it is a calibration of its own.
std::string measure_key(const MeasureChoice& choice) {
  // The text is the identity of a calibration: store() replaces by it, calibration_for() looks up
  // by it and split_key() takes it apart again, so a change of its form has to be made in
  // split_key() too.
  std::string key(measure_name(choice.measure));
  if (choice.combine != Combine::kNone) {
    key += "/";
    key += combine_name(choice.combine);
    // The suffix is part of the combine name, before any "@", because scores_by_frequencies()
    // looks for it at the end of that part.
    if (choice.frequency_weighted) key += kWeightedSuffix;
  }
  if (!choice.ic_source.empty()) key += "@" + choice.ic_source;
  return key;
}

// A key's three parts; empty where it has none.
struct KeyParts {
  // Views into the text given to split_key(), which must outlive them.
  std::string_view measure, combine, ic_source;
};

// The "@" is found first and caps the search for "/", so a slash inside the source stays there.
// "resnik/funSimAvg@x" has at = 16 and slash = 6, hence substr(7, 9) = "funSimAvg" and the source
// "x". "lr" has neither mark: both positions become 2, the whole text is the measure and the other
// parts are empty.
KeyParts split_key(std::string_view key) {
  const std::size_t at = std::min(key.find('@'), key.size());
  const std::size_t slash = std::min(key.find('/'), at);
  return {key.substr(0, slash),
          slash < at ? key.substr(slash + 1, at - slash - 1) : std::string_view(),
          at < key.size() ? key.substr(at + 1) : std::string_view()};
}

// Whether the measure of `key` scores by the sets' frequencies (lr and the
// weighted combinations): its calibration then holds for an index with the
// same frequencies only.
bool scores_by_frequencies(std::string_view key) {
  // The suffix is looked for in the combine part alone, so a source whose name happens to end the
  // same way does not count.
  const KeyParts parts = split_key(key);
  return parts.measure == measure_name(Measure::kLikelihoodRatio) ||
         parts.combine.ends_with(kWeightedSuffix);
}

// The fingerprint a calibration of `key` made on `index` carries.
std::uint64_t fingerprint_for(const TermSetIndex& index, std::string_view key) {
  // new_model() stamps a calibration with this value and model_for() compares against it, so both
  // sides must go through the same choice of fingerprint.
  return fingerprint(index, scores_by_frequencies(key));
}

// The keyword arguments that give `key` back.
std::string measure_arguments(std::string_view key) {
  // Serves the messages of calibration_for(), where the text can be pasted into a calibrate()
  // call: "resnik/funSimAvg" gives measure='resnik', combine='funSimAvg'. Empty parts are left
  // out, and a weighted form keeps its suffix inside the combine argument.
  const KeyParts parts = split_key(key);
  std::string text = "measure='" + std::string(parts.measure) + "'";
  if (!parts.combine.empty()) text += ", combine='" + std::string(parts.combine) + "'";
  if (!parts.ic_source.empty()) {
    text += ", ic_source='" + std::string(parts.ic_source) + "'";
  }
  return text;
}

// A str, or None for an empty part.
Ref str_or_none(std::string_view text) {
  return text.empty() ? Ref::borrow(Py_None) : new_str(text);
}

// Sets the Python error before it throws, as PyErrorSet stands for an error already set. It
// therefore needs the interpreter lock and must not be called from code run under without_lock().
[[noreturn]] void raise_value(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw PyErrorSet{};
}

// The per-thread scorer of `choice`: every set's score by slot.
ScorerFactory scorers_of(const TermSetIndex& index, const MeasureChoice& choice) {
  // Two levels: each call of the outer lambda makes a scorer with a Ranker of its own, so threads
  // do not share one. The shared_ptr keeps the inner lambda copyable, and copies of one scorer use
  // the same Ranker. `index` and `choice` are captured by reference and must outlive the factory
  // and its scorers.
  return [&index, &choice]() -> SetScorer {
    auto ranker = std::make_shared<TermSetIndex::Ranker>(index);
    return [&index, &choice, ranker](std::span<const TermId> profile) {
      return index.score_all(profile, choice, *ranker);
    };
  };
}

// The likelihood ratio's per-thread scorer of one term against a block.
TermScorerFactory lr_term_scorers(const TermSetIndex& index,
                                  const MeasureChoice& choice) {
  // Built like scorers_of(), with the same lifetimes, but a scorer here handles one term and the
  // range from `first` to `last`, and writes into the caller's `out` instead of returning scores.
  return [&index, &choice]() -> TermScorer {
    auto ranker = std::make_shared<TermSetIndex::Ranker>(index);
    return [&index, &choice, ranker](TermId term, std::size_t first,
                                     std::size_t last, std::span<double> out) {
      index.score_lr_term(term, choice, *ranker, first, last, out);
    };
  };
}

// What calibrate() and its parts take: the null runs' common arguments.
struct Request {
  // Filled through to_sizes() and to_samples(), so the sizes are ascending, distinct and not
  // empty. A size's position in the vector is also the position of its block in calibrate_from().
  MeasureChoice measure;
  std::vector<std::uint32_t> sizes;
  std::uint64_t samples;
  std::uint64_t seed;
};

// A missing seed and None both mean 0, so calibrate() without a seed gives repeatable results.
std::uint64_t to_seed(PyObject* seed) {
  if (seed == nullptr || seed == Py_None) return 0;
  // A bool passes PyIndex_Check because it is a subclass of int, so it has to be refused by name.
  if (!PyIndex_Check(seed) || PyBool_Check(seed)) {
    raise_type("seed must be an int, not %.200s", seed);
  }
  // Any integer: its low 64 bits, as Python's own hash-based seeding takes
  // ints.
  const Ref number = check(PyNumber_Index(seed));
  // Masking keeps the value modulo 2^64: 2**64 + 5 becomes 5, and -1 becomes 2^64 - 1.
  const unsigned long long value = PyLong_AsUnsignedLongLongMask(number.get());
  // That last value is also what the call returns on failure, so only PyErr_Occurred() tells seed
  // -1 from an error.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    throw PyErrorSet{};
  }
  return value;
}

// The upper limit is checked here and not by to_count(), so that the message can name the pool.
// The value is narrowed to 32 bits only after that check.
std::uint32_t to_size(PyObject* size, std::size_t pool) {
  const long long value = to_count(size, "a profile size", 1, "at least 1", 0,
                                   std::numeric_limits<long long>::max());
  if (static_cast<unsigned long long>(value) > pool) {
    raise_value("profile size " + std::to_string(value) +
                " is larger than the " + std::to_string(pool) +
                " terms that annotate a set (random profiles have distinct "
                "terms)");
  }
  return static_cast<std::uint32_t>(value);
}

// With `rising`, sizes given in any order but rising, each once, are a
// ValueError: calibrate_from() pairs them with its blocks in their order.
std::vector<std::uint32_t> to_sizes(PyObject* sizes, std::size_t pool,
                                    bool rising = false) {
  // Without `rising`, [5, 2, 5] comes out as 2, 5; with it the same input is a ValueError. Either
  // way the result is ascending, distinct and not empty.
  std::vector<std::uint32_t> out;
  if (sizes == nullptr || sizes == Py_None) {
    // The default of 1 to 10 stops at the pool's size: a pool of 4 terms gives 1, 2, 3, 4. An
    // empty pool gives no size at all and ends in the error for empty sizes below.
    for (std::uint32_t k = 1; k <= 10 && k <= pool; ++k) out.push_back(k);
  } else {
    Ref iterator = Ref::steal(PyObject_GetIter(sizes));
    if (!iterator) throw PyErrorSet{};
    while (Ref size = Ref::steal(PyIter_Next(iterator.get()))) {
      // None is refused before to_size(), because there to_count() is given a default of 0, which
      // is no valid profile size.
      if (size.get() == Py_None) raise_type("a profile size must be an int, not %.200s", size.get());
      out.push_back(to_size(size.get(), pool));
    }
    // PyIter_Next returns null both at the end and on an error, so the loop alone cannot tell a
    // finished iterable from one that raised.
    if (PyErr_Occurred()) throw PyErrorSet{};
  }
  if (out.empty()) {
    raise_value("sizes is empty: give the profile sizes to calibrate, "
                "e.g. range(1, 11)");
  }
  // Must come before the sort, which would hide the order given. greater_equal finds a
  // neighbouring pair that falls or repeats: 3, 2 and 3, 3 are both caught, while 2, 3 passes.
  if (rising && std::adjacent_find(out.begin(), out.end(),
                                   std::greater_equal<>()) != out.end()) {
    raise_value("sizes must rise, each size once: the blocks of scores are "
                "taken in the order of sizes");
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Both None and a missing argument are left to to_count(), which gets the default and the limits.
std::uint64_t to_samples(PyObject* samples) {
  return static_cast<std::uint64_t>(
      to_count(samples, "samples", 1, "at least 1", kDefaultSamples, kMaxSamples));
}

NullModel new_model(const TermSetIndex& index, const Request& request) {
  std::string key = measure_key(request.measure);
  // Taken in a statement of its own: the key is moved from in the constructor call below, and the
  // order in which a call's arguments are evaluated is not fixed.
  const std::uint64_t print = fingerprint_for(index, key);
  return NullModel(std::move(key), print, index.size(), request.sizes,
                   request.samples, request.seed);
}

// Keeps at most one calibration per measure text. A replaced one moves to the end of the list, so
// calibrations() shows it last. The old model is dropped by shared_ptr only, so a caller that got
// it from calibration_for() can go on using it. Callers come here last, once nothing else can
// fail, which leaves the earlier calibration in place after an error.
void store(PyObject* self, std::shared_ptr<const NullModel> model) {
  auto& calibrations = as_index(self)->calibrations;
  std::erase_if(calibrations, [&](const auto& old) {
    return old->measure() == model->measure();
  });
  calibrations.push_back(std::move(model));
}

// The length is passed on, so zero bytes inside the data are kept, and the data is copied, so a
// temporary may be given.
Ref new_bytes(std::string_view data) {
  return check(PyBytes_FromStringAndSize(data.data(),
                                         static_cast<Py_ssize_t>(data.size())));
}

// A bytes-like argument, held for as long as it is read.
class Buffer {
 public:
  // Only contiguous memory is accepted, as bytes() and floats() hand it out as one span. If the
  // request fails the constructor throws, so the destructor does not run and nothing is released
  // that was not acquired.
  explicit Buffer(PyObject* obj) {
    if (PyObject_GetBuffer(obj, &view_, PyBUF_C_CONTIGUOUS) < 0) {
      throw PyErrorSet{};
    }
  }
  ~Buffer() { PyBuffer_Release(&view_); }
  // A copy would release the same view twice. The spans handed out are valid only while this
  // object lives.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::span<const char> bytes() const {
    return {static_cast<const char*>(view_.buf),
            static_cast<std::size_t>(view_.len)};
  }
  // The buffer as floats, which must be `expected` bytes: a ValueError
  // naming `what` otherwise.
  std::span<const float> floats(std::size_t expected, const char* what) const {
    // The length is compared in bytes, whatever the object's item type, so the plain bytes of
    // null_scores() fit. For 10 samples and 3 sets `expected` is 120, and the span has 30 floats.
    if (static_cast<std::size_t>(view_.len) != expected) {
      raise_value(std::string(what) + " has " + std::to_string(view_.len) +
                  " bytes, not the " + std::to_string(expected) +
                  " of samples x sets float32 scores");
    }
    return {static_cast<const float*>(view_.buf), expected / sizeof(float)};
  }

 private:
  Py_buffer view_{};
};

}  // namespace

// Returns shared ownership, so that a caller can keep the model over a stretch without the
// interpreter lock, during which another thread may store() a new calibration for the same
// measure.
std::shared_ptr<const NullModel> calibration_for(PyObject* self,
                                                 const MeasureChoice& choice) {
  // A calibration scores its random profiles with the default settings:
  // under others the same profile scores differently, so its null is not
  // theirs.
  if (choice.measure == Measure::kLikelihoodRatio && !(choice.lr == LrSettings{})) {
    raise_value("pvalues=True takes the default lr_settings only: the "
                "calibrations of measure 'lr' are made with them");
  }
  const std::string key = measure_key(choice);
  // Collects what the index does hold while searching, for the error below; on a match the text is
  // thrown away.
  std::string calibrated;
  for (const auto& model : as_index(self)->calibrations) {
    if (model->measure() == key) return model;
    calibrated += (calibrated.empty() ? "" : "; ") + measure_arguments(model->measure());
  }
  raise_value("the index is not calibrated for " + measure_arguments(key) +
              " (calibrated: " + (calibrated.empty() ? "none" : calibrated) +
              "); call calibrate(" + measure_arguments(key) + ") first");
}

// Gives one list per profile, in the order of `profiles`, each of (set id, score, p-value,
// q-value) tuples. The work has two phases: native threads test the profiles without the
// interpreter lock, then the Python objects are built with it held.
Ref ranked_by_pvalue(PyObject* self, const NullModel& model,
                     const MeasureChoice& choice,
                     std::span<const std::vector<TermId>> profiles,
                     std::size_t top, unsigned threads) {
  const TermSetIndex& index = *as_index(self)->index;
  // Sized before the threads start, so each profile writes to a slot of its own and the vector is
  // not resized under them.
  std::vector<std::vector<TestedSet>> tested(profiles.size());
  without_lock([&](const std::function<bool()>& poll) {
    return for_each_index(
        0, profiles.size(), threads, poll,
        [&] { return TermSetIndex::Ranker(index); },
        [&](std::size_t i, TermSetIndex::Ranker& ranker, const StopToken& stop) {
          tested[i] = test_profile(index, model, choice, profiles[i], top,
                                   ranker, &stop);
        });
  });
  PyObject* set_ids = as_index(self)->set_ids;
  Ref lists = check(PyList_New(static_cast<Py_ssize_t>(tested.size())));
  for (std::size_t i = 0; i < tested.size(); ++i) {
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(tested[i].size())));
    for (std::size_t r = 0; r < tested[i].size(); ++r) {
      const TestedSet& entry = tested[i][r];
      // The "O" format takes a new reference to the set id, which the tuple then owns;
      // PyList_SET_ITEM in turn takes over the reference to the row.
      PyObject* row = Py_BuildValue("(Oddd)", PyTuple_GET_ITEM(set_ids, entry.set),
                                    entry.score, entry.p_value, entry.q_value);
      if (row == nullptr) throw_error_set();
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), row);
    }
    PyList_SET_ITEM(lists.get(), static_cast<Py_ssize_t>(i), list.release());
  }
  return lists;
}

PyObject* index_calibrate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"measure", "combine", "ic_source",
                                     "sizes", "samples", "seed", "threads",
                                     "progress", nullptr};
    // Arguments that are not given stay null, which the converters take as the default. `progress`
    // starts as None instead, because it is compared with None directly.
    PyObject *measure = nullptr, *combine = nullptr, *ic_source = nullptr,
             *sizes = nullptr, *samples = nullptr, *seed = nullptr,
             *threads = nullptr, *progress = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOOOO:calibrate",
                                     const_cast<char**>(keywords), &measure,
                                     &combine, &ic_source, &sizes, &samples,
                                     &seed, &threads, &progress)) {
      throw PyErrorSet{};
    }
    const auto& index = as_index(self)->index;
    // The pool is needed before the request: its size limits the profile sizes.
    const std::vector<TermId> pool = annotating_terms(*index);
    const Request request{to_measure_choice(measure, combine, ic_source, *index),
                          to_sizes(sizes, pool.size()),
                          to_samples(samples), to_seed(seed)};
    const unsigned thread_count = to_threads(threads);
    // Checked before the run, so that a wrong argument does not show up only after the work has
    // begun.
    if (progress != Py_None && !PyCallable_Check(progress)) {
      raise_type("progress must be callable or None, not %.200s", progress);
    }
    // The run fills a model of its own, not yet known to the index, so an interrupted or failed
    // run leaves the index's calibrations as they were.
    auto model = std::make_shared<NullModel>(new_model(*index, request));
    // Atomic because it is handed to the run, which goes on without the interpreter lock, while
    // report() reads it. It is declared here so that it outlives the run.
    std::atomic<std::uint64_t> done{0};
    // Counted after repeated sizes are dropped: 10,000 samples of the 10 default sizes make a
    // total of 100,000.
    const std::uint64_t total = request.samples * request.sizes.size();
    auto report = [&] {  // with the lock held, between polls
      if (progress == Py_None) return true;
      Ref result = Ref::steal(PyObject_CallFunction(
          progress, "KK", static_cast<unsigned long long>(done.load()),
          static_cast<unsigned long long>(total)));
      // A null result means that the callback raised. It becomes false, with the Python error left
      // set for whoever raises it.
      return static_cast<bool>(result);
    };
    without_lock(
        [&](const std::function<bool()>& poll) {
          NullRun run{*index, scorers_of(*index, request.measure), pool,
                      request.seed, thread_count, poll, &done};
          // A random profile has no excluded terms: the likelihood ratio
          // is then a sum over the profile's terms.
          if (request.measure.measure == Measure::kLikelihoodRatio) {
            run.additive = true;
            run.term_scorers = lr_term_scorers(*index, request.measure);
          }
          return calibrate(run, *model);
        },
        report);
    // An exception from this last call still keeps the model from being stored.
    if (!report()) throw PyErrorSet{};  // the last word: all done
    store(self, std::move(model));
    Py_RETURN_NONE;
  });
}

// The range is half open: start = 10 and stop = 12 score samples 10 and 11, and start equal to
// stop gives empty bytes. Since a sample depends on seed, size and number alone, workers can split
// the range anywhere and join the results.
PyObject* index_null_scores(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"size", "start", "stop", "measure",
                                     "combine", "ic_source", "seed", "threads",
                                     nullptr};
    PyObject *size = nullptr, *start = nullptr, *stop = nullptr,
             *measure = nullptr, *combine = nullptr, *ic_source = nullptr,
             *seed = nullptr, *threads = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|$OOOOO:null_scores",
                                     const_cast<char**>(keywords), &size,
                                     &start, &stop, &measure, &combine,
                                     &ic_source, &seed, &threads)) {
      throw PyErrorSet{};
    }
    const auto& index = as_index(self)->index;
    const std::vector<TermId> pool = annotating_terms(*index);
    const std::uint32_t k = to_size(size, pool.size());
    const auto first = static_cast<std::uint64_t>(
        to_count(start, "start", 0, "at least 0", 0, kMaxSamples));
    const auto last = static_cast<std::uint64_t>(
        to_count(stop, "stop", 0, "at least 0", 0, kMaxSamples));
    if (last < first) raise_value("stop must not be below start");
    const MeasureChoice how = to_measure_choice(measure, combine, ic_source, *index);
    const std::uint64_t seed_value = to_seed(seed);
    const unsigned thread_count = to_threads(threads);
    // One row per sample: with 3 sets and samples 10 and 11 there are 6 floats, and sample 11
    // against set 2 is at 1 x 3 + 2 = 5. The last two arguments of null_scores() below, the number
    // of sets and 1, are the steps between samples and between sets.
    std::vector<float> scores((last - first) * index->size());
    without_lock([&](const std::function<bool()>& poll) {
      // The null pointer stands where index_calibrate() passes its counter: this call reports no
      // progress.
      const NullRun run{*index, scorers_of(*index, how), pool, seed_value,
                        thread_count, poll, nullptr};
      return null_scores(run, k, first, last - first, scores, index->size(), 1);
    });
    // The floats go out as they lie in memory, in this machine's byte order, and calibrate_from()
    // reads them back the same way.
    return new_bytes({reinterpret_cast<const char*>(scores.data()),
                      scores.size() * sizeof(float)})
        .release();
  });
}

// Does calibrate()'s second half: the scores come from the caller instead of from a run. The
// measure, sizes, samples and seed describe those scores and are recorded in the model; apart from
// its length, a block is not compared with them.
PyObject* index_calibrate_from(PyObject* self, PyObject* args,
                               PyObject* kwargs) {
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"scores", "measure", "combine",
                                     "ic_source", "sizes", "samples", "seed",
                                     nullptr};
    PyObject *scores = nullptr, *measure = nullptr, *combine = nullptr,
             *ic_source = nullptr, *sizes = nullptr, *samples = nullptr,
             *seed = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOOOOO:calibrate_from",
                                     const_cast<char**>(keywords), &scores,
                                     &measure, &combine, &ic_source, &sizes,
                                     &samples, &seed)) {
      throw PyErrorSet{};
    }
    const auto& index = as_index(self)->index;
    const Request request{to_measure_choice(measure, combine, ic_source, *index),
                          to_sizes(sizes, annotating_terms(*index).size(), true),
                          to_samples(samples), to_seed(seed)};
    auto model = std::make_shared<NullModel>(new_model(*index, request));
    // The bytes every block must have: 10,000 samples against 8,000 sets make 320,000,000.
    const std::size_t block = request.samples * index->size() * sizeof(float);
    // One size at a time, so that a generator of blocks keeps one in memory.
    Ref iterator = Ref::steal(PyObject_GetIter(scores));
    if (!iterator) throw PyErrorSet{};
    std::vector<float> by_set;
    for (std::size_t z = 0; z < request.sizes.size(); ++z) {
      Ref item = Ref::steal(PyIter_Next(iterator.get()));
      // Null is either an error raised by the iterator, which is passed on as it is, or an early
      // end.
      if (!item) {
        if (PyErr_Occurred()) throw PyErrorSet{};
        raise_value("scores has fewer blocks than sizes");
      }
      // Declared after `item` and so destroyed before it: the view is released first, then the
      // block, and only then is the next one asked for.
      const Buffer buffer(item.get());
      add_sample_rows(buffer.floats(block, "a block of scores"), *model, z);
    }
    // A block left over: the blocks are not those of these sizes.
    if (Ref::steal(PyIter_Next(iterator.get()))) {
      raise_value("scores has more blocks than sizes");
    }
    // The null that ended the check above may also have been an error; the model is stored only
    // when the iterator really has ended.
    if (PyErr_Occurred()) throw PyErrorSet{};
    store(self, std::move(model));
    Py_RETURN_NONE;
  });
}

PyObject* index_calibration(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_api([&]() -> PyObject* {
    static const char* keywords[] = {"measure", "combine", "ic_source",
                                     nullptr};
    PyObject *measure = nullptr, *combine = nullptr, *ic_source = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOO:calibration",
                                     const_cast<char**>(keywords), &measure,
                                     &combine, &ic_source)) {
      throw PyErrorSet{};
    }
    const MeasureChoice how =
        to_measure_choice(measure, combine, ic_source, *as_index(self)->index);
    // The shared_ptr returned by calibration_for() lives to the end of this statement and keeps
    // the model alive meanwhile. With no calibration for the measure that call raises.
    return new_bytes(calibration_for(self, how)->to_bytes()).release();
  });
}

namespace {

// The calibration `data` holds (a bytes-like object), made for `index`;
// ValueError otherwise.
NullModel model_for(PyObject* data, const TermSetIndex& index) {
  // Holds the caller's object while the bytes are parsed. All calibrations that come in as bytes
  // pass through here, for index_add_calibration() and index_merge_calibrations() alike.
  const Buffer buffer(data);
  const std::span<const char> bytes = buffer.bytes();
  NullModel model = NullModel::from_bytes({bytes.data(), bytes.size()});
  // Calibrations made before the frequencies counted carry the plain
  // fingerprint whatever their measure: still taken, as they always were.
  const bool fits = model.fingerprint() == fingerprint_for(index, model.measure()) ||
                    (scores_by_frequencies(model.measure()) &&
                     model.fingerprint() == fingerprint(index));
  if (model.set_count() != index.size() || !fits) {
    // Other frequencies are named as a possible cause only for a measure that scores by them; for
    // the others they play no part in the match.
    raise_value("this calibration was made for another index (of " +
                std::to_string(model.set_count()) + " sets" +
                (scores_by_frequencies(model.measure())
                     ? ", or with other frequencies of the sets' terms"
                     : "") +
                "); calibrate this index (" +
                std::to_string(index.size()) + " sets) instead");
  }
  return model;
}

}  // namespace

PyObject* index_add_calibration(PyObject* self, PyObject* data) {
  return guarded_api([&]() -> PyObject* {
    // model_for() raises before store() is entered, so data that does not fit leaves the index
    // unchanged. Data that fits replaces the calibration held for its measure.
    store(self, std::make_shared<const NullModel>(
                    model_for(data, *as_index(self)->index)));
    Py_RETURN_NONE;
  });
}

// The merged model is made of `parts` alone and replaces the one held for its measure: if the
// index holds sizes 1 to 10 and the parts have 11 and 12, only 11 and 12 remain. To extend a
// calibration, pass its own bytes as a part too.
PyObject* index_merge_calibrations(PyObject* self, PyObject* parts) {
  return guarded_api([&]() -> PyObject* {
    const TermSetIndex& index = *as_index(self)->index;
    Ref iterator = check(PyObject_GetIter(parts));
    std::vector<NullModel> models;
    while (Ref part = Ref::steal(PyIter_Next(iterator.get()))) {
      models.push_back(model_for(part.get(), index));
    }
    if (PyErr_Occurred()) throw_error_set();
    store(self, std::make_shared<const NullModel>(NullModel::merge_sizes(models)));
    Py_RETURN_NONE;
  });
}

PyObject* index_calibrations(PyObject* self, PyObject*) {
  return guarded_api([&]() -> PyObject* {
    const auto& calibrations = as_index(self)->calibrations;
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(calibrations.size())));
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
      const NullModel& model = *calibrations[i];
      Ref sizes = check(PyList_New(static_cast<Py_ssize_t>(model.sizes().size())));
      for (std::size_t z = 0; z < model.sizes().size(); ++z) {
        // The list takes over the new reference, hence release(); the list's slots start as null
        // and are all filled here.
        PyList_SET_ITEM(sizes.get(), static_cast<Py_ssize_t>(z),
                        check(PyLong_FromUnsignedLong(model.sizes()[z])).release());
      }
      const KeyParts parts = split_key(model.measure());
      Ref measure = new_str(parts.measure);
      Ref combine = str_or_none(parts.combine);
      Ref ic_source = str_or_none(parts.ic_source);
      // One row for each pair of size and set, the base of fitted_tails: 10 sizes and 8,000 sets
      // make 80,000 rows, and 20,000 fitted tails among them give 0.25. Without rows the share is
      // reported as 0, not divided by zero.
      const double rows = static_cast<double>(model.sizes().size() * model.set_count());
      // Each "O" takes a reference of its own, so the Refs above keep and later drop theirs. With
      // 10,000 samples smallest_p is 1 / 10,001, just under 0.0001.
      PyObject* entry = Py_BuildValue(
          "{s:O,s:O,s:O,s:O,s:K,s:K,s:n,s:d,s:d}", "measure", measure.get(),
          "combine", combine.get(), "ic_source", ic_source.get(), "sizes",
          sizes.get(), "samples",
          static_cast<unsigned long long>(model.samples()), "seed",
          static_cast<unsigned long long>(model.seed()), "nbytes",
          static_cast<Py_ssize_t>(model.memory_bytes()), "smallest_p",
          1.0 / (static_cast<double>(model.samples()) + 1.0), "fitted_tails",
          rows == 0 ? 0.0 : static_cast<double>(model.fitted_tails()) / rows);
      if (entry == nullptr) throw_error_set();
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), entry);
    }
    return list.release();
  });
}

// Gives every calibration in the same bytes as calibration(), in the order held. An index without
// any gives an empty tuple, not an error.
PyObject* index_calibrations_state(PyObject* self) {
  return guarded_api([&]() -> PyObject* {
    const auto& calibrations = as_index(self)->calibrations;
    Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(calibrations.size())));
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i),
                       new_bytes(calibrations[i]->to_bytes()).release());
    }
    return tuple.release();
  });
}

// The part before "--" is the signature that Python shows as __text_signature__, so its form must
// be kept. The defaults in it are written by hand: a change of kDefaultSamples or of the default
// sizes in to_sizes() has to be repeated here and in kCalibrateFromDoc.
const char* const kCalibrateDoc =
    "calibrate($self, /, *, measure='" VELMORA_DEFAULT_MEASURE "', combine=None, ic_source=None,"
    "\n          sizes=range(1, 11), samples=10000, seed=0, threads=None,\n"
    "          progress=None)\n--\n\n"
    "Builds the null distribution of every set's score under the measure\n"
    "(measure, combine, ic_source as for rank())\n"
    "against `samples` random profiles of each size in `sizes`, for\n"
    "rank(..., pvalues=True).  A random profile holds distinct terms drawn\n"
    "uniformly from the terms that annotate at least one set; sample i of\n"
    "size k is a function of (seed, k, i) alone, so the result does not\n"
    "depend on `threads`.  Each set and size keeps 120 knots of its sorted\n"
    "sample scores (about pi sqrt(samples) beyond 1,270 samples, 4 bytes\n"
    "each) and a generalized Pareto tail fitted to its largest scores\n"
    "(16 bytes), which gives p-values below\n"
    "1 / (samples + 1) where a fit is accepted.  Runs on `threads` native\n"
    "threads with the interpreter lock released; Ctrl-C stops it with\n"
    "KeyboardInterrupt.  `progress(done, total)`, if given, is called now\n"
    "and then with the samples scored so far.  Replaces an earlier\n"
    "calibration for the same measure only once it has finished.";

const char* const kNullScoresDoc =
    "null_scores($self, /, size, start, stop, *, measure='" VELMORA_DEFAULT_MEASURE "',\n"
    "            combine=None, ic_source=None, seed=0, threads=None)\n--\n\n"
    "The scores of random profiles start .. stop - 1 of `size` terms\n"
    "against every set, as bytes of float32, one row of len(self) per\n"
    "sample: calibrate()'s work, split by samples, for a cluster.  The\n"
    "blocks of consecutive ranges, joined in order, go to calibrate_from().";

const char* const kCalibrateFromDoc =
    "calibrate_from($self, /, scores, *, measure='" VELMORA_DEFAULT_MEASURE "', combine=None,\n"
    "               ic_source=None, sizes=range(1, 11), samples=10000, seed=0)"
    "\n--\n\n"
    "The calibration that calibrate() makes with the same arguments, from\n"
    "`scores`: an iterable of one bytes-like block per size (in ascending\n"
    "order of size) holding null_scores(size, 0, samples) for it.  `sizes`\n"
    "must rise, each size once, and the blocks be as many (ValueError).";

const char* const kCalibrationDoc =
    "calibration($self, /, *, measure='" VELMORA_DEFAULT_MEASURE "', combine=None, "
    "ic_source=None)\n--\n\n"
    "The calibration for the measure as bytes, for add_calibration().";

const char* const kAddCalibrationDoc =
    "add_calibration($self, data, /)\n--\n\n"
    "Adds a calibration made by calibration() on an index of the same\n"
    "data (ValueError for one made on another index).";

const char* const kMergeCalibrationsDoc =
    "merge_calibrations($self, parts, /)\n--\n\n"
    "Adds one calibration made of `parts` (an iterable of what calibration()\n"
    "gives): calibrations of this index for one measure, sample count and\n"
    "seed whose sizes do not overlap, such as the workers of a cluster make\n"
    "one size each.  A size's random profiles do not depend on the other\n"
    "sizes, so the result is, to the bit, the calibration of all the sizes\n"
    "at once.  ValueError naming what does not fit.";

// The keys named here are those that index_calibrations() builds; the two must change together.
const char* const kCalibrationsDoc =
    "calibrations($self, /)\n--\n\n"
    "The calibrations the index holds: one dict each, with the keys\n"
    "measure, combine and ic_source (None where the measure has none;\n"
    "phenomizer is resnik with funSimAvg), sizes, samples, seed, nbytes\n"
    "(their memory), smallest_p (1 / (samples + 1): the smallest p-value\n"
    "without a fitted tail) and fitted_tails (the share of sets and sizes\n"
    "whose p-values go below smallest_p).";

}  // namespace velmora::py
