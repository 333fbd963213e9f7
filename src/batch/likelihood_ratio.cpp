// The likelihood-ratio measure on a TermSetIndex: its tables, the scoring
// of every set, and one set's ratios term by term.  The rules are in
// batch/likelihood_ratio.hpp.
#include "batch/likelihood_ratio.hpp"

#include "batch/term_set_index.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

// Yields an empty view for a value outside the enumeration, since the switch has no default case.
std::string_view category_name(LrCategory category) {
  switch (category) {
    case LrCategory::kExact: return "exact";
    case LrCategory::kAncestor: return "ancestor";
    case LrCategory::kDescendant: return "descendant";
    case LrCategory::kRelative: return "relative";
    case LrCategory::kUnexplained: return "unexplained";
    case LrCategory::kExcluded: return "excluded";
    case LrCategory::kAbsent: return "absent";
    case LrCategory::kUninformative: return "uninformative";
  }
  return {};
}

namespace {

// Marks both a frequency that is not known and a term the set at hand does not reach; real
// frequencies are never NaN, so one test tells them apart.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double frequency_or(double known, double unknown) {
  return std::isnan(known) ? unknown : known;
}

// Every term shares this one with every set: an excluded term that tells
// nothing apart.
bool uninformative(double background) { return !(background < 1.0); }

}  // namespace

// Builds the tables on the first request for a source and unknown frequency, and later returns the
// stored ones. The lock is held during the build, so a second caller with the same key waits
// instead of building twice. The map holds pointers, so a returned reference stays good when other
// entries are added.
const LrTables& TermSetIndex::lr_tables(std::string_view ic_source,
                                        double unknown_frequency) const {
  const TermPairModel& model = term_pair_model(ic_source);  // checks the source
  (void)model;
  const std::lock_guard<std::mutex> lock(lr_mutex_);
  std::pair<std::string, double> key{std::string(ic_source), unknown_frequency};
  if (const auto found = lr_tables_.find(key); found != lr_tables_.end()) {
    return *found->second;
  }
  auto tables = std::make_unique<LrTables>();
  const std::size_t id_count = files_.texts.size();
  tables->posting_frequency.resize(postings_.size());
  tables->posting_own.resize(postings_.size());
  std::vector<double> frequency(id_count, kNaN);  // g(D, a) of the set at hand
  std::vector<std::uint8_t> own(id_count, 0);
  std::vector<double> sums(id_count, 0.0);
  // One write position per term, starting at the head of that term's posting list; the final
  // offset is only an end mark and is left out.
  std::vector<std::size_t> cursor(posting_offsets_.begin(),
                                  posting_offsets_.end() - 1);
  std::size_t counted_sets = 0;
  // By position (set id order), as build_postings() fills the postings.
  for (std::uint32_t p = 0; p < size(); ++p) {
    // The position order matters: each cursor step below must land on the posting of this very
    // set, or frequencies would be filed under another set.
    const std::size_t set = by_id_[p];
    const auto terms = set_terms(set);
    const auto known = set_frequencies(set);
    for (std::size_t i = 0; i < terms.size(); ++i) {
      const double f = frequency_or(known.empty() ? kNaN : known[i],
                                    unknown_frequency);
      own[terms[i]] = 1;
      for (TermId a : closure_row(terms[i])) {
        // The NaN test has to come first, because std::max(NaN, f) returns NaN. With own terms of
        // frequency 0.2 and 0.7 both below a, a ends up with 0.7.
        frequency[a] = std::isnan(frequency[a]) ? f : std::max(frequency[a], f);
      }
    }
    // Only sets whose id has the source prefix feed the background, yet the posting tables are
    // filled for every set, as all of them are scored.
    const bool counted = set_id(set).starts_with(ic_source);
    counted_sets += counted;
    for (std::size_t i = expansion_offsets_[p]; i < expansion_offsets_[p + 1];
         ++i) {
      const TermId a = expansions_[i];
      const std::size_t k = cursor[a]++;
      tables->posting_frequency[k] = frequency[a];
      tables->posting_own[k] = own[a];
      if (counted) sums[a] += frequency[a];
      // Resetting just the entries of this expansion leaves the scratch array clean for the next
      // set without a sweep over all term ids.
      frequency[a] = kNaN;
    }
    for (TermId s : terms) own[s] = 0;
  }
  tables->background.resize(id_count);
  // With 200 counted sets the bound is 0.5 / 200 = 0.0025. A term held by one of them at frequency
  // 0.1 has a mean of 0.0005 and is raised to 0.0025.
  const double least = kMinBackgroundSets / static_cast<double>(counted_sets);
  for (std::size_t a = 0; a < id_count; ++a) {
    tables->background[a] =
        std::max(sums[a] / static_cast<double>(counted_sets), least);
  }
  return *lr_tables_.emplace(std::move(key), std::move(tables)).first->second;
}

