// TermPairScorer against calculate_phenomizer_score fed the table R computed
// the slow way (intersecting closure rows), on random closures: equal to the
// last bit, since both sum the profile in its order and a set in row order.
#include "batch/term_pair_rank.hpp"
#include "similarity/phenomizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

using namespace velmora;

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok && failures++ < 10) std::fprintf(stderr, "FAILED: %s\n", what);
}

using Rows = std::vector<std::vector<TermId>>;

// R(a, b) by brute force, shaped as calculate_phenomizer_score reads it.
struct SlowTable {
  const std::vector<std::set<TermId>>& closure;
  const TermPairModel& model;
  TermId find_row(TermId a) const { return a; }
  // `row` is what find_row gave for the row term: that term itself.
  double score(TermId a, TermId /*row_term*/, TermId b) const {
    double best = 0.0;
    for (TermId t : closure[a]) {
      if (closure[b].count(t) && model.information_content(t) > best) {
        best = model.information_content(t);
      }
    }
    return best;
  }
};

struct Csr {
  std::vector<std::size_t> offsets{0};
  std::vector<TermId> ids;
  explicit Csr(const Rows& rows) {
    for (const auto& row : rows) {
      ids.insert(ids.end(), row.begin(), row.end());
      offsets.push_back(ids.size());
    }
  }
  CsrView view() const { return {offsets, ids}; }
};

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

void check_random_closure(std::mt19937& rng) {
  const std::size_t terms = 1 + rng() % 150;
  std::vector<std::set<TermId>> closure(terms);
  for (TermId t = 0; t < terms; ++t) {
    if (rng() % 4) closure[t].insert(t);  // some rows leave their term out
    for (int parents = rng() % 3; t > 0 && parents > 0; --parents) {
      const TermId parent = rng() % t;
      closure[t].insert(closure[parent].begin(), closure[parent].end());
    }
  }
  // Closure rows in an order of their own, a few terms without a row.
  std::vector<TermId> keys;
  Rows rows;
  for (TermId t = terms; t-- > 0;) {
    if (closure[t].empty() || rng() % 10 == 0) continue;
    keys.push_back(t);
    rows.emplace_back(closure[t].begin(), closure[t].end());
  }
  for (TermId t = 0; t < terms; ++t) {
    if (std::find(keys.begin(), keys.end(), t) == keys.end()) closure[t].clear();
  }
  Rows own(rng() % 12), expansions;
  for (auto& set : own) {
    std::set<TermId> distinct;
    for (int k = rng() % 6; k > 0; --k) distinct.insert(rng() % terms);
    set.assign(distinct.begin(), distinct.end());
    std::shuffle(set.begin(), set.end(), rng);  // a file's order
    std::set<TermId> expansion;
    for (TermId t : set) expansion.insert(closure[t].begin(), closure[t].end());
    expansions.emplace_back(expansion.begin(), expansion.end());
  }
  std::shuffle(expansions.begin(), expansions.end(), rng);  // only counted
  const Csr closure_rows(rows), own_rows(own), expansion_rows(expansions);
  const TermPairModel model(terms, keys, closure_rows.view(), own_rows.view(),
                          expansion_rows.view());

  for (TermId t = 0; t < terms; ++t) {
    const auto ancestors = model.informative_ancestors(t);
    expect(std::is_sorted(ancestors.begin(), ancestors.end(),
                          [&](TermId a, TermId b) {
                            return model.information_content(a) >
                                   model.information_content(b);
                          }),
           "ancestors by decreasing information content");
  }

  const SlowTable table{closure, model};
  TermPairScorer scorer(model);
  for (int round = 0; round < 5; ++round) {
    std::vector<TermId> profile(terms);
    for (TermId t = 0; t < terms; ++t) profile[t] = t;
    std::shuffle(profile.begin(), profile.end(), rng);
    // Empty, narrow, and wider than one 64-term pass.
    profile.resize(round == 0 ? 0 : rng() % (terms + 1));
    const std::span<const double> scores = scorer.score(profile);
    expect(scores.size() == own.size(), "one score per set");
    for (std::size_t set = 0; set < own.size(); ++set) {
      expect(same(scores[set],
                  calculate_phenomizer_score(table, profile, own[set])),
             "score equals calculate_phenomizer_score");
    }
  }
}

}  // namespace

int main() {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 300; ++i) check_random_closure(rng);
  if (failures != 0) return 1;
  std::puts("ok");
}
