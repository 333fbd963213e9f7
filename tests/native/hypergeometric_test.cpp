// hypergeometric_tail on tails worked out by hand (both sides of the mode,
// the support's ends), and the counts the enrichment reads from an index:
// the sets holding each term and the terms a profile shares with each set.
#include "batch/hypergeometric.hpp"
#include "native_test.hpp"

#include <cmath>
#include <string>
#include <vector>

using namespace velmora;
using native_test::expect;
using native_test::finish;

namespace {

bool near(double got, double want) {
  return std::fabs(got - want) <= 1e-13 * std::fabs(want) + 1e-300;
}

void check_tails() {
  // 10 items, 3 successes, 4 drawn: P(X = x) = C(3,x) C(7,4-x) / 210.
  struct Case { std::uint64_t k; double p; };
  const Case cases[] = {{0, 1.0}, {1, 1.0 - 35.0 / 210}, {2, (63.0 + 7) / 210},
                        {3, 7.0 / 210}, {4, 0.0}};
  for (const Case& c : cases) {
    expect(near(hypergeometric_tail(c.k, 10, 3, 4), c.p),
           "P(X >= " + std::to_string(c.k) + ") of (10, 3, 4)");
  }
  // 9 successes of 10, 8 drawn: at least 7 successes always.
  expect(hypergeometric_tail(7, 10, 9, 8) == 1.0, "below the support");
  expect(near(hypergeometric_tail(8, 10, 9, 8), 0.2), "top of (10, 9, 8)");
  expect(hypergeometric_tail(1, 10, 0, 5) == 0.0, "no successes");
  expect(hypergeometric_tail(2, 10, 10, 2) == 1.0, "all successes");
}

void check_index_counts() {
  // r above a and b, without a row of its own; c alone.  s1 = {a},
  // s2 = {b}, s3 = {c}.
  const auto index = native_test::load_index(
      "s1,a\ns2,b\ns3,c\n", "a,a\na,r\nb,b\nb,r\nc,c\n");
  std::vector<std::size_t> holding;
  for (const char* term : {"a", "b", "c"}) {
    holding.push_back(index->sets_holding(index->find_term(term)));
  }
  expect(holding == std::vector<std::size_t>{1, 1, 1}, "sets holding a, b, c");
  expect(index->find_term("r") == kNoTerm, "r is no key of the closure");
  const std::vector<TermId> profile = {index->find_term("a")};
  expect(index->shared_counts(profile) == std::vector<std::uint32_t>{2, 1, 0},
         "terms {a, r} shares with s1, s2, s3");
  expect(index->shared_counts({}) == std::vector<std::uint32_t>{0, 0, 0},
         "an empty profile shares nothing");
}

}  // namespace

int main() {
  check_tails();
  check_index_counts();
  return finish();
}
