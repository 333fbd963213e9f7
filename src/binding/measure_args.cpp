/*
 * Turns the Python keyword arguments that pick a similarity measure into one MeasureChoice,
 * refusing bad input by setting a Python exception and throwing PyErrorSet. The measure is
 * resolved first, because whether combine, ic_source and lr_settings are allowed depends on it.
 * Each later step takes the choice so far, checks its own argument against it and fills in its
 * fields. The measure's name as the caller wrote it travels beside the choice, since 'phenomizer'
 * has already become resnik there.
 */
#include "binding/measure_args.hpp"

#include "binding/convert.hpp"
#include "binding/errors.hpp"

#include <set>
#include <string>
#include <string_view>

namespace velmora::py {
namespace {

// A str argument's text; None (when `none_ok`) or absent gives nullopt.
std::optional<std::string_view> text_of(PyObject* obj, const char* name,
                                        bool none_ok) {
  // None passes only with `none_ok`: measure=None ends in the TypeError below, while combine=None
  // counts as not given.
  if (obj == nullptr || (none_ok && obj == Py_None)) return std::nullopt;
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be a str%s, not %.200s", name,
                 none_ok ? " or None" : "", Py_TYPE(obj)->tp_name);
    throw PyErrorSet{};
  }
  return utf8_of(obj);
}

// "'a', 'b', 'c'"
template <typename Names>
std::string quoted(const Names& names) {
  std::string out;
  for (const auto& entry : names) {
    if (!out.empty()) out += ", ";
    out += '\'';
    out += entry.name;
    out += '\'';
  }
  return out;
}

[[noreturn]] void raise_value(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw PyErrorSet{};
}

// Filters by is_term_pair, the test apply_combine makes, so its message names just the measures
// that would have passed.
std::string term_pair_names() {
  std::string out;
  for (const MeasureName& entry : kMeasureNames) {
    if (!is_term_pair(entry.measure)) continue;
    out += out.empty() ? "'" : ", '";
    out += entry.name;
    out += '\'';
  }
  return out;
}

// 'phenomizer' is an alias, tested before the table look-up, and leaves no trace in the result.
// The combine set here is the default that stands when the caller gives none: funSimAvg for a
// term-pair measure, kNone for a set-level one.
MeasureChoice parse_measure(std::string_view name) {
  if (name == kPhenomizer) return {Measure::kResnik, Combine::kFunSimAvg, {}};
  if (const auto measure = find_measure(name)) {
    return {*measure,
            is_term_pair(*measure) ? Combine::kFunSimAvg : Combine::kNone, {}};
  }
  raise_value("unknown measure '" + std::string(name) +
              "'; valid measures: " + quoted(kMeasureNames) + ", '" +
              std::string(kPhenomizer) + "'");
}

// Splits the optional weighting suffix off before the look-up: "funSimAvg-weighted" becomes the
// name "funSimAvg" with `weighted` true. The default from parse_measure is replaced only once
// every check has passed.
void apply_combine(MeasureChoice& choice, std::string_view measure,
                   std::string_view given) {
  const bool weighted = given.ends_with(kWeightedSuffix);
  const std::string_view name =
      weighted ? given.substr(0, given.size() - kWeightedSuffix.size()) : given;
  // Looked up before the measure is considered, so a misspelt combine is reported as unknown even
  // when the measure takes none.
  const auto combine = find_combine(name);
  if (!combine) {
    raise_value("unknown combine '" + std::string(given) +
                "'; valid combinations: " + quoted(kCombineNames) +
                ", each also as '<name>-weighted' (by the sets' frequencies)");
  }
  choice.frequency_weighted = weighted;
  if (!is_term_pair(choice.measure)) {
    raise_value("measure '" + std::string(measure) +
                "' is set-level and takes no combine; combine applies to " +
                term_pair_names());
  }
  // Here choice.measure is plain kResnik, so only the caller's spelling can tell the alias apart.
  // The weighted form is refused too, although its base name is funSimAvg.
  if (measure == kPhenomizer && (*combine != Combine::kFunSimAvg || weighted)) {
    raise_value("measure 'phenomizer' is resnik combined by funSimAvg; for '" +
                std::string(given) + "' use measure='resnik'");
  }
  choice.combine = *combine;
}

// The distinct parts before the first ':' of the set ids, for a message.
std::string id_prefixes(const TermSetIndex& index) {
  constexpr std::size_t kShown = 10;
  // The std::set removes duplicates and sorts. An id without ':' is taken whole, as find then
  // gives npos: "A:1", "A:2" and "B" yield "'A', 'B'". The eleventh distinct prefix ends the text
  // with ", ...".
  std::set<std::string_view> prefixes;
  for (std::size_t set = 0; set < index.size(); ++set) {
    const std::string_view id = index.set_id(set);
    prefixes.insert(id.substr(0, id.find(':')));
  }
  std::string out;
  std::size_t shown = 0;
  for (std::string_view prefix : prefixes) {
    if (shown++ == kShown) return out + ", ...";
    out += out.empty() ? "'" : ", '";
    out += prefix;
    out += '\'';
  }
  return out;
}

