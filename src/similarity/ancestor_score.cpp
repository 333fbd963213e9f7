#include "similarity/ancestor_score.hpp"

#include "utils/fault.hpp"

#include <cmath>

namespace velmora {
namespace {

// a > b in the numeric order extended with NaN above every number.
bool ranks_above(double a, double b) {
  if (std::isnan(a)) return !std::isnan(b);
  if (std::isnan(b)) return false;
  return a > b;
}

}  // namespace

std::pair<Term, double> get_most_recent_common_ancestor_with_score(
    const AncestorScoreMap& map) {
  if (map.empty()) raise_missing_value("map is empty: it needs at least one entry");
  const auto* best = &map.front();
  for (auto it = map.begin() + 1; it != map.end(); ++it) {
    if (!ranks_above(std::fabs(best->second), std::fabs(it->second))) {
      best = &*it;
    }
  }
  return *best;
}

}  // namespace velmora
