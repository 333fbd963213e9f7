#include "batch/term_set_index.hpp"

#include "batch/workers.hpp"
#include "similarity/jaccard.hpp"
#include "utils/fault.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace velmora {

TermSetIndex::TermSetIndex(BatchFiles files, const StopToken* stop)
    : files_(std::move(files)) {
  const std::size_t count = files_.sets.size();
  // Sets are scanned in id order, so that equal scores come out in that
  // order from a sort that compares positions.
  by_id_.resize(count);
  std::iota(by_id_.begin(), by_id_.end(), 0u);
  std::sort(by_id_.begin(), by_id_.end(),
            [this](std::uint32_t a, std::uint32_t b) {
              return set_id(a) < set_id(b);  // byte order: code-point order
            });
  position_.resize(count);
  for (std::uint32_t p = 0; p < count; ++p) position_[by_id_[p]] = p;

  // Every set is checked in file order (the first unknown term faults), and
  // then stored in id order.
  ClosureExpander expander = make_expander(files_);
  std::vector<TermIdList> staged(count);
  std::size_t total = 0;
  for (std::size_t set = 0; set < count; ++set) {
    if ((set & 255) == 0) check_stop(stop);
    staged[position_[set]] = expander.expand(set_terms(set));
    total += staged[position_[set]].size();
  }
  expansion_offsets_.reserve(count + 1);
  expansion_offsets_.push_back(0);
  expansions_.reserve(total);
  expansion_sizes_.reserve(count);
  for (TermIdList& expansion : staged) {
    expansions_.insert(expansions_.end(), expansion.begin(), expansion.end());
    expansion_offsets_.push_back(expansions_.size());
    expansion_sizes_.push_back(static_cast<std::uint32_t>(expansion.size()));
    expansion = {};
  }
  build_postings();
}

void TermSetIndex::build_postings() {
  const std::size_t id_count = files_.texts.size();
  posting_offsets_.assign(id_count + 1, 0);
  for (TermId id : expansions_) ++posting_offsets_[id + 1];
  for (std::size_t id = 0; id < id_count; ++id) {
    posting_offsets_[id + 1] += posting_offsets_[id];
  }
  postings_.resize(expansions_.size());
  std::vector<std::size_t> cursor(posting_offsets_.begin(),
                                  posting_offsets_.end() - 1);
  for (std::uint32_t p = 0; p < size(); ++p) {
    for (std::size_t i = expansion_offsets_[p]; i < expansion_offsets_[p + 1];
         ++i) {
      postings_[cursor[expansions_[i]]++] = p;
    }
  }
}

std::shared_ptr<const TermSetIndex> TermSetIndex::load(
    std::string_view association_file, std::string_view closure_file,
    const StopToken* stop, std::string_view frequency_file) {
  BatchFiles files = read_batch_files(association_file, closure_file, stop);
  if (!frequency_file.empty()) read_frequencies(files, frequency_file, stop);
  return std::make_shared<const TermSetIndex>(std::move(files), stop);
}

std::span<const double> TermSetIndex::set_frequencies(std::size_t set) const {
  if (files_.frequencies.empty()) return {};
  const auto offsets = files_.sets.offsets();
  return {files_.frequencies.data() + offsets[set],
          files_.frequencies.data() + offsets[set + 1]};
}

std::span<const TermId> TermSetIndex::set_expansion(std::size_t set) const {
  const std::uint32_t p = position_[set];
  return {expansions_.data() + expansion_offsets_[p],
          expansions_.data() + expansion_offsets_[p + 1]};
}

std::span<const TermId> TermSetIndex::closure_row(TermId term) const {
  const std::size_t slot = files_.closure.find(term);
  if (slot == AssociationMap::npos) return {};
  return files_.closure.values(slot);
}

TermId TermSetIndex::find_term(std::string_view text) const {
  const TermId term = files_.texts.find(text);
  if (term == kNoTerm || files_.closure.find(term) == AssociationMap::npos) {
    return kNoTerm;
  }
  return term;
}

std::size_t TermSetIndex::expansion_size(
    std::span<const TermId> profile) const {
  ClosureExpander expander = make_expander(files_);
  return expander.expand_in_place(profile).size();
}

TermSetIndex::Ranker::Ranker(const TermSetIndex& index)
    : expander_(make_expander(index.files_)),
      in_profile_(index.files_.texts.size(), 0),
      shared_(index.size(), 0),
      shared_weight_(index.size(), 0.0),
      scores_(index.size(), 0.0) {}

std::size_t TermSetIndex::count_sets_with_prefix(
    std::string_view prefix) const {
  std::size_t count = 0;
  for (std::size_t set = 0; set < size(); ++set) {
    count += set_id(set).starts_with(prefix);
  }
  return count;
}