void apply_ic_source(MeasureChoice& choice, std::string_view measure,
                     std::string_view prefix, const TermSetIndex& index) {
  // Returning before the checks lets an empty prefix through for every measure, including those
  // that use no information content.
  if (prefix.empty()) return;
  if (!uses_information_content(choice.measure)) {
    raise_value("measure '" + std::string(measure) +
                "' uses no information content; ic_source applies to "
                "'simgic' and " + term_pair_names());
  }
  if (index.count_sets_with_prefix(prefix) == 0) {
    raise_value("ic_source '" + std::string(prefix) +
                "' is the start of no set id; the set ids start with " +
                id_prefixes(index));
  }
  choice.ic_source = prefix;
}

}  // namespace

namespace {

// One row per accepted lr_settings key. The member pointer lets apply_lr_settings write any of the
// fields with the same code, so a new setting needs only a new row.
struct LrSettingName {
  const char* name;
  double LrSettings::*field;
  double least;  // the smallest value allowed
  double most;   // the largest
  const char* range;  // the two, for messages
};

// Both bounds are inclusive, so the open end of "(0, 1]" is expressed by 1e-300 as the least
// value, which keeps zero out. The 1e300 limit likewise keeps infinity out.
constexpr LrSettingName kLrSettingNames[] = {
    {"unknown_frequency", &LrSettings::unknown_frequency, 0.0, 1.0, "[0, 1]"},
    {"floor", &LrSettings::floor, 1e-300, 1.0, "(0, 1]"},
    {"descendant_factor", &LrSettings::descendant_factor, 0.0, 1e300,
     "a finite number >= 0"},
    {"relative_factor", &LrSettings::relative_factor, 0.0, 1e300,
     "a finite number >= 0"},
    {"excluded_floor", &LrSettings::excluded_floor, 1e-300, 1.0, "(0, 1]"},
};

std::string lr_setting_names() {
  std::string out;
  for (const LrSettingName& entry : kLrSettingNames) {
    out += out.empty() ? "'" : ", '";
    out += entry.name;
    out += '\'';
  }
  return out;
}

}  // namespace

// Calls the overload with the defaulted fallback, so an absent measure means kDefaultMeasure, and
// lr_settings is checked against that measure.
MeasureChoice to_measure_choice(PyObject* measure, PyObject* combine,
                                PyObject* ic_source, PyObject* lr_settings,
                                const TermSetIndex& index) {
  MeasureChoice choice = to_measure_choice(measure, combine, ic_source, index);
  apply_lr_settings(choice, lr_settings);
  return choice;
}

// Values are written to `choice` as the dict is walked, so a throw on a later entry leaves the
// earlier ones stored. The overload above drops its local choice in that case; a direct caller
// must not go on using its own.
void apply_lr_settings(MeasureChoice& choice, PyObject* settings) {
  if (settings == nullptr || settings == Py_None) return;
  if (!PyDict_Check(settings)) {
    PyErr_Format(PyExc_TypeError, "lr_settings must be a dict or None, not %.200s",
                 Py_TYPE(settings)->tp_name);
    throw PyErrorSet{};
  }
  // Decided before the dict's contents are read, so even an empty dict is refused for another
  // measure.
  if (choice.measure != Measure::kLikelihoodRatio) {
    raise_value("lr_settings applies to measure 'lr' only");
  }
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t at = 0;
  while (PyDict_Next(settings, &at, &key, &value)) {
    // A key that is not a str becomes an empty name, which matches no row, so it is reported as an
    // unknown key.
    const std::string_view name =
        PyUnicode_Check(key) ? utf8_of(key) : std::string_view{};
    const LrSettingName* found = nullptr;
    for (const LrSettingName& entry : kLrSettingNames) {
      if (name == entry.name) found = &entry;
    }
    if (found == nullptr) {
      // If repr fails, the message shows "?" and raise_value replaces the pending exception with
      // its ValueError.
      Ref shown = Ref::steal(PyObject_Repr(key));
      raise_value("unknown lr_settings key " +
                  std::string(shown ? utf8_of(shown.get()) : "?") +
                  "; valid keys: " + lr_setting_names());
    }
    const double number = PyFloat_AsDouble(value);
    // -1.0 is both a possible value and the error marker of PyFloat_AsDouble, so only a pending
    // exception means failure. A genuine -1.0 goes on to the range check.
    if (number == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    // Written as a negated conjunction so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(number >= found->least && number <= found->most)) {
      raise_value("lr_settings['" + std::string(name) + "'] must be " +
                  (found->range[0] == 'a' ? "" : "in ") + found->range);
    }
    choice.lr.*(found->field) = number;
  }
}

// `fallback` passes through parse_measure like a caller's name, so it must be a valid one. `name`
// is a view that owns no text and is used until the last check.
MeasureChoice to_measure_choice(PyObject* measure, PyObject* combine,
                            PyObject* ic_source, const TermSetIndex& index,
                            const char* fallback) {
  const std::string_view name =
      text_of(measure, "measure", false).value_or(fallback);
  MeasureChoice choice = parse_measure(name);
  if (const auto text = text_of(combine, "combine", true)) {
    apply_combine(choice, name, *text);
  }
  if (const auto text = text_of(ic_source, "ic_source", true)) {
    apply_ic_source(choice, name, *text, index);
  }
  return choice;
}

}  // namespace velmora::py