// Adds one observed term's log ratio to the scores of the sets in [first, last). Posting lists are
// walked from the term outwards, and the first list that holds a set decides its ratio; sets no
// list reaches get the floor. prepare_lr() must have run, so that the stamp arrays fit and the
// counter has room.
void TermSetIndex::add_observed(TermId term, const LrTables& tables,
                                const TermPairModel& model,
                                const LrSettings& settings, Ranker& ranker,
                                std::size_t first, std::size_t last) const {
  last = std::min(last, size());
  const std::size_t width = last - first;
  // A fresh number makes all earlier stamps stale at once, so the arrays need no clearing between
  // terms.
  const std::uint32_t now = ++ranker.lr_now_;
  std::uint32_t* const stamp = ranker.lr_stamp_.data();
  double* const ratio = ranker.lr_ratio_.data();
  // The term itself first, then its ancestors by decreasing IC: the first
  // that a set's expansion holds is how the set explains the term.
  // ratio[] holds the log10 of the ratio: the one pass over every set is
  // then a select and an add.
  const double floor = settings.floor;
  auto visit = [&](TermId via, bool is_term) {
    const double background = tables.background[via];
    for (std::size_t k = posting_offsets_[via]; k < posting_offsets_[via + 1];
         ++k) {
      // Postings hold positions in id order, while stamps, ratios and scores go by set number. For
      // the range 10 to 15, set 7 gives 7 - 10, which wraps to a huge value and fails the test
      // against width 5.
      const std::uint32_t set = by_id_[postings_[k]];
      // One compare for both ends of the range (below first wraps around).
      if (set - first >= width || stamp[set] == now) continue;
      stamp[set] = now;
      // A frequency of 0.5 over a background of 0.01 gives 50, so about 1.70 is stored for the
      // term itself; through an own ancestor with a factor of 0.5 it would be 25, or about 1.40.
      ratio[set] = std::log10(std::max(
          floor, observed_ratio(is_term, tables.posting_own[k] != 0,
                                tables.posting_frequency[k], background,
                                settings)));
    }
  };
  visit(term, true);
  for (TermId ancestor : model.informative_ancestors(term)) {
    // The term's own sets are stamped by now, so a second walk over its list would change nothing.
    if (ancestor != term) visit(ancestor, false);
  }
  add_logs(now, std::log10(floor), ranker, first, last);
}

// Adds one excluded term's log ratio to every set. Ancestors play no part here: a set either holds
// the term in its expansion or counts as lacking it.
void TermSetIndex::add_excluded(TermId term, const LrTables& tables,
                                const LrSettings& settings,
                                Ranker& ranker) const {
  const double background = tables.background[term];
  // Leaving early keeps 1 - background from being a zero divisor below. Adding nothing equals a
  // ratio of 1, which is what explain_likelihood_ratio() reports for such a term.
  if (uninformative(background)) return;
  const std::uint32_t now = ++ranker.lr_now_;
  std::uint32_t* const stamp = ranker.lr_stamp_.data();
  double* const ratio = ranker.lr_ratio_.data();
  const double floor = settings.excluded_floor;
  for (std::size_t k = posting_offsets_[term]; k < posting_offsets_[term + 1];
       ++k) {
    const std::uint32_t set = by_id_[postings_[k]];
    stamp[set] = now;
    // With a background of 0.2, a set at frequency 0.9 gets 0.1 / 0.8 = 0.125, about -0.90. At
    // frequency 1 the ratio is 0, and the floor stands in for it before the logarithm.
    ratio[set] = std::log10(std::max(
        floor, excluded_ratio(tables.posting_frequency[k], background)));
  }
  // Sets without the term share one value: for a background of 0.2 it is 1 / 0.8 = 1.25, about
  // +0.10.
  add_logs(now, std::log10(1.0 / (1.0 - background)), ranker);
}

