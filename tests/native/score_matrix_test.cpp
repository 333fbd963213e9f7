// score_matrix and pairwise_matrix against their plain form, score_all one
// profile at a time: each profile row is, bit for bit, the scores of the
// sets in file order (floats: those scores rounded), whatever the threads;
// the condensed all-by-all table holds score(set i, set j) for i < j at
// condensed_offset(n, i) + (j - i - 1), and row blocks concatenate into it.
// (Stopping them is the Ctrl-C tests' part: a poll is asked only every so
// often, after tables this small are done.)
#include "batch/score_matrix.hpp"
#include "native_test.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace velmora;
using native_test::expect;
using native_test::finish;

namespace {

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Symmetric measures may add a pair's terms in the other order.
bool close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

std::string name(const MeasureChoice& choice) {
  return std::to_string(static_cast<int>(choice.measure)) + "/" +
         std::to_string(static_cast<int>(choice.combine));
}

void check_profiles(const TermSetIndex& index, const MeasureChoice& choice,
                    const std::vector<std::vector<TermId>>& profiles) {
  const std::size_t n = index.size();
  TermSetIndex::Ranker ranker(index);
  std::vector<double> plain;
  for (const auto& profile : profiles) {
    const auto scores = index.score_all(profile, choice, ranker);
    plain.insert(plain.end(), scores.begin(), scores.end());
  }
  for (unsigned threads : {1u, 3u}) {
    std::vector<double> table(profiles.size() * n, -1.0);
    std::vector<float> single(profiles.size() * n, -1.0F);
    expect(score_matrix(index, profiles, choice, threads, {table.data(), false}) &&
               score_matrix(index, profiles, choice, threads, {single.data(), true}),
           name(choice) + ": score_matrix runs to the end");
    bool same = true;
    for (std::size_t k = 0; k < plain.size(); ++k) {
      same = same && same_bits(table[k], plain[k]) &&
             same_bits(single[k], static_cast<float>(plain[k]));
    }
    expect(same, name(choice) + " on " + std::to_string(threads) +
                     " threads: every row is score_all's, bit for bit");
  }
}

void check_pairwise(const TermSetIndex& index, const MeasureChoice& choice) {
  const std::size_t n = index.size();
  TermSetIndex::Ranker ranker(index);
  std::vector<double> whole(condensed_offset(n, n));
  expect(pairwise_matrix(index, choice, 0, n, 2, {whole.data(), false}),
         name(choice) + ": pairwise_matrix runs to the end");
  bool close_all = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<TermId> own(index.set_terms(i).begin(),
                                  index.set_terms(i).end());
    const auto scores = index.score_all(own, choice, ranker);
    for (std::size_t j = i + 1; j < n; ++j) {
      close_all = close_all &&
                  close(whole[condensed_offset(n, i) + (j - i - 1)], scores[j]);
    }
  }
  expect(close_all, name(choice) + ": entry (i, j) is set i's terms scored "
                                   "against set j");
  // Blocks of uneven rows, one empty, on another number of threads.
  const std::size_t cuts[] = {0, 1, 1, 17, 300, n - 1, n};
  std::vector<float> blocks(whole.size());
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    float* at = blocks.data() + condensed_offset(n, cuts[k]);
    expect(pairwise_matrix(index, choice, cuts[k], cuts[k + 1], 3, {at, true}),
           name(choice) + ": a block runs to the end");
  }
  bool same = true;
  for (std::size_t k = 0; k < whole.size(); ++k) {
    same = same && same_bits(blocks[k], static_cast<float>(whole[k]));
  }
  expect(same, name(choice) + ": row blocks concatenate into the whole table");
}

}  // namespace

int main() {
  std::mt19937 rng(11);
  const auto index = native_test::random_index(rng);
  expect(condensed_offset(5, 0) == 0 && condensed_offset(5, 1) == 4 &&
             condensed_offset(5, 4) == 10 && condensed_offset(5, 5) == 10,
         "condensed offsets are scipy's");
  std::vector<std::vector<TermId>> profiles(40);
  for (std::size_t p = 0; p < profiles.size(); ++p) {
    for (std::size_t k = p % 7; k > 0; --k) {  // the empty profile included
      profiles[p].push_back(index->find_term('T' + std::to_string(rng() % 24)));
    }
  }
  const MeasureChoice choices[] = {{Measure::kJaccard, Combine::kNone, ""},
                                   {Measure::kSimGic, Combine::kNone, ""},
                                   {Measure::kResnik, Combine::kFunSimAvg, ""},
                                   {Measure::kLin, Combine::kBma, ""},
                                   {Measure::kJc, Combine::kFunSimMax, ""},
                                   {Measure::kRel, Combine::kFunSimAvg, ""}};
  for (const MeasureChoice& choice : choices) {
    check_profiles(*index, choice, profiles);
    if (is_symmetric(choice)) check_pairwise(*index, choice);
  }
  expect(is_symmetric(choices[0]) && is_symmetric(choices[3]),
         "jaccard and bma are symmetric");
  return finish();
}