namespace {

// A score as an integer that orders as the scores do (the likelihood
// ratio's are negative too): the bits with the sign bit set for a positive
// score, all bits flipped for a negative one.  Every NaN (all of an empty
// profile's term-pair scores) takes the largest key, so it goes first, and
// -0.0 the key of 0.0.
std::uint64_t score_key(double score) {
  if (std::isnan(score)) return ~std::uint64_t{0};
  const auto bits = std::bit_cast<std::uint64_t>(score == 0.0 ? 0.0 : score);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

// Sorts by score, highest first, keeping the order of equal scores: a
// radix sort on score_key().  A byte that every key shares costs no pass.
void sort_by_score(std::vector<ScoredSet>& items,
                   std::vector<ScoredSet>& scratch) {
  scratch.resize(items.size());
  for (unsigned shift = 0; shift < 64; shift += 8) {
    std::size_t counts[257] = {};
    for (const ScoredSet& item : items) {
      ++counts[255 - ((score_key(item.score) >> shift) & 255) + 1];
    }
    if (std::find(counts + 1, counts + 257, items.size()) != counts + 257) {
      continue;
    }
    for (unsigned b = 1; b <= 256; ++b) counts[b] += counts[b - 1];
    for (const ScoredSet& item : items) {
      const unsigned digit = 255 - ((score_key(item.score) >> shift) & 255);
      scratch[counts[digit]++] = item;
    }
    items.swap(scratch);
  }
}

}  // namespace

namespace {

// How many sets a ranking scores between two checks of its stop token.
constexpr std::size_t kSetsPerCheck = 4096;

// Better first: by score_key, as sort_by_score orders (by value, NaN before
// all), equal scores by position.
bool better(const ScoredSet& a, const ScoredSet& b) {
  const auto x = score_key(a.score);
  const auto y = score_key(b.score);
  return x > y || (x == y && a.set < b.set);
}

// Positions 0 .. count-1, scored by `score_at` in position order, best
// first, at most `top` of them.
template <typename ScoreAt>
std::vector<ScoredSet> best_of(std::size_t count, std::size_t top,
                               ScoreAt score_at, std::vector<ScoredSet>& scored,
                               std::vector<ScoredSet>& sorting,
                               const StopToken* stop) {
  std::vector<ScoredSet> ranked;
  if (top < count / 16) {
    // A few best: a heap of them with the worst on top, so that most sets
    // cost one comparison and nothing is stored for them.
    ranked.reserve(top);
    for (std::size_t p = 0; p < count; ++p) {
      if (p % kSetsPerCheck == 0) check_stop(stop);
      const ScoredSet entry = score_at(p);
      if (ranked.size() < top) {
        ranked.push_back(entry);
        std::push_heap(ranked.begin(), ranked.end(), better);
      } else if (better(entry, ranked.front())) {
        std::pop_heap(ranked.begin(), ranked.end(), better);
        ranked.back() = entry;
        std::push_heap(ranked.begin(), ranked.end(), better);
      }
    }
    std::sort_heap(ranked.begin(), ranked.end(), better);
    return ranked;
  }
  // The working arrays stay with the ranker: no large allocation per query.
  scored.resize(count);
  for (std::size_t p = 0; p < count; ++p) {
    if (p % kSetsPerCheck == 0) check_stop(stop);
    scored[p] = score_at(p);
  }
  check_stop(stop);
  sort_by_score(scored, sorting);
  ranked.assign(scored.begin(),
                scored.begin() + static_cast<std::ptrdiff_t>(std::min(top, count)));
  return ranked;
}

// Adds up, for every position, what the postings of `query` give it: one
// check of `stop` per posting list (each holds at most every set).  A stop
// leaves `shared` all zero, as the ranker's next use needs it.
template <typename Value, typename Add>
void add_postings(std::span<const TermId> query,
                  std::span<const std::size_t> offsets,
                  std::span<const std::uint32_t> postings,
                  std::vector<Value>& shared, Add add, const StopToken* stop) {
  try {
    for (TermId id : query) {
      check_stop(stop);
      add(id, postings.data() + offsets[id], postings.data() + offsets[id + 1]);
    }
  } catch (const Cancelled&) {
    std::fill(shared.begin(), shared.end(), Value{});
    throw;
  }
}

// shared[p] += 1 for each term of `query` that the expansion of the set at
// position p holds.
void count_shared(std::span<const TermId> query,
                  std::span<const std::size_t> offsets,
                  std::span<const std::uint32_t> postings,
                  std::vector<std::uint32_t>& shared, const StopToken* stop) {
  std::uint32_t* const counts = shared.data();
  add_postings(
      query, offsets, postings, shared,
      [counts](TermId, const std::uint32_t* posting,
               const std::uint32_t* end) {
        for (; posting != end; ++posting) ++counts[*posting];
      },
      stop);
}

}  // namespace

std::span<const double> TermSetIndex::score_jaccard(
    std::span<const TermId> profile, Ranker& ranker,
    const StopToken* stop) const {
  const std::span<const TermId> query =
      ranker.expander_.expand_in_place(profile);
  const std::uint64_t query_size = query.size();
  count_shared(query, posting_offsets_, postings_, ranker.shared_, stop);
  std::uint32_t* const shared = ranker.shared_.data();
  // The same counts and division as run(), so the same doubles.
  const std::uint32_t* const sizes = expansion_sizes_.data();
  double* const scores = ranker.scores_.data();
  for (std::size_t p = 0; p < size(); ++p) {
    const std::uint64_t both = shared[p];
    shared[p] = 0;
    scores[by_id_[p]] =
        jaccard_from_counts(both, query_size + sizes[p] - both);
  }
  return ranker.scores_;
}

std::vector<std::uint32_t> TermSetIndex::shared_counts(
    std::span<const TermId> profile, const StopToken* stop) const {
  Ranker ranker(*this);
  const std::span<const TermId> query =
      ranker.expander_.expand_in_place(profile);
  count_shared(query, posting_offsets_, postings_, ranker.shared_, stop);
  const std::uint32_t* const shared = ranker.shared_.data();
  std::vector<std::uint32_t> by_set(size());
  for (std::size_t p = 0; p < size(); ++p) by_set[by_id_[p]] = shared[p];
  return by_set;
}

std::span<const double> TermSetIndex::score_simgic(
    std::span<const TermId> profile, const TermPairModel& model,
    Ranker& ranker, const StopToken* stop) const {
  const std::span<const TermId> query =
      ranker.expander_.expand_in_place(profile);
  // Terms of IC 0 or +inf weigh nothing: the widest postings (the root's
  // and its near descendants') are skipped.  The intersection adds the
  // query's terms in the same order as its own weight, so a query within a
  // set's expansion has exactly its own weight as the intersection.
  double query_weight = 0.0;
  double* const shared = ranker.shared_weight_.data();
  add_postings(
      query, posting_offsets_, postings_, ranker.shared_weight_,
      [&](TermId id, const std::uint32_t* posting, const std::uint32_t* end) {
        const double ic = model.information_content(id);
        if (!(ic > 0.0 && ic < std::numeric_limits<double>::infinity())) return;
        query_weight += ic;
        for (; posting != end; ++posting) shared[*posting] += ic;
      },
      stop);
  double* const scores = ranker.scores_.data();
  for (std::size_t p = 0; p < size(); ++p) {
    const double both = shared[p];
    shared[p] = 0.0;
    const double either = model.expansion_weight(p) + (query_weight - both);
    scores[by_id_[p]] = either > 0.0 ? both / either : 0.0;
  }
  return ranker.scores_;
}

const TermPairModel& TermSetIndex::term_pair_model(
    std::string_view ic_source) const {
  const std::lock_guard<std::mutex> lock(models_mutex_);
  const auto found = models_.find(ic_source);
  if (found != models_.end()) return *found->second;
  // Expansion rows are by position; the counted sets too.
  std::vector<std::uint8_t> counted;
  if (!ic_source.empty()) {
    counted.resize(size());
    for (std::size_t p = 0; p < size(); ++p) {
      counted[p] = set_id(by_id_[p]).starts_with(ic_source);
    }
    if (std::find(counted.begin(), counted.end(), 1) == counted.end()) {
      raise_fault("ic_source matches no set id");
    }
  }
  const AssociationMap& closure = files_.closure;
  const AssociationMap& sets = files_.sets;
  auto model = std::make_unique<const TermPairModel>(
      files_.texts.size(), closure.keys(),
      CsrView{closure.offsets(), closure.members()},
      CsrView{sets.offsets(), sets.members()},
      CsrView{expansion_offsets_, expansions_}, counted);
  return *models_.emplace(std::string(ic_source), std::move(model))
              .first->second;
}

std::span<const double> TermSetIndex::score_term_pairs(
    std::span<const TermId> profile, const MeasureChoice& choice,
    const TermPairModel& model, Ranker& ranker, const StopToken* stop,
    std::size_t first_set) const {
  if (!ranker.pairs_ || &ranker.pairs_->model() != &model) {
    ranker.pairs_ = std::make_unique<TermPairScorer>(model);
  }
  // Repeats count once, at their first place.
  ranker.distinct_.clear();
  for (TermId id : profile) {
    if (ranker.in_profile_[id] == 0) ranker.distinct_.push_back(id);
    ranker.in_profile_[id] = 1;
  }
  for (TermId id : ranker.distinct_) ranker.in_profile_[id] = 0;
  // The model numbers sets in file order, as scores are returned.
  return ranker.pairs_->score(
      ranker.distinct_, choice.measure, choice.combine, stop, first_set,
      choice.frequency_weighted ? std::span<const double>(files_.frequencies)
                                : std::span<const double>{});
}

std::span<const double> TermSetIndex::score_all(
    std::span<const TermId> profile, const MeasureChoice& choice, Ranker& ranker,
    const StopToken* stop, std::size_t first_set) const {
  return score_all(profile, {}, choice, ranker, stop, first_set);
}

std::span<const double> TermSetIndex::score_all(
    std::span<const TermId> profile, std::span<const TermId> excluded,
    const MeasureChoice& choice, Ranker& ranker, const StopToken* stop,
    std::size_t first_set) const {
  if (is_term_pair(choice.measure) == (choice.combine == Combine::kNone)) {
    raise_fault("a term-pair measure needs a combination, a set-level one none");
  }
  if (choice.measure == Measure::kJaccard) {
    return score_jaccard(profile, ranker, stop);
  }
  if (choice.measure == Measure::kLikelihoodRatio) {
    return score_likelihood_ratio(profile, excluded, choice, ranker, stop);
  }
  const TermPairModel& model = term_pair_model(choice.ic_source);
  if (choice.measure == Measure::kSimGic) {
    return score_simgic(profile, model, ranker, stop);
  }
  return score_term_pairs(profile, choice, model, ranker, stop, first_set);
}

std::vector<ScoredSet> TermSetIndex::rank(std::span<const TermId> profile,
                                          std::size_t top, Ranker& ranker,
                                          const MeasureChoice& choice,
                                          const StopToken* stop,
                                          std::span<const TermId> excluded) const {
  if (top == 0) return {};
  const std::span<const double> scores =
      score_all(profile, excluded, choice, ranker, stop);
  // Positions are in set id order: ties come out by set id.
  auto score_at = [&](std::size_t p) {
    return ScoredSet{scores[by_id_[p]], static_cast<std::uint32_t>(p)};
  };
  std::vector<ScoredSet> ranked =
      best_of(size(), top, score_at, ranker.scored_, ranker.sorting_, stop);
  for (ScoredSet& entry : ranked) entry.set = by_id_[entry.set];
  return ranked;
}

bool TermSetIndex::rank_many(std::span<const std::vector<TermId>> profiles,
                             std::size_t top, unsigned threads,
                             std::vector<std::vector<ScoredSet>>& out,
                             const std::function<bool()>& poll,
                             const MeasureChoice& choice,
                             std::span<const std::vector<TermId>> excluded) const {
  if (!excluded.empty() && excluded.size() != profiles.size()) {
    raise_fault("rank_many needs one list of excluded terms per profile");
  }
  out.clear();
  out.resize(profiles.size());
  const bool finished = for_each_index(
      0, profiles.size(), threads, poll, [this] { return Ranker(*this); },
      [&](std::size_t i, Ranker& ranker, const StopToken& stop) {
        out[i] = rank(profiles[i], top, ranker, choice, &stop,
                      excluded.empty() ? std::span<const TermId>{}
                                       : std::span<const TermId>(excluded[i]));
      });
  if (!finished) out.clear();
  return finished;
}

namespace {

// The records of one profile: the profile's expansion against the index.
struct ProfileRecords final : RecordSource {
  std::shared_ptr<const TermSetIndex> index;
  TermIdList subject;  // the profile's expansion

  const TermTexts& texts() const override { return index->texts(); }
  std::string_view set_id(std::uint32_t slot) const override {
    return index->set_id(slot);
  }
  TermSetView subject_termset() const override { return {subject, nullptr}; }
  TermSetView object_termset(std::uint32_t slot) const override {
    return {index->set_expansion(slot), nullptr};
  }
};

}  // namespace

std::vector<TermSetPairwiseSimilarity> TermSetIndex::records(
    const std::shared_ptr<const TermSetIndex>& self,
    std::span<const TermId> profile) {
  auto source = std::make_shared<ProfileRecords>();
  source->index = self;
  Ranker ranker(*self);
  source->subject = ranker.expander_.expand(profile);
  for (TermId id : source->subject) ranker.in_profile_[id] = 1;

  std::vector<TermSetPairwiseSimilarity> out(self->size());
  for (std::size_t set = 0; set < self->size(); ++set) {
    TermSetPairwiseSimilarity& record = out[set];
    record.source = source;
    record.slot = static_cast<std::uint32_t>(set);
    record.best_score = jaccard_against_marked(
        self->set_expansion(set), ranker.in_profile_, source->subject.size());
  }
  return out;
}

}  // namespace velmora