// Finishes a term: sets stamped with `now` receive their stored log, the others in the range
// receive `otherwise`. Stored logs of earlier terms may remain in the array and are ignored
// through their stamps.
void TermSetIndex::add_logs(std::uint32_t now, double otherwise,
                            Ranker& ranker, std::size_t first,
                            std::size_t last) const {
  const std::uint32_t* const stamp = ranker.lr_stamp_.data();
  const double* const logs = ranker.lr_ratio_.data();
  double* const scores = ranker.scores_.data();
  for (std::size_t set = first; set < std::min(last, size()); ++set) {
    scores[set] += stamp[set] == now ? logs[set] : otherwise;
  }
}

namespace {

// `terms` without repeats, in first-seen order, into `out`; `marks` (by
// term id) stays all zero.
void distinct_into(std::span<const TermId> terms, std::vector<TermId>& out,
                   std::vector<std::uint8_t>& marks) {
  out.clear();
  for (TermId id : terms) {
    if (marks[id] == 0) out.push_back(id);
    marks[id] = 1;
  }
  // Every id marked above is in `out`, so this restores the zeros, and the caller can pass the
  // same marks for its next list.
  for (TermId id : out) marks[id] = 0;
}

}  // namespace

// Scores all sets by summing over the distinct terms. The returned span views the ranker's own
// scores, so the next scoring with that ranker overwrites it. A term in both lists counts once as
// observed and once as excluded.
std::span<const double> TermSetIndex::score_likelihood_ratio(
    std::span<const TermId> profile, std::span<const TermId> excluded,
    const MeasureChoice& choice, Ranker& ranker, const StopToken* stop) const {
  const TermPairModel& model = term_pair_model(choice.ic_source);
  const LrTables& tables =
      lr_tables(choice.ic_source, choice.lr.unknown_frequency);
  // Sizes are taken before repeats are dropped, which gives an upper bound on the numbers used;
  // the counter therefore cannot wrap midway through the terms.
  prepare_lr(ranker, profile.size() + excluded.size());
  std::fill(ranker.scores_.begin(), ranker.scores_.end(), 0.0);
  distinct_into(profile, ranker.distinct_, ranker.in_profile_);
  distinct_into(excluded, ranker.distinct_excluded_, ranker.in_profile_);
  for (TermId term : ranker.distinct_) {
    check_stop(stop);
    add_observed(term, tables, model, choice.lr, ranker);
  }
  for (TermId term : ranker.distinct_excluded_) {
    check_stop(stop);
    add_excluded(term, tables, choice.lr, ranker);
  }
  return ranker.scores_;
}

void TermSetIndex::prepare_lr(Ranker& ranker, std::size_t terms) const {
  // New stamps of 0 match no term, because the counter is raised before each use and so is at
  // least 1.
  if (ranker.lr_stamp_.size() != size()) {
    ranker.lr_stamp_.assign(size(), 0);
    ranker.lr_ratio_.assign(size(), 0.0);
  }
  // A stamp is a term's number; room for 2^32 - 1 terms before they wrap.
  if (ranker.lr_now_ > std::numeric_limits<std::uint32_t>::max() - terms) {
    std::fill(ranker.lr_stamp_.begin(), ranker.lr_stamp_.end(), 0);
    ranker.lr_now_ = 0;
  }
}

// Writes one observed term's log ratios for the sets in [first, last) to `out`, using the ranker's
// scores as working space. It overwrites that part of them, so calls running at the same time need
// separate rankers.
void TermSetIndex::score_lr_term(TermId term, const MeasureChoice& choice,
                                 Ranker& ranker, std::size_t first,
                                 std::size_t last, std::span<double> out) const {
  const TermPairModel& model = term_pair_model(choice.ic_source);
  const LrTables& tables =
      lr_tables(choice.ic_source, choice.lr.unknown_frequency);
  // The order of the tests matters: once first <= last is known, last - first cannot wrap.
  if (first > last || last > size() || out.size() != last - first) {
    raise_fault("score_lr_term: sets out of range");
  }
  prepare_lr(ranker, 1);
  double* const scores = ranker.scores_.data();
  std::fill(scores + first, scores + last, 0.0);  // as score_all starts
  add_observed(term, tables, model, choice.lr, ranker, first, last);
  std::copy(scores + first, scores + last, out.begin());
}

// Works out for a single set what lr_tables() stores by posting: each reached term with its
// largest frequency and whether it is an own term. Both must follow the same rule, or explanations
// would disagree with scores.
TermSetIndex::SetFrequencies TermSetIndex::set_frequencies_of(
    std::size_t set, double unknown_frequency) const {
  const auto terms = set_terms(set);
  const auto known = set_frequencies(set);
  SetFrequencies out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const double f =
        frequency_or(known.empty() ? kNaN : known[i], unknown_frequency);
    for (TermId a : closure_row(terms[i])) {
      const auto [at, added] = out.try_emplace(a, f, false);
      if (!added) at->second.first = std::max(at->second.first, f);
    }
  }
  for (TermId s : terms) {
    if (const auto at = out.find(s); at != out.end()) at->second.second = true;
  }
  return out;
}

// Gives one entry per distinct term, observed ones first, by looking terms up in the one set
// instead of walking postings. The log10 of the ratios add up to the set's score, apart from
// rounding.
std::vector<LrTerm> TermSetIndex::explain_likelihood_ratio(
    std::span<const TermId> profile, std::span<const TermId> excluded,
    std::size_t set, const MeasureChoice& choice) const {
  const TermPairModel& model = term_pair_model(choice.ic_source);
  const LrSettings& settings = choice.lr;
  const LrTables& tables = lr_tables(choice.ic_source, settings.unknown_frequency);
  std::vector<std::uint8_t> marks(files_.texts.size(), 0);
  std::vector<TermId> observed_terms, excluded_terms;
  distinct_into(profile, observed_terms, marks);
  distinct_into(excluded, excluded_terms, marks);
  std::vector<LrTerm> out;
  out.reserve(observed_terms.size() + excluded_terms.size());
  const SetFrequencies held =
      set_frequencies_of(set, settings.unknown_frequency);
  // g(D, a) and whether a is D's own term; NaN when D's expansion lacks a.
  auto frequency_of = [&held](TermId a) {
    const auto at = held.find(a);
    return at == held.end() ? std::pair<double, bool>{kNaN, false} : at->second;
  };
  for (TermId term : observed_terms) {
    LrTerm entry{settings.floor, LrCategory::kUnexplained, kNoTerm};
    auto [g, own] = frequency_of(term);
    if (!std::isnan(g)) {
      entry = {observed_ratio(true, own, g, tables.background[term], settings),
               own ? LrCategory::kExact : LrCategory::kAncestor, term};
    } else {
      // Ancestors come by decreasing IC, so the first one the set holds is the most informative,
      // and the search ends there.
      for (TermId ancestor : model.informative_ancestors(term)) {
        if (ancestor == term) continue;
        std::tie(g, own) = frequency_of(ancestor);
        if (std::isnan(g)) continue;
        entry = {observed_ratio(false, own, g, tables.background[ancestor],
                                settings),
                 own ? LrCategory::kDescendant : LrCategory::kRelative,
                 ancestor};
        break;
      }
    }
    entry.ratio = std::max(settings.floor, entry.ratio);
    out.push_back(entry);
  }
  for (TermId term : excluded_terms) {
    const double background = tables.background[term];
    const double g = frequency_of(term).first;
    // Tested before the other cases because both of them divide by 1 - background.
    if (uninformative(background)) {
      out.push_back({1.0, LrCategory::kUninformative, term});
    } else if (std::isnan(g)) {
      out.push_back({1.0 / (1.0 - background), LrCategory::kAbsent, term});
    } else {
      out.push_back({std::max(settings.excluded_floor,
                              excluded_ratio(g, background)),
                     LrCategory::kExcluded, term});
    }
  }
  return out;
}

}  // namespace velmora
